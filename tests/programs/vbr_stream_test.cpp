// Variable-bitrate streams end to end: -V 0 to 9, -v with -b/-B limits, MPEG-1 and MPEG-2,
// mono, stereo and joint stereo, with and without CRC. Each stream decodes with libmad
// without an error, follows the frame rules (no padding, lengths of the frame's own bitrate,
// CRC, main data within reach), keeps every frame's bitrate within the range (below the
// minimum only for frames with a silent channel) and keeps the sound; the average bitrate
// falls as the VBR quality number rises; hostile inputs end cleanly. Also the joint mid/side
// loop of constant-bitrate frames with left/right thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/e2e_support.h"

namespace {

using velk_test::pcm16;

struct vbr_case {
  const char* name;
  const char* program;
  int rate_hz, channels;
  std::vector<std::string> options;
  int version_id, samplerate_index, mode;
  int min_index, max_index;
  double snr_db;  // floor of the music's signal-to-noise ratio below the lowpass, from measurement
};

bool has_silent_channel(const velk_test::frame_fields& f) {
  for (int gr = 0; gr < f.granules; ++gr) {
    for (int ch = 0; ch < f.channels; ++ch) {
      if (f.gr[gr][ch].part2_3_length == 0) return true;
    }
  }
  return false;
}

struct checked_stream {
  e2e::encoded e;
  double average_kbps = 0;
  size_t first_audio = 0;
  int frame_samples = 0;
};

// Encodes `pcm` with the case's options and checks the decoding, the frame rules and the
// bitrate range.
checked_stream encode_checked(const vbr_case& c, const pcm16& pcm) {
  checked_stream s;
  std::vector<std::string> options = {"-S"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  s.e = e2e::encode(c.program, pcm, c.channels, c.rate_hz, options);
  const e2e::encoded& e = s.e;
  EXPECT_EQ(e.run.status, 0) << e.run.err;
  EXPECT_TRUE(e.decoded.errors.empty()) << e.decoded.errors.front();
  EXPECT_EQ(e.decoded.sample_rate, c.rate_hz);
  EXPECT_EQ(e.decoded.channels, c.channels);

  // A VBR stream to a named file, MPEG-1 or MPEG-2, begins with the Xing header frame.
  s.first_audio = 1;
  const int n = static_cast<int>(pcm.size()) / c.channels;
  s.frame_samples = c.version_id == 1 ? 1152 : 576;
  EXPECT_EQ(e.walk.frames.size(), e2e::expected_frames(n, s.frame_samples) + s.first_audio);
  EXPECT_EQ(e.decoded.frames, static_cast<int>(e.walk.frames.size()));
  const bool crc = std::find(c.options.begin(), c.options.end(), "-p") != c.options.end();
  EXPECT_EQ(e2e::check_vbr_stream(e.mp3, e.walk, s.first_audio, c.version_id, c.samplerate_index, c.mode, c.channels, crc),
            "");

  for (size_t k = s.first_audio; k < e.walk.frames.size(); ++k) {
    const velk_test::frame_fields& f = e.walk.frames[k];
    EXPECT_LE(f.bitrate_index, c.max_index) << "frame " << k;
    if (f.bitrate_index < c.min_index) {
      EXPECT_TRUE(has_silent_channel(f)) << "frame " << k << " below the minimum";
    }
    s.average_kbps += f.bitrate_kbps;
  }
  s.average_kbps /= static_cast<double>(e.walk.frames.size() - s.first_audio);
  return s;
}

// Decoded samples of one channel aligned with the input (the Xing frame decodes as one
// frame of silence ahead of the audio).
std::vector<double> aligned(const checked_stream& s, int ch, int n) {
  const int delay = e2e::kStreamDelay + (s.first_audio ? s.frame_samples : 0);
  const std::vector<double>& d = s.e.decoded.pcm[static_cast<size_t>(ch)];
  return std::vector<double>(d.begin() + delay, d.begin() + delay + n);
}

void expect_sound(const vbr_case& c, const checked_stream& s, const pcm16& music) {
  const int n = static_cast<int>(music.size()) / c.channels;
  const int from = 4096, to = n - 4096;
  const double top_hz = s.e.pass_start_hz > 0 ? s.e.pass_start_hz : 0.45 * c.rate_hz;
  for (int ch = 0; ch < c.channels; ++ch) {
    const std::vector<double> in = velk_test::channel(music, c.channels, ch);
    const std::vector<double> out = aligned(s, ch, n);
    EXPECT_NEAR(velk_test::rms_dbfs(std::vector<double>(out.begin() + from, out.begin() + to)),
                velk_test::rms_dbfs(std::vector<double>(in.begin() + from, in.begin() + to)), 0.5)
        << c.name << " channel " << ch;
    EXPECT_GT(e2e::band_snr_db(in, out, c.rate_hz, top_hz, from, to), c.snr_db) << c.name << " channel " << ch;
  }
}

class VbrStream : public testing::TestWithParam<vbr_case> {};

TEST_P(VbrStream, DecodesCleanlyWithinTheBitrateRangeAndKeepsTheSound) {
  const vbr_case& c = GetParam();
  const pcm16 music = velk_test::music_like(c.rate_hz, c.channels, c.rate_hz, 7);
  const checked_stream s = encode_checked(c, music);
  ASSERT_FALSE(HasFailure());
  expect_sound(c, s, music);
}

// Mode 0 stereo (VBR qualities 0 to 4 leave joint stereo for plain stereo), 1 joint, 3 mono.
const vbr_case kCases[] = {
    {"limits_112_to_192", "velk", 44100, 2, {"-v", "-b", "112", "-B", "192"}, 1, 0, 0, 8, 11, 15.0},
    {"minimum_equals_maximum", "velk-console", 44100, 2, {"-V", "2", "-b", "128", "-B", "128"}, 1, 0, 0, 9, 9, 15.0},
    {"mono_44k_crc", "velk", 44100, 1, {"-V", "4", "-p"}, 1, 0, 3, 1, 12, 15.0},
    {"joint_48k", "velk", 48000, 2, {"-V", "1", "-m", "j"}, 1, 1, 1, 1, 13, 15.0},
    {"mono_32k", "velk-console", 32000, 1, {"-V", "8", "-b", "40"}, 1, 2, 3, 2, 9, 8.0},
    // The minimum's share of a granule is more than part2_3_length holds.
    {"mono_32k_from_256", "velk-console", 32000, 1, {"-V", "0", "-b", "256", "-B", "256", "-k"}, 1, 2, 3, 13, 13, 15.0},
    {"mpeg2_22k_stereo", "velk", 22050, 2, {"-V", "4"}, 0, 0, 0, 1, 12, 10.0},
    {"mpeg2_16k_mono", "velk-console", 16000, 1, {"-V", "6", "-b", "16", "-B", "64"}, 0, 2, 3, 2, 8, 8.0},
    {"mpeg2_24k_joint", "velk", 24000, 2, {"-V", "0", "-m", "j", "-B", "128"}, 0, 1, 1, 1, 12, 10.0},
};

INSTANTIATE_TEST_SUITE_P(Cases, VbrStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<vbr_case>& info) { return std::string(info.param.name); });

TEST(VbrQuality, AverageBitrateFallsAsTheQualityNumberRises) {
  const int rate = 44100;
  const pcm16 music = velk_test::music_like(2 * rate, 2, rate, 5);
  double previous_kbps = 1e9;
  for (int q = 0; q <= 9; ++q) {
    // -V 0 may reach 320 kbps, 1 to 3 stop at 256, 4 to 7 at 224, 8 and 9 at 128.
    const int max_index = q == 0 ? 14 : q <= 3 ? 13 : q <= 7 ? 12 : 9;
    const vbr_case c = {"quality", "velk", rate, 2, {"-V", std::to_string(q)}, 1, 0, q <= 4 ? 0 : 1,
                        1, max_index, q <= 7 ? 15.0 : 9.0};
    const checked_stream s = encode_checked(c, music);
    ASSERT_FALSE(HasFailure()) << "-V " << q;
    expect_sound(c, s, music);
    EXPECT_LT(s.average_kbps, previous_kbps) << "-V " << q;
    previous_kbps = s.average_kbps;
  }
}

// Silence drops a frame to the lowest index that holds it, below the minimum; the music
// around it keeps the minimum.
TEST(VbrQuality, SilenceFallsBelowTheMinimum) {
  const int rate = 44100;
  pcm16 music = velk_test::music_like(2 * rate, 2, rate, 9);
  std::fill(music.begin() + 2 * (rate / 2), music.begin() + 2 * (3 * rate / 2), 0);
  const vbr_case c = {"gap", "velk", rate, 2, {"-V", "4", "-b", "128"}, 1, 0, 0, 9, 12, 0.0};
  const checked_stream s = encode_checked(c, music);
  ASSERT_FALSE(HasFailure());
  int below = 0;
  for (const velk_test::frame_fields& f : s.e.walk.frames) below += f.bitrate_index == 1;
  EXPECT_GT(below, 30);  // about 38 frames of the second of silence
}

// Inputs that push the loop to its bounds, under VBR variants that reach its corners (the
// largest and smallest ranges, the threshold of hearing alone, forced mid/side, MPEG-2 at its
// lowest bitrate): each run ends with a stream that decodes cleanly and follows the frame
// rules.
TEST(VbrHostileInput, EveryVariantEndsWithACleanStream) {
  const vbr_case variants[] = {
      {"best", "velk", 44100, 2, {"-V", "0"}, 1, 0, 0, 1, 14, 0.0},
      {"smallest", "velk", 44100, 2, {"-V", "9"}, 1, 0, 1, 1, 9, 0.0},
      // With the threshold of hearing alone every frame may start from index 1, below -b.
      {"threshold of hearing only", "velk", 44100, 2, {"-V", "3", "--athonly", "-b", "128"}, 1, 0, 0, 1, 13, 0.0},
      {"forced mid/side, scale retry, subblock gain", "velk", 48000, 2, {"-V", "5", "-m", "f", "-Y", "-Z", "-X", "4"},
       1, 1, 1, 1, 12, 0.0},
      {"MPEG-2, 8 to 160 kbps", "velk-console", 24000, 2, {"-V", "0", "-b", "8", "-B", "160"}, 0, 1, 0, 1, 14, 0.0},
      // The side channel's least bits are more than a whole 8 kbps frame holds.
      {"MPEG-2 forced mid/side at 8 kbps", "velk-console", 22050, 2, {"-V", "9", "-m", "f", "-b", "8", "-B", "8"}, 0, 0,
       1, 1, 1, 0.0},
  };
  for (const vbr_case& c : variants) {
    const int n = c.rate_hz;
    const struct {
      const char* name;
      pcm16 pcm;
    } inputs[] = {
        {"silence", velk_test::silence(n, 2)},
        {"full-scale noise", velk_test::white_noise(n, 2, 1.0, 2)},
        {"full-scale tone", velk_test::sine(n, 2, c.rate_hz, 3000.0, 1.0)},
        {"castanets", velk_test::castanets(n, 2, c.rate_hz, 4, nullptr)},
    };
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(c.name) + ", " + input.name);
      (void)encode_checked(c, input.pcm);
      if (HasFailure()) return;
    }
  }
}

// A constant-bitrate joint-stereo stream at the default quality forced to mid/side: the
// thresholds stay left/right, so both channels go through the joint loop, and both come back
// at their level with the noise of a plain stereo encoding.
TEST(JointLoop, ForcedMidSideFramesDecodeAtTheChannelsLevelsAndAnEmptySideCostsNothing) {
  const int rate = 44100, n = rate;
  pcm16 music = velk_test::music_like(n, 2, rate, 11);
  for (size_t i = 0; i < music.size(); i += 2) music[i + 1] = static_cast<int16_t>(music[i + 1] / 2);
  const e2e::encoded forced = e2e::encode("velk", music, 2, rate, {"-S", "-m", "f"});
  const e2e::encoded plain = e2e::encode("velk", music, 2, rate, {"-S", "-m", "s"});
  ASSERT_EQ(forced.run.status, 0) << forced.run.err;
  ASSERT_TRUE(forced.decoded.errors.empty()) << forced.decoded.errors.front();
  EXPECT_EQ(e2e::check_cbr_stream(forced.mp3, forced.walk, 1, 0, 9, 1, 2, 0, 2), "");
  for (const velk_test::frame_fields& f : forced.walk.frames) ASSERT_EQ(f.mode_extension, 2);
  const int from = 4096, to = n - 4096;
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<double> in = velk_test::channel(music, 2, ch);
    const std::vector<double> out(forced.decoded.pcm[ch].begin() + e2e::kStreamDelay,
                                  forced.decoded.pcm[ch].begin() + e2e::kStreamDelay + n);
    const std::vector<double> ref(plain.decoded.pcm[ch].begin() + e2e::kStreamDelay,
                                  plain.decoded.pcm[ch].begin() + e2e::kStreamDelay + n);
    EXPECT_NEAR(velk_test::rms_dbfs(std::vector<double>(out.begin() + from, out.begin() + to)),
                velk_test::rms_dbfs(std::vector<double>(in.begin() + from, in.begin() + to)), 0.5)
        << "channel " << ch;
    const double top_hz = forced.pass_start_hz;
    EXPECT_GT(e2e::band_snr_db(in, out, rate, top_hz, from, to), e2e::band_snr_db(in, ref, rate, top_hz, from, to) - 6.0)
        << "channel " << ch;
  }

  // Identical channels: the side channel is all zero and costs no bits.
  for (size_t i = 0; i < music.size(); i += 2) music[i + 1] = music[i];
  const e2e::encoded same = e2e::encode("velk", music, 2, rate, {"-S", "-m", "f"});
  ASSERT_TRUE(same.decoded.errors.empty()) << same.decoded.errors.front();
  EXPECT_EQ(e2e::check_cbr_stream(same.mp3, same.walk, 1, 0, 9, 1, 2, 0, 2), "");
  for (const velk_test::frame_fields& f : same.walk.frames) {
    EXPECT_GT(f.gr[0][0].part2_3_length + f.gr[1][0].part2_3_length, 0);
    EXPECT_EQ(f.gr[0][1].part2_3_length + f.gr[1][1].part2_3_length, 0);
  }
  EXPECT_EQ(same.decoded.pcm[0], same.decoded.pcm[1]);
}

}  // namespace
