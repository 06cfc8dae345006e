// Constant-bitrate streams end to end: every output rate meets every channel mode, with the
// lowest, default and highest bitrates, CRC, --nores, -f, the default quality and -h among the
// cases. Each stream decodes with libmad without an error, follows the frame rules, and its
// sound matches the input: level, bandwidth, silence and a signal-to-noise floor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/e2e_support.h"

namespace {

using velk_test::pcm16;

struct stream_case {
  const char* name;
  int rate_hz;
  char mode;  // -m argument
  std::vector<std::string> options;
  int version_id, samplerate_index, bitrate_index;
  int crc, padding_mode;
  // Floors from measurement: tone and music signal-to-noise ratio below the lowpass, and
  // the largest change of white noise's pass-band level (the lowest rates drop bands; 0: not
  // checked, as 8 kbps stereo has too few bits for noise in both channels).
  double tone_snr_db, music_snr_db, pass_band_db;
};

int header_mode(char m) { return m == 's' ? 0 : m == 'j' || m == 'f' ? 1 : m == 'd' ? 2 : 3; }

// Decoded samples of one channel from the input's first sample on, for n samples.
std::vector<double> aligned(const std::vector<double>& decoded, int n) {
  return std::vector<double>(decoded.begin() + e2e::kStreamDelay, decoded.begin() + e2e::kStreamDelay + n);
}

class CbrStream : public testing::TestWithParam<stream_case> {
 protected:
  // Encodes one signal with the case's options and checks the stream and its decoding.
  e2e::encoded encode_checked(const pcm16& pcm, int channels) {
    const stream_case& c = GetParam();
    std::vector<std::string> options = {"-S", "-m", std::string(1, c.mode)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    e2e::encoded e = e2e::encode("velk", pcm, channels, c.rate_hz, options);
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    EXPECT_TRUE(e.decoded.errors.empty()) << e.decoded.errors.front();
    EXPECT_EQ(e.decoded.sample_rate, c.rate_hz);
    EXPECT_EQ(e.decoded.channels, channels);
    const int n = static_cast<int>(pcm.size()) / channels;
    EXPECT_EQ(static_cast<int>(e.walk.frames.size()), e2e::expected_frames(n, c.version_id == 1 ? 1152 : 576));
    EXPECT_EQ(e.decoded.frames, static_cast<int>(e.walk.frames.size()));
    EXPECT_EQ(e2e::check_cbr_stream(e.mp3, e.walk, c.version_id, c.samplerate_index, c.bitrate_index,
                                     header_mode(c.mode), channels, c.crc, c.padding_mode),
              "");
    return e;
  }
};

TEST_P(CbrStream, DecodesCleanlyFollowsTheFrameRulesAndKeepsTheSound) {
  const stream_case& c = GetParam();
  const int channels = c.mode == 'm' ? 1 : 2;
  const int n = c.rate_hz;  // one second
  const int from = 4096, to = n - 4096;

  // A -12 dBFS 1 kHz tone: its level and noise floor.
  const pcm16 tone = velk_test::sine(n, channels, c.rate_hz, 1000.0, std::pow(10.0, -12.0 / 20));
  const e2e::encoded t = encode_checked(tone, channels);
  ASSERT_FALSE(HasFailure());
  const double top_hz = t.pass_start_hz > 0 ? t.pass_start_hz : 0.45 * c.rate_hz;
  for (int ch = 0; ch < channels; ++ch) {
    const std::vector<double> in = velk_test::channel(tone, channels, ch);
    const std::vector<double> out = aligned(t.decoded.pcm[ch], n);
    EXPECT_NEAR(velk_test::rms_dbfs(std::vector<double>(out.begin() + from, out.begin() + to)),
                velk_test::rms_dbfs(std::vector<double>(in.begin() + from, in.begin() + to)), 0.5)
        << "channel " << ch;
    EXPECT_GT(e2e::band_snr_db(in, out, c.rate_hz, top_hz, from, to), c.tone_snr_db) << "channel " << ch;
  }

  // A music-like signal: aligned with the stream's delay, above its noise floor.
  const pcm16 music = velk_test::music_like(n, channels, c.rate_hz, 5);
  const e2e::encoded m = encode_checked(music, channels);
  ASSERT_FALSE(HasFailure());
  for (int ch = 0; ch < channels; ++ch) {
    const std::vector<double> in = velk_test::channel(music, channels, ch);
    EXPECT_EQ(e2e::find_delay(in, m.decoded.pcm[ch]), e2e::kStreamDelay) << "channel " << ch;
    EXPECT_GT(e2e::band_snr_db(in, aligned(m.decoded.pcm[ch], n), c.rate_hz, top_hz, from, to), c.music_snr_db)
        << "channel " << ch;
  }

  // White noise: the pass band comes through, the stop band above the lowpass is gone.
  const pcm16 noise = velk_test::white_noise(n, channels, 0.25, 9);
  const e2e::encoded w = encode_checked(noise, channels);
  ASSERT_FALSE(HasFailure());
  for (int ch = 0; ch < channels; ++ch) {
    const std::vector<double> in = velk_test::channel(noise, channels, ch);
    const std::vector<double> out = aligned(w.decoded.pcm[ch], n);
    if (c.pass_band_db > 0) {
      EXPECT_NEAR(e2e::band_power_db(out, from, to, c.rate_hz, 200.0, 0.9 * top_hz),
                  e2e::band_power_db(in, from, to, c.rate_hz, 200.0, 0.9 * top_hz), c.pass_band_db)
          << "channel " << ch;
    }
    if (w.pass_end_hz > 0) {
      EXPECT_LT(e2e::band_power_db(out, from, to, c.rate_hz, 1.05 * w.pass_end_hz, 0.5 * c.rate_hz),
                e2e::band_power_db(in, from, to, c.rate_hz, 1.05 * w.pass_end_hz, 0.5 * c.rate_hz) - 45.0)
          << "channel " << ch;
    }
  }

  // Digital silence in, digital silence out.
  const e2e::encoded s = encode_checked(velk_test::silence(n / 2, channels), channels);
  for (int ch = 0; ch < channels; ++ch) {
    for (double v : s.decoded.pcm[ch]) ASSERT_EQ(v, 0.0) << "channel " << ch;
  }
}

const stream_case kCases[] = {
    {"32k_s_lowest", 32000, 's', {"-b", "32", "--resample", "32"}, 1, 2, 1, 0, 2, 81, 16, 1},
    {"32k_j_default", 32000, 'j', {}, 1, 2, 9, 0, 2, 77, 22, 1},
    {"32k_f_h", 32000, 'f', {"-h"}, 1, 2, 9, 0, 2, 77, 24, 1},
    {"32k_d_crc", 32000, 'd', {"-p"}, 1, 2, 9, 1, 2, 77, 18, 1},
    {"32k_m_nores_f", 32000, 'm', {"--nores", "-f"}, 1, 2, 9, 0, 0, 77, 28, 1},
    {"44k_s_h", 44100, 's', {"-h"}, 1, 0, 9, 0, 2, 79, 19, 1},
    {"44k_j_default", 44100, 'j', {}, 1, 0, 9, 0, 2, 79, 22, 1},
    {"44k_f_f", 44100, 'f', {"-f"}, 1, 0, 9, 0, 2, 79, 24, 1},
    {"44k_d_nores", 44100, 'd', {"--nores"}, 1, 0, 9, 0, 0, 79, 18, 1},
    {"44k_m_highest", 44100, 'm', {"-b", "320"}, 1, 0, 14, 0, 2, 79, 42, 1},
    {"48k_s_highest_h", 48000, 's', {"-b", "320", "-h"}, 1, 1, 14, 0, 2, 76, 26, 1},
    {"48k_j_crc", 48000, 'j', {"-p"}, 1, 1, 9, 1, 2, 77, 23, 1},
    {"48k_f_default", 48000, 'f', {}, 1, 1, 9, 0, 2, 77, 23, 1},
    {"48k_d_f", 48000, 'd', {"-f"}, 1, 1, 9, 0, 2, 77, 21, 1},
    {"48k_m_lowest", 48000, 'm', {"-b", "32", "--resample", "48"}, 1, 1, 1, 0, 2, 77, 19, 1},
    {"16k_s_lowest", 16000, 's', {"-b", "8"}, 0, 2, 1, 0, 2, 65, 2, 0},
    {"16k_j_default", 16000, 'j', {}, 0, 2, 8, 0, 2, 100, 14, 1},
    {"16k_f_h_crc", 16000, 'f', {"-h", "-p"}, 0, 2, 8, 1, 2, 100, 20, 1},
    {"16k_d_nores", 16000, 'd', {"--nores"}, 0, 2, 8, 0, 0, 100, 12, 1},
    {"16k_m_highest", 16000, 'm', {"-b", "160"}, 0, 2, 14, 0, 2, 100, 38, 1},
    {"22k_s_f", 22050, 's', {"-f"}, 0, 0, 8, 0, 2, 74, 18, 1},
    {"22k_j_h", 22050, 'j', {"-h"}, 0, 0, 8, 0, 2, 75, 15, 1},
    {"22k_f_nores", 22050, 'f', {"--nores"}, 0, 0, 8, 0, 0, 75, 18, 1},
    {"22k_d_highest", 22050, 'd', {"-b", "160"}, 0, 0, 14, 0, 2, 75, 25, 1},
    {"22k_m_lowest", 22050, 'm', {"-b", "8", "--resample", "22.05"}, 0, 0, 1, 0, 2, 25, 5, 12},
    {"24k_s_crc", 24000, 's', {"-p"}, 0, 1, 8, 1, 2, 81, 13, 1},
    {"24k_j_highest", 24000, 'j', {"-b", "160"}, 0, 1, 14, 0, 2, 80, 22, 1},
    {"24k_f_f", 24000, 'f', {"-f"}, 0, 1, 8, 0, 2, 81, 21, 1},
    {"24k_d_h", 24000, 'd', {"-h"}, 0, 1, 8, 0, 2, 82, 13, 1},
    {"24k_m_default", 24000, 'm', {}, 0, 1, 8, 0, 2, 80, 24, 1},
};

// At 8 kbps a 24 kHz stereo frame with CRC leaves one byte of main data after its header
// and side information (22.05 kHz: one or two), so one Huffman code or scalefactor field
// runs over several frames. The stream must stay valid however little sound fits.
TEST(CbrStreamLowest, FieldsRunningOverSeveralFramesKeepTheStreamValid) {
  struct low_case {
    int rate_hz, samplerate_index;
    char mode;
  };
  for (const low_case& c : {low_case{24000, 1, 's'}, low_case{24000, 1, 'j'}, low_case{22050, 0, 's'}}) {
    const pcm16 music = velk_test::music_like(c.rate_hz, 2, c.rate_hz, 5);
    const std::string rate_khz = c.rate_hz == 24000 ? "24" : "22.05";
    const e2e::encoded e =
        e2e::encode("velk", music, 2, c.rate_hz, {"-S", "-b", "8", "-p", "-m", std::string(1, c.mode), "--resample", rate_khz});
    ASSERT_EQ(e.run.status, 0) << e.run.err;
    EXPECT_TRUE(e.decoded.errors.empty()) << e.decoded.errors.front();
    EXPECT_EQ(e2e::check_cbr_stream(e.mp3, e.walk, 0, c.samplerate_index, 1, header_mode(c.mode), 2, 1, 2), "")
        << c.rate_hz << " " << c.mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CbrStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<stream_case>& info) { return std::string(info.param.name); });

}  // namespace
