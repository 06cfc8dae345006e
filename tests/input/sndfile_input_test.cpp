// velk's input through libsndfile: formats, sample widths, float sources, downmix, pipes
// and refusals, read frame by frame as the encoder receives them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "input/audio_input.h"
#include "layer3/encoder_settings.h"
#include "tests/support/pipe_source.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::pcm16;

// Opens `path` as the option parser and the derivation would leave the settings for a
// 44.1 kHz MPEG-1 encoding with `out_channels`, and reads every frame.
std::vector<int16_t> read_all(const std::string& path, int out_channels, int* frames_read = nullptr) {
  load_default_settings();
  settings.in_path = path.c_str();
  settings.out_path = "out.mp3";
  input_init();
  settings.granules = 2;
  settings.out_channels = out_channels;
  settings.total_frames = 1000;
  std::vector<int16_t> got;
  static pcm_frame_buffer pcm;
  int frames = 0;
  for (;;) {
    const int n = input_read_frame(pcm);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      got.push_back(pcm[0][i]);
      got.push_back(pcm[1][i]);
    }
    ++frames;
    ++settings.frame_num;
  }
  input_close();
  if (frames_read != nullptr) *frames_read = frames;
  return got;
}

// The samples as the encoder's two-channel frames hold them.
std::vector<int16_t> as_two_channels(const pcm16& interleaved, int channels) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < interleaved.size(); i += static_cast<size_t>(channels)) {
    out.push_back(interleaved[i]);
    out.push_back(channels == 2 ? interleaved[i + 1] : 0);
  }
  return out;
}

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
  const pcm16 x = {-32768, -256, 0, 256, 32512, 12800};
  const std::string path = dir.file("8bit.wav");
  velk_test::write_file(path, velk_test::make_wav(x, 1, 44100, 8));
  EXPECT_EQ(read_all(path, 1), as_two_channels(x, 1));
  EXPECT_EQ(settings.in_channels, 1);
}

TEST(SndfileInput, DownmixAveragesTowardZero) {
  velk_test::scratch_dir dir;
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
  for (auto& ch : pcm)
    for (auto& v : ch) v = 77;
  EXPECT_EQ(input_read_frame(pcm), 100);
  EXPECT_EQ(pcm[0][99], 1000);
  EXPECT_EQ(pcm[0][100], 0);
  EXPECT_EQ(pcm[1][1151], 0);
  settings.frame_num = 1;
  EXPECT_EQ(input_read_frame(pcm), 0);
  EXPECT_EQ(settings.total_frames, 3);  // at most frame_num + 2 at the end of the input
  input_close();
}

TEST(SndfileInputDeath, UnusableInputsAreRefusedBeforeTheFirstRead) {
  velk_test::scratch_dir dir;
  const std::string missing = dir.file("missing.wav");
  EXPECT_EXIT(read_all(missing, 2), testing::ExitedWithCode(1),
              "\nCould not open sound file \"" + missing + "\".\n");
  const std::string three = dir.file("three.wav");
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
  settings.input_rate_hz = 32000;
  settings.input_kind = INPUT_RAW_PCM;
  input_init();
  EXPECT_EQ(settings.input_rate_hz, 32000);
  EXPECT_EQ(settings.in_channels, 2);
  EXPECT_EQ(settings.sample_count, 2000u);
  settings.granules = 2;
  settings.out_channels = 2;
  static pcm_frame_buffer pcm;
  EXPECT_EQ(input_read_frame(pcm), 1152);
  EXPECT_EQ(pcm[0][10], x[20]);
  EXPECT_EQ(pcm[1][10], x[21]);
  input_close();
}

// What the encoder receives from one input, and what the open said about it.
struct delivered {
  std::vector<int16_t> samples;
  std::string notices;
  int rate_hz = 0;
  int channels = 0;
  int kind = 0;
};

delivered deliver(const std::string& path, int kind = INPUT_UNKNOWN) {
  load_default_settings();
  settings.input_kind = kind;
  testing::internal::CaptureStderr();
  delivered d;
  {
    settings.in_path = path.c_str();
    settings.out_path = "out.mp3";
    input_init();
    d.notices = testing::internal::GetCapturedStderr();
  }
  d.rate_hz = settings.input_rate_hz;
  d.channels = settings.in_channels;
  d.kind = settings.input_kind;
  settings.granules = 2;
  settings.out_channels = settings.in_channels;
  settings.total_frames = 1000;
  static pcm_frame_buffer pcm;
  for (int n; (n = input_read_frame(pcm)) != 0; ++settings.frame_num) {
    for (int i = 0; i < n; ++i) {
      d.samples.push_back(pcm[0][i]);
      d.samples.push_back(pcm[1][i]);
    }
  }
  input_close();
  return d;
}

// Standard input and pipes are read through the library's virtual I/O: a pipe gives what
// the same bytes give as a file, whatever the library probes, skips over and seeks back to.
TEST(SndfileInput, PipesDeliverWhatFilesDeliver) {
  velk_test::scratch_dir dir;
  const pcm16 x = velk_test::music_like(5000, 2, 44100, 21);
  std::string wav_with_trailer = velk_test::make_wav(x, 2, 44100) + "LIST" + std::string("\x04\0\0\0INFO", 8);
  const uint32_t riff_length = static_cast<uint32_t>(wav_with_trailer.size() - 8);
  for (int i = 0; i < 4; ++i) wav_with_trailer[4 + i] = static_cast<char>(riff_length >> (8 * i));
  // More sample data than the open reads ahead to look past it (16 MiB).
  pcm16 ramp(2 * 4400000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 7);
  const std::string flac = write_with_libsndfile(dir.file("x.flac"), x, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::vector<double> floats;
  for (int16_t v : x) floats.push_back(v / 32768.0);
  struct pipe_case {
    const char* what;
    std::string bytes;
    int kind;
  };
  const pipe_case cases[] = {
      {"WAV", velk_test::make_wav(x, 2, 44100), INPUT_UNKNOWN},
      {"WAV with a chunk after its data", wav_with_trailer, INPUT_UNKNOWN},
      {"WAV longer than the read-ahead", velk_test::make_wav(ramp, 2, 44100), INPUT_UNKNOWN},
      {"AIFF", velk_test::make_aiff(x, 2, 44100), INPUT_UNKNOWN},
      {"AIFF-C sowt", velk_test::make_aifc(x, 2, 44100, "sowt"), INPUT_UNKNOWN},
      {"FLAC", velk_test::read_file(flac), INPUT_UNKNOWN},
      {"float WAV", velk_test::make_float_wav(floats, 2, 44100, 32), INPUT_UNKNOWN},
      {"headerless", velk_test::make_raw(x, false), INPUT_UNKNOWN},
      {"headerless with -r", velk_test::make_raw(x, false), INPUT_RAW_PCM},
      {"text", "not a sound file\n", INPUT_UNKNOWN},
      {"empty", "", INPUT_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("in");
    velk_test::write_file(path, c.bytes);
    const delivered from_file = deliver(path, c.kind);
    pipe_input pipe(c.bytes);
    const delivered from_pipe = deliver(pipe.path(), c.kind);
    EXPECT_EQ(from_pipe.notices, from_file.notices);
    EXPECT_EQ(from_pipe.kind, from_file.kind);
    EXPECT_EQ(from_pipe.rate_hz, from_file.rate_hz);
    EXPECT_EQ(from_pipe.channels, from_file.channels);
    EXPECT_TRUE(from_pipe.samples == from_file.samples)
        << from_pipe.samples.size() << " samples from the pipe, " << from_file.samples.size() << " from the file";
    EXPECT_EQ(from_file.samples.empty(), c.bytes.size() < 4);
  }
}

// What the library does with input it does not recognise is said, as the other two
// programs say it; -r asks for it and needs no notice.
TEST(SndfileInput, UnrecognisedInputIsAnnouncedAsHeaderless) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("in");
  for (const std::string& bytes : {std::string("hello, world\n"), std::string("RIFF\x10\0\0\0WA", 10), std::string()}) {
    velk_test::write_file(path, bytes);
    const delivered d = deliver(path);
    EXPECT_EQ(d.notices, "Assuming raw pcm input file\n");
    EXPECT_EQ(d.kind, INPUT_RAW_PCM);
    EXPECT_EQ(d.samples.size(), bytes.size() / 4 * 2);
  }
  EXPECT_EQ(deliver(path, INPUT_RAW_PCM).notices, "");
  velk_test::write_file(path, velk_test::make_wav(pcm16(20, 5), 2, 44100));
  EXPECT_EQ(deliver(path).notices, "");
}

// Float sources arrive as libsndfile's own clipped float-to-16-bit conversion makes them,
// so that they encode at their level: the samples of a 16-bit signal come back exactly.
TEST(SndfileInput, FloatSamplesArriveAtSixteenBitScale) {
  velk_test::scratch_dir dir;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {0.0,          0.5,           -0.5,          1.0,           -1.0,
                                      2.0,          -2.0,          inf,           -inf,          100.5 / 32768,
                                      -100.5 / 32768, -0.1 / 32768, 0.9 / 32768,   32767.5 / 32768, 1e-30};
  // The library's own conversion, clipped, as it writes floats into a 16-bit file.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const std::string reference = dir.file("reference.wav");
  SNDFILE* f = sf_open(reference.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_write_double(f, values.data(), static_cast<sf_count_t>(values.size()));
  sf_close(f);
  const std::vector<int16_t> expected = deliver(reference).samples;
  ASSERT_EQ(expected.size(), 2 * values.size());
  EXPECT_EQ(expected[2 * 5], 32767);   // 2.0
  EXPECT_EQ(expected[2 * 6], -32768);  // -2.0

  const pcm16 x = velk_test::music_like(3000, 2, 44100, 22);
  std::vector<double> exact;
  for (int16_t v : x) exact.push_back(v / 32768.0);
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    const std::string path = dir.file("float.wav");
    velk_test::write_file(path, velk_test::make_float_wav(values, 1, 44100, bits));
    EXPECT_EQ(deliver(path).samples, expected);
    velk_test::write_file(path, velk_test::make_float_wav(exact, 2, 44100, bits));
    EXPECT_EQ(deliver(path).samples, as_two_channels(x, 2));
    velk_test::write_file(path, velk_test::make_float_wav({std::nan(""), 0.25}, 1, 44100, bits));
    EXPECT_EQ(deliver(path).samples, (std::vector<int16_t>{0, 0, 8192, 0}));
  }
}

}  // namespace
