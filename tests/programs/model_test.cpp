// The model end to end at the default quality and -h: legal block-type sequences, pre-echo
// held back by short blocks on castanet-like transients, the mid/side choice of joint
// stereo, and subblock gains (-Z) that decode at the right level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/programs/e2e_support.h"

namespace {

using velk_test::pcm16;

constexpr int kRate = 44100;

// Energy of the decoded signal in the 10 ms before each onset, in dB.
double pre_echo_db(const e2e::encoded& e, const std::vector<int>& onsets, int ch) {
  double energy = 1e-9;
  const std::vector<double>& out = e.decoded.pcm[ch];
  for (int onset : onsets) {
    for (int k = onset - kRate / 100; k < onset; ++k) {
      const double v = out[static_cast<size_t>(k + e2e::kStreamDelay)];
      energy += v * v;
    }
  }
  return 10 * std::log10(energy);
}

// Options of a run at the quality under test ("" is the default).
std::vector<std::string> with_quality(const char* quality, std::vector<std::string> options) {
  if (*quality) options.push_back(quality);
  return options;
}

class ModelQuality : public testing::TestWithParam<const char*> {};

TEST_P(ModelQuality, BlockTypesFollowTheLegalSequence) {
  std::vector<int> onsets;
  const pcm16 clicks = velk_test::castanets(2 * kRate, 2, kRate, 3, &onsets);
  const pcm16 music = velk_test::music_like(2 * kRate, 2, kRate, 5);
  for (const pcm16* input : {&clicks, &music}) {
    const e2e::encoded e = e2e::encode("velk", *input, 2, kRate, with_quality(GetParam(), {"-S"}));
    ASSERT_EQ(e.run.status, 0) << e.run.err;
    EXPECT_TRUE(e.decoded.errors.empty());
    int shorts = 0;
    for (int ch = 0; ch < 2; ++ch) {
      int previous = 2;  // the model starts as if after a short block: the first granule is short or stop
      for (size_t k = 0; k < e.walk.frames.size(); ++k) {
        for (int gr = 0; gr < 2; ++gr) {
          const velk_test::granule_fields& g = e.walk.frames[k].gr[gr][ch];
          const int type = g.block_type;
          const bool legal = (previous == 0 || previous == 3) ? (type == 0 || type == 1)
                                                                : (type == 2 || (previous == 2 && type == 3));
          ASSERT_TRUE(legal) << "frame " << k << " granule " << gr << " channel " << ch << ": " << previous << " -> " << type;
          ASSERT_EQ(g.window_switching_flag, type != 0 ? 1 : 0);
          ASSERT_EQ(g.mixed_block_flag, 0);
          if (e.walk.frames[k].mode_extension == 2) {
            ASSERT_EQ(type, e.walk.frames[k].gr[gr][1 - ch].block_type);
          }
          shorts += type == 2;
          previous = type;
        }
      }
    }
    if (input == &clicks) {
      EXPECT_GE(shorts, 2 * 2 * static_cast<int>(onsets.size()));
    }
  }
}

// The lowpass filter rings ahead of every click by itself; without it (-k) the energy before
// each onset is the codec's pre-echo.
TEST_P(ModelQuality, ShortBlocksHoldBackPreEcho) {
  std::vector<int> onsets;
  const pcm16 clicks = velk_test::castanets(2 * kRate, 2, kRate, 3, &onsets);
  const e2e::encoded with_short = e2e::encode("velk", clicks, 2, kRate, with_quality(GetParam(), {"-S", "-k"}));
  const e2e::encoded long_only =
      e2e::encode("velk", clicks, 2, kRate, with_quality(GetParam(), {"-S", "-k", "--noshort"}));
  ASSERT_TRUE(with_short.decoded.errors.empty());
  ASSERT_TRUE(long_only.decoded.errors.empty());
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_LT(pre_echo_db(with_short, onsets, ch), pre_echo_db(long_only, onsets, ch) - 4.0) << "channel " << ch;
  }
}

TEST_P(ModelQuality, JointStereoPicksMidSideOnIdenticalChannelsOnly) {
  const pcm16 music = velk_test::music_like(2 * kRate, 2, kRate, 5);
  pcm16 same = music, unrelated = music;
  const pcm16 other = velk_test::white_noise(2 * kRate, 1, 0.2, 4);
  for (size_t i = 0; i < music.size(); i += 2) {
    same[i + 1] = same[i];
    unrelated[i + 1] = other[i / 2];
  }
  const e2e::encoded s = e2e::encode("velk", same, 2, kRate, with_quality(GetParam(), {"-S", "-m", "j"}));
  const e2e::encoded u = e2e::encode("velk", unrelated, 2, kRate, with_quality(GetParam(), {"-S", "-m", "j"}));
  ASSERT_TRUE(s.decoded.errors.empty());
  ASSERT_TRUE(u.decoded.errors.empty());
  int same_ms = 0, side_bits = 0, unrelated_ms = 0;
  for (const velk_test::frame_fields& f : s.walk.frames) {
    same_ms += f.mode_extension == 2;
    for (int gr = 0; gr < 2; ++gr) side_bits += f.gr[gr][1].part2_3_length;
  }
  for (const velk_test::frame_fields& f : u.walk.frames) unrelated_ms += f.mode_extension == 2;
  EXPECT_EQ(same_ms, static_cast<int>(s.walk.frames.size()));
  EXPECT_EQ(side_bits, 0);  // the side channel of identical channels costs nothing
  EXPECT_LE(unrelated_ms * 10, static_cast<int>(u.walk.frames.size()));
  // Both channels of the identical pair decode alike.
  EXPECT_EQ(s.decoded.pcm[0], s.decoded.pcm[1]);
}

// Each short window is quantised with the step its subblock gain gives it, so the decoder,
// which applies the gains, gets the clicks back at their level.
TEST_P(ModelQuality, SubblockGainsDecodeAtTheInputLevel) {
  std::vector<int> onsets;
  const pcm16 clicks = velk_test::castanets(2 * kRate, 2, kRate, 3, &onsets);
  const e2e::encoded e = e2e::encode("velk", clicks, 2, kRate, with_quality(GetParam(), {"-S", "-k", "-Z"}));
  ASSERT_TRUE(e.decoded.errors.empty());
  int gains = 0;
  for (const velk_test::frame_fields& f : e.walk.frames) {
    for (int gr = 0; gr < 2; ++gr) {
      for (int w = 0; w < 3; ++w) gains += f.gr[gr][0].subblock_gain[w];
    }
  }
  EXPECT_GT(gains, 0);
  const std::vector<double> in = velk_test::channel(clicks, 2, 0);
  for (int onset : onsets) {
    const std::vector<double> click(in.begin() + onset, in.begin() + onset + kRate / 100);
    const std::vector<double> decoded(e.decoded.pcm[0].begin() + onset + e2e::kStreamDelay,
                                      e.decoded.pcm[0].begin() + onset + e2e::kStreamDelay + kRate / 100);
    EXPECT_NEAR(velk_test::rms_dbfs(decoded), velk_test::rms_dbfs(click), 0.5) << "onset " << onset;
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, ModelQuality, testing::Values("", "-h"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "high" : "default");
                         });

}  // namespace
