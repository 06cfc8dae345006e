// Streams that velk writes, decoded by the system's own decoder and by the reference decoder:
// every output rate, every channel mode, CRC, -h and -f, CBR and VBR, long and short blocks. After
// aligning the two outputs, at least 99.9 % of the samples lie within one step of 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/decoder/decode_helpers.h"
#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

struct velk_case {
  const char* name;
  int rate_hz;
  std::vector<std::string> options;  // "-m" and its mode first
};

// One second of music with a percussive burst every half second (so block switching
// happens), peaking near -3 dBFS. Above half of full scale the decoder's 32767 scale and
// truncation can differ from the reference decoder's rounding by 2; such samples are few.
pcm16 test_signal(int rate_hz, int channels) { return music_like(rate_hz, channels, rate_hz, 21); }

// The lag of `ours` against `reference`, in whole granules of up to two frames either way,
// that puts the most samples within one step of each other.
long best_lag(const decoded_stream& ours, const mad_result& reference) {
  long best = 0;
  size_t best_count = 0;
  for (long lag = -2304; lag <= 2304; lag += 576) {
    size_t count = 0;
    const std::vector<double>& a = ours.pcm[0];
    const std::vector<double>& b = reference.pcm[0];
    for (size_t i = 0; i < a.size(); ++i) {
      const long j = static_cast<long>(i) - lag;
      if (j >= 0 && j < static_cast<long>(b.size()) && std::fabs(a[i] - b[static_cast<size_t>(j)]) <= 1.0) ++count;
    }
    if (count > best_count) {
      best_count = count;
      best = lag;
    }
  }
  return best;
}

class VelkStream : public ::testing::TestWithParam<velk_case> {};

TEST_P(VelkStream, DecodesLikeTheReferenceDecoder) {
  const velk_case& c = GetParam();
  scratch_dir dir;
  const int channels = c.options[1] == "m" ? 1 : 2;
  write_file(dir.file("in.wav"), make_wav(test_signal(c.rate_hz, channels), channels, c.rate_hz));
  std::vector<std::string> argv = {program_path("velk-console"), "-S"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(dir.file("in.wav"));
  argv.push_back(dir.file("out.mp3"));
  const program_result run = run_program(argv);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string mp3 = read_file(dir.file("out.mp3"));
  // The stream switches to short blocks (not with -f, which runs without the model) and,
  // with -m f, uses mid/side.
  const stream_walk walk = walk_stream(mp3);
  ASSERT_EQ(walk.problem, "");
  bool short_blocks = false;
  bool mid_side = false;
  for (const frame_fields& f : walk.frames) {
    mid_side = mid_side || (f.mode == 1 && (f.mode_extension & 2));
    for (int gr = 0; gr < f.granules; ++gr) short_blocks = short_blocks || f.gr[gr][0].block_type == 2;
  }
  const bool fast = std::find(c.options.begin(), c.options.end(), "-f") != c.options.end();
  if (!fast) {
    EXPECT_TRUE(short_blocks);
  }
  if (c.options[1] == "f") {
    EXPECT_TRUE(mid_side);
  }

  const mad_result reference = mad_decode(mp3);
  ASSERT_TRUE(reference.errors.empty()) << reference.errors.front();
  const decoded_stream ours = decode_with_velk(mp3, {417, 1000, 3});
  EXPECT_FALSE(ours.ended_with_error);
  ASSERT_EQ(ours.channels, reference.channels);
  // Both decoders give every frame: the outputs line up from the first sample.
  EXPECT_EQ(ours.pcm[0].size(), reference.pcm[0].size());
  const long lag = best_lag(ours, reference);
  EXPECT_EQ(lag, 0);

  const size_t offset = lag > 0 ? static_cast<size_t>(lag) : 0;
  std::vector<std::vector<double>> shifted = reference.pcm;
  if (lag < 0) {
    for (auto& ch : shifted) ch.erase(ch.begin(), ch.begin() + std::min<long>(-lag, static_cast<long>(ch.size())));
  }
  const pcm_match m = compare_pcm(ours.pcm, shifted, offset);
  EXPECT_GE(m.compared, reference.pcm[0].size() * static_cast<size_t>(channels) - 2304u * channels);
  EXPECT_GE(m.fraction(), 0.999) << "worst difference " << m.worst;
  EXPECT_LE(m.worst, 2.0);
  EXPECT_GT(m.reference_rms, 1000.0) << "the stream should carry the signal";
}

// Every output rate meets every mode; CRC, -h and -f each on both MPEG versions.
INSTANTIATE_TEST_SUITE_P(
    Cbr, VelkStream,
    ::testing::Values(velk_case{"44k_j", 44100, {"-m", "j"}},
                      velk_case{"44k_s_crc", 44100, {"-m", "s", "-p"}},
                      velk_case{"48k_f_h", 48000, {"-m", "f", "-h"}},
                      velk_case{"48k_m_f", 48000, {"-m", "m", "-f"}},
                      velk_case{"32k_d_96", 32000, {"-m", "d", "-b", "96"}},
                      velk_case{"32k_m_crc_h", 32000, {"-m", "m", "-p", "-h"}},
                      velk_case{"24k_j_h_crc", 24000, {"-m", "j", "-h", "-p"}},
                      velk_case{"24k_d", 24000, {"-m", "d"}},
                      velk_case{"22k_s_f", 22050, {"-m", "s", "-f"}},
                      velk_case{"22k_m_crc", 22050, {"-m", "m", "-p"}},
                      velk_case{"16k_f_8", 16000, {"-m", "f", "-b", "8"}},
                      velk_case{"16k_j_160_h", 16000, {"-m", "j", "-b", "160", "-h"}},
                      velk_case{"44k_j_320", 44100, {"-m", "j", "-b", "320"}}),
    [](const ::testing::TestParamInfo<velk_case>& info) { return std::string(info.param.name); });

// VBR streams, with their Xing frame, from the lowest to the highest quality.
INSTANTIATE_TEST_SUITE_P(
    Vbr, VelkStream,
    ::testing::Values(velk_case{"44k_j_v0", 44100, {"-m", "j", "-V", "0"}},
                      velk_case{"48k_s_v4_crc", 48000, {"-m", "s", "-V", "4", "-p"}},
                      velk_case{"32k_m_v9", 32000, {"-m", "m", "-V", "9"}},
                      velk_case{"44k_f_v2_h", 44100, {"-m", "f", "-V", "2", "-h"}},
                      velk_case{"22k_j_v4", 22050, {"-m", "j", "-V", "4"}},
                      velk_case{"16k_m_v6", 16000, {"-m", "m", "-V", "6"}}),
    [](const ::testing::TestParamInfo<velk_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk_test
