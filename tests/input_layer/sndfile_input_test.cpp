// velk's input through libsndfile: formats, sample widths, downmix and refusals, read
// frame by frame as the encoder receives them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "encoder_core/encoder_settings.h"
#include "front_end/audio_input.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::pcm16;

// Opens `path` as the option parser and the derivation would leave the settings for a
// 44.1 kHz MPEG-1 encoding with `out_channels`, and reads every frame.
std::vector<int16_t> read_all(const std::string& path, int out_channels, int* frames_read = nullptr) {
  // settings is shared global state, so reloading the defaults keeps values from an earlier call
  // out of this one. in_path points into `path`, which outlives every read here.
  load_default_settings();
  settings.in_path = path.c_str();
  settings.out_path = "out.mp3";
  input_init();
  // These fields are set only after input_init returns. 1000 frames lies above any count these
  // files reach.
  settings.granules = 2;
  settings.out_channels = out_channels;
  settings.total_frames = 1000;
  std::vector<int16_t> got;
  // One buffer is reused across reads, so each read must overwrite at least the samples it
  // reports.
  static pcm_frame_buffer pcm;
  int frames = 0;
  for (;;) {
    const int n = input_read_frame(pcm);
    // n is the per-channel sample count of this frame and 0 means the end. Only the first n
    // samples of each channel are collected, interleaved left then right.
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      got.push_back(pcm[0][i]);
      got.push_back(pcm[1][i]);
    }
    ++frames;
    // The input reads frame_num, for example when it caps total_frames at the end, so it is
    // advanced once per frame just as the encoder's loop does.
    ++settings.frame_num;
  }
  input_close();
  if (frames_read != nullptr) *frames_read = frames;
  return got;
}

// The samples as the encoder's two-channel frames hold them.
std::vector<int16_t> as_two_channels(const pcm16& interleaved, int channels) {
  std::vector<int16_t> out;
  // A mono source becomes sample, 0 for each frame, so {5, 7} with channels 1 gives {5, 0, 7, 0}.
  for (size_t i = 0; i < interleaved.size(); i += static_cast<size_t>(channels)) {
    out.push_back(interleaved[i]);
    out.push_back(channels == 2 ? interleaved[i + 1] : 0);
  }
  return out;
}

// x is interleaved and its size counts samples over all channels. A failed open is recorded as a
// test failure rather than stopping the helper.
std::string write_with_libsndfile(const std::string& path, const pcm16& x, int channels, int format) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_write_short(f, x.data(), static_cast<sf_count_t>(x.size()));
  sf_close(f);
  return path;
}

TEST(SndfileInput, SixteenBitFormatsDeliverTheSamePcm) {
  velk_test::scratch_dir dir;
  const pcm16 x = velk_test::music_like(3000, 2, 44100, 7);
  const std::string wav = dir.file("a.wav"), aiff = dir.file("a.aiff"), flac = dir.file("a.flac");
  velk_test::write_file(wav, velk_test::make_wav(x, 2, 44100));
  velk_test::write_file(aiff, velk_test::make_aiff(x, 2, 44100));
  write_with_libsndfile(flac, x, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // Every container must give identical two-channel samples, the same frame count and the same
  // header-derived rate, length and channel count.
  for (const std::string& path : {wav, aiff, flac}) {
    int frames = 0;
    EXPECT_EQ(read_all(path, 2, &frames), as_two_channels(x, 2)) << path;
    EXPECT_EQ(frames, 3);  // 1152 + 1152 + 696
    EXPECT_EQ(settings.sample_count, 3000u);
    EXPECT_EQ(settings.input_rate_hz, 44100);
    EXPECT_EQ(settings.in_channels, 2);
  }
}

TEST(SndfileInput, EightBitWavArrivesAtSixteenBitScale) {
  velk_test::scratch_dir dir;
  // Each value is a multiple of 256 with a top byte from -128 (-32768) to 127 (32512), so it
  // survives 8 bits exactly and must come back at full 16-bit scale.
  const pcm16 x = {-32768, -256, 0, 256, 32512, 12800};
  const std::string path = dir.file("8bit.wav");
  velk_test::write_file(path, velk_test::make_wav(x, 1, 44100, 8));
  EXPECT_EQ(read_all(path, 1), as_two_channels(x, 1));
  EXPECT_EQ(settings.in_channels, 1);
}

TEST(SndfileInput, DownmixAveragesTowardZero) {
  velk_test::scratch_dir dir;
  // Each pair is averaged with truncation toward zero: (-3 + 0) / 2 = -1 (a floor would give -2),
  // (32767 + 32767) / 2 = 32767 with no overflow, and (5 - 4) / 2 = 0. The mono frames then carry
  // 0 in the second channel.
  const pcm16 x = {-3, 0, 32767, 32767, -32768, -32768, 5, -4};
  const std::string path = dir.file("s.wav");
  velk_test::write_file(path, velk_test::make_wav(x, 2, 44100));
  EXPECT_EQ(read_all(path, 1), (std::vector<int16_t>{-1, 0, 32767, 0, -32768, 0, 0, 0}));
}

TEST(SndfileInput, LastPartialFrameIsZeroFilled) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("short.wav");
  velk_test::write_file(path, velk_test::make_wav(pcm16(2 * 100, 1000), 2, 44100));
  load_default_settings();
  settings.in_path = path.c_str();
  input_init();
  settings.granules = 2;
  settings.out_channels = 2;
  settings.total_frames = 50;
  static pcm_frame_buffer pcm;
  // Filling with 77 first shows which samples the read overwrote: the unread tail of channel 0 and
  // the end of channel 1 must both come back 0.
  for (auto& ch : pcm)
    for (auto& v : ch) v = 77;
  EXPECT_EQ(input_read_frame(pcm), 100);
  EXPECT_EQ(pcm[0][99], 1000);
  EXPECT_EQ(pcm[0][100], 0);
  EXPECT_EQ(pcm[1][1151], 0);
  settings.frame_num = 1;
  // Once frame 1 is due, no data is left, so the read returns 0 samples.
  EXPECT_EQ(input_read_frame(pcm), 0);
  EXPECT_EQ(settings.total_frames, 3);  // at most frame_num + 2 at the end of the input
  input_close();
}

// EXPECT_EXIT runs read_all in a child process so the refusal's exit(1) does not end the test
// binary. The expected text is matched against the child's stderr.
TEST(SndfileInputDeath, UnusableInputsAreRefusedBeforeTheFirstRead) {
  velk_test::scratch_dir dir;
  const std::string missing = dir.file("missing.wav");
  EXPECT_EXIT(read_all(missing, 2), testing::ExitedWithCode(1),
              "\nCould not open sound file \"" + missing + "\".\n");
  const std::string three = dir.file("three.wav");
  // Three channels of 100 frames each, which velk refuses before any read.
  write_with_libsndfile(three, pcm16(300, 0), 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EXIT(read_all(three, 2), testing::ExitedWithCode(1),
              "Sound data is not mono or stereo in \"" + three + "\".\n");
}

TEST(SndfileInput, HeaderlessInputUsesTheCommandLineRateAndChannels) {
  velk_test::scratch_dir dir;
  const pcm16 x = velk_test::sine(2000, 2, 32000, 440, 0.5);
  const std::string path = dir.file("raw.pcm");
  velk_test::write_file(path, velk_test::make_raw(x, false));  // this machine's order
  load_default_settings();
  settings.in_path = path.c_str();
  // A headerless file supplies no rate, so it comes from settings as the command line would set
  // it. No channel count is set here.
  settings.input_rate_hz = 32000;
  settings.input_kind = INPUT_RAW_PCM;
  input_init();
  EXPECT_EQ(settings.input_rate_hz, 32000);
  EXPECT_EQ(settings.in_channels, 2);
  // 2000 frames per channel, taken from the file's length because a raw file carries no count.
  EXPECT_EQ(settings.sample_count, 2000u);
  settings.granules = 2;
  settings.out_channels = 2;
  static pcm_frame_buffer pcm;
  EXPECT_EQ(input_read_frame(pcm), 1152);
  // Sample 10 of each channel sits at interleaved positions 20 and 21, so this checks that the raw
  // bytes are split into channels in host byte order.
  EXPECT_EQ(pcm[0][10], x[20]);
  EXPECT_EQ(pcm[1][10], x[21]);
  input_close();
}

}  // namespace
