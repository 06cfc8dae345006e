// velk's input through libsndfile: formats, sample widths, float sources, downmix, pipes
// and refusals, read frame by frame as the encoder receives them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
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
#include "tests/support/settings_builder.h"

namespace {

using velk_test::pcm16;

// What the input told the settings.
struct input_facts {
  uint32_t sample_count = 0;
  int rate_hz = 0;
  int channels = 0;
  int frames = 0;
};

// Opens `path` as the option parser and the derivation would leave the settings for a
// 44.1 kHz MPEG-1 encoding with `out_channels`, and reads every frame.
std::vector<int16_t> read_all(const std::string& path, int out_channels, input_facts* facts = nullptr) {
  encoder_settings s = velk_test::default_settings();
  s.in_path = path.c_str();
  s.out_path = "out.mp3";
  input_state in;
  input_init(&in, &s);
  s.granules = 2;
  s.out_channels = out_channels;
  int total_frames = 1000;
  std::vector<int16_t> got;
  pcm_frame_buffer pcm;
  int frames = 0;
  for (;;) {
    const int n = input_read_frame(&in, &s, frames, &total_frames, pcm);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      got.push_back(pcm[0][i]);
      got.push_back(pcm[1][i]);
    }
    ++frames;
  }
  input_close(&in);
  if (facts != nullptr) *facts = {s.sample_count, s.input_rate_hz, s.in_channels, frames};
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
    input_facts facts;
    EXPECT_EQ(read_all(path, 2, &facts), as_two_channels(x, 2)) << path;
    EXPECT_EQ(facts.frames, 3);  // 1152 + 1152 + 696
    EXPECT_EQ(facts.sample_count, 3000u);
    EXPECT_EQ(facts.rate_hz, 44100);
    EXPECT_EQ(facts.channels, 2);
  }
}

TEST(SndfileInput, EightBitWavArrivesAtSixteenBitScale) {
  velk_test::scratch_dir dir;
  const pcm16 x = {-32768, -256, 0, 256, 32512, 12800};
  const std::string path = dir.file("8bit.wav");
  velk_test::write_file(path, velk_test::make_wav(x, 1, 44100, 8));
  input_facts facts;
  EXPECT_EQ(read_all(path, 1, &facts), as_two_channels(x, 1));
  EXPECT_EQ(facts.channels, 1);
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
  encoder_settings s = velk_test::default_settings();
  s.in_path = path.c_str();
  input_state in;
  input_init(&in, &s);
  s.granules = 2;
  s.out_channels = 2;
  int total_frames = 50;
  pcm_frame_buffer pcm;
  for (auto& ch : pcm)
    for (auto& v : ch) v = 77;
  EXPECT_EQ(input_read_frame(&in, &s, 0, &total_frames, pcm), 100);
  EXPECT_EQ(pcm[0][99], 1000);
  EXPECT_EQ(pcm[0][100], 0);
  EXPECT_EQ(pcm[1][1151], 0);
  EXPECT_EQ(input_read_frame(&in, &s, 1, &total_frames, pcm), 0);
  EXPECT_EQ(total_frames, 3);  // at most frame_num + 2 at the end of the input
  input_close(&in);
}

TEST(SndfileInputDeath, UnusableInputsAreRefusedBeforeTheFirstRead) {
  velk_test::scratch_dir dir;
  const std::string missing = dir.file("missing.wav");
  EXPECT_EXIT(read_all(missing, 2), testing::ExitedWithCode(1),
              "\nCould not open sound file \"" + missing + "\": No such file or directory.\n");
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
  encoder_settings s = velk_test::default_settings();
  s.in_path = path.c_str();
  s.input_rate_hz = 32000;
  s.input_kind = INPUT_RAW_PCM;
  input_state in;
  input_init(&in, &s);
  EXPECT_EQ(s.input_rate_hz, 32000);
  EXPECT_EQ(s.in_channels, 2);
  EXPECT_EQ(s.sample_count, 2000u);
  s.granules = 2;
  s.out_channels = 2;
  pcm_frame_buffer pcm;
  int total_frames = 1000;
  EXPECT_EQ(input_read_frame(&in, &s, 0, &total_frames, pcm), 1152);
  EXPECT_EQ(pcm[0][10], x[20]);
  EXPECT_EQ(pcm[1][10], x[21]);
  input_close(&in);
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
  encoder_settings s = velk_test::default_settings();
  s.input_kind = kind;
  s.in_path = path.c_str();
  s.out_path = "out.mp3";
  const auto in = std::make_unique<input_state>();
  delivered d;
  testing::internal::CaptureStderr();
  input_init(in.get(), &s);
  d.notices = testing::internal::GetCapturedStderr();
  d.rate_hz = s.input_rate_hz;
  d.channels = s.in_channels;
  d.kind = s.input_kind;
  s.granules = 2;
  s.out_channels = s.in_channels;
  int total_frames = 1000;
  pcm_frame_buffer pcm;
  for (int n, frame_num = 0; (n = input_read_frame(in.get(), &s, frame_num, &total_frames, pcm)) != 0; ++frame_num) {
    for (int i = 0; i < n; ++i) {
      d.samples.push_back(pcm[0][i]);
      d.samples.push_back(pcm[1][i]);
    }
  }
  input_close(in.get());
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

// A WAV of any sample width whose "data" length is 0 delivers, from a file and from a pipe,
// what its clean twin (the same WAV with its length) delivers: the samples, none of the
// chunks after them; with only chunks after the empty "data" chunk, nothing, even where the
// RIFF length of 8 makes the library itself read to the end. A 300 KiB chunk is found in a
// file, searched from its end; a pipe holds back only the last 256 KiB, and reads it as
// samples, as a WAV whose "data" holds it gives them.
TEST(SndfileInput, WavWithoutALengthEndsAtTheChunksAfterItsSamples) {
  velk_test::scratch_dir dir;
  const pcm16 x = velk_test::music_like(3000, 2, 44100, 51);
  std::vector<int32_t> x24;
  std::vector<double> floats;
  for (int16_t v : x) {
    x24.push_back(v * 256 + 77);
    floats.push_back(v / 32768.0);
  }
  const std::string list = "LIST" + std::string("\x12\0\0\0INFOISFT\x06\0\0\0velk\0\0", 22);
  const std::string odd = "note" + std::string("\x03\0\0\0abc\0", 8);
  const std::string big = "LIST" + std::string("\x0C\xB0\x04\0INFOICMT\0\xB0\x04\0", 16) + std::string(300 << 10, 'x');
  ASSERT_EQ(big.size(), (300u << 10) + 20);
  struct width_case {
    const char* what;
    std::string twin;
  };
  const width_case widths[] = {
      {"16-bit", velk_test::make_wav(x, 2, 44100)},
      {"8-bit", velk_test::make_wav(x, 2, 44100, 8)},
      {"24-bit", velk_test::make_wav24(x24, 2, 44100)},
      {"32-bit float", velk_test::make_float_wav(floats, 2, 44100, 32)},
      {"64-bit float", velk_test::make_float_wav(floats, 2, 44100, 64)},
  };
  auto with_length = [](std::string wav, size_t at, uint32_t length) {
    for (int i = 0; i < 4; ++i) wav[at + static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return wav;
  };
  for (const auto& w : widths) {
    const size_t data_length_at = w.twin.find("data") + 4;
    const std::string path = dir.file("in.wav");
    velk_test::write_file(path, w.twin);
    const std::vector<int16_t> expected = deliver(path).samples;
    ASSERT_EQ(expected.size(), x.size());
    const std::string empty = with_length(w.twin.substr(0, data_length_at + 4), data_length_at, 0);
    const std::string streamed = with_length(w.twin, data_length_at, 0);
    // The samples and the 300 KiB chunk after them, all announced as samples.
    const std::string holding_big =
        with_length(with_length(w.twin + big, data_length_at, static_cast<uint32_t>(w.twin.size() + big.size() -
                                                                                    data_length_at - 4)),
                    4, static_cast<uint32_t>(w.twin.size() + big.size() - 8));
    velk_test::write_file(path, holding_big);
    const std::vector<int16_t> big_as_samples = deliver(path).samples;
    ASSERT_GT(big_as_samples.size(), expected.size() + 30000);  // 38402 values of 64-bit floats
    struct chunk_case {
      const char* what;
      std::string bytes;
      std::vector<int16_t> from_file;
      std::vector<int16_t> from_pipe;
    };
    const chunk_case cases[] = {
        {"a LIST chunk after the samples", streamed + list, expected, expected},
        {"a chain of two chunks, the first of odd length", streamed + odd + list, expected, expected},
        {"only chunks", empty + odd + list, {}, {}},
        {"only chunks, RIFF length 8", with_length(empty + list, 4, 8), {}, {}},
        {"a 300 KiB LIST chunk after the samples", streamed + big, expected, big_as_samples},
    };
    for (const auto& c : cases) {
      velk_test::write_file(path, c.bytes);
      pipe_input pipe(c.bytes);
      for (const std::string& from : {path, pipe.path()}) {
        SCOPED_TRACE(testing::Message() << w.what << ", " << c.what << (from == path ? "" : ", from a pipe"));
        const delivered d = deliver(from);
        EXPECT_TRUE(d.samples == (from == path ? c.from_file : c.from_pipe)) << d.samples.size() << " samples";
      }
    }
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

// Two inputs open in one process, read frame by frame in turn, each give what they give
// alone: a float WAV through a pipe (the library's virtual I/O) and a 16-bit AIFF file.
TEST(SndfileInput, TwoInputsReadInTurnKeepTheirOwnState) {
  velk_test::scratch_dir dir;
  const pcm16 x = velk_test::music_like(4000, 2, 44100, 41);
  const pcm16 y = velk_test::music_like(3000, 1, 48000, 42);
  std::vector<double> floats;
  for (int16_t v : x) floats.push_back(v / 32768.0);
  pipe_input pipe(velk_test::make_float_wav(floats, 2, 44100, 32));
  const std::string float_wav = pipe.path();
  const std::string aiff = dir.file("y.aiff");
  velk_test::write_file(aiff, velk_test::make_aiff(y, 1, 48000));

  struct open_input {
    encoder_settings settings;
    input_state in;
    std::vector<int16_t> samples;
  };
  const auto a = std::make_unique<open_input>();
  const auto b = std::make_unique<open_input>();
  for (open_input* o : {a.get(), b.get()}) {
    o->settings = velk_test::default_settings();
    o->settings.in_path = o == a.get() ? float_wav.c_str() : aiff.c_str();
    o->settings.out_path = "out.mp3";
    input_init(&o->in, &o->settings);
    o->settings.granules = 2;
    o->settings.out_channels = o->settings.in_channels;
  }
  pcm_frame_buffer pcm;
  for (int frame = 0; frame < 5; ++frame) {
    for (open_input* o : {a.get(), b.get()}) {
      int total_frames = 1000;
      const int n = input_read_frame(&o->in, &o->settings, frame, &total_frames, pcm);
      for (int i = 0; i < n; ++i) {
        o->samples.push_back(pcm[0][i]);
        o->samples.push_back(pcm[1][i]);
      }
    }
  }
  input_close(&a->in);
  input_close(&b->in);
  EXPECT_EQ(b->settings.input_rate_hz, 48000);
  EXPECT_TRUE(a->samples == as_two_channels(x, 2)) << a->samples.size() << " samples";
  EXPECT_TRUE(b->samples == as_two_channels(y, 1)) << b->samples.size() << " samples";
}

// A WAV streamed without a length (0xFFFFFFFF in its RIFF and "data" lengths) is read to
// its end, past the 4 GiB that such a length would allow. The file is sparse: its holes
// read as silence without being written; the last frame holds a mark.
TEST(SndfileInput, StreamedWavIsReadPastFourGibibytes) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("long.wav");
  std::string header = velk_test::make_wav({}, 2, 44100);
  for (size_t at : {size_t{4}, header.size() - 4}) {
    for (int i = 0; i < 4; ++i) header[at + static_cast<size_t>(i)] = '\xFF';
  }
  constexpr int64_t kBeyond = 2304;  // stereo frames past the first 2^32 data bytes
  const int64_t data_bytes = (int64_t{1} << 32) + kBeyond * 4;
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(header.data(), 1, header.size(), f);
    const int16_t mark[2] = {1234, -1234};
    ASSERT_EQ(fseeko(f, static_cast<off_t>(header.size() + data_bytes - 4), SEEK_SET), 0);
    std::fwrite(mark, sizeof mark[0], 2, f);
    std::fclose(f);
  }
  encoder_settings s = velk_test::default_settings();
  s.in_path = path.c_str();
  s.out_path = "out.mp3";
  input_state in;
  input_init(&in, &s);
  EXPECT_EQ(s.in_channels, 2);
  s.granules = 2;
  s.out_channels = 2;
  int total_frames = 1000;
  pcm_frame_buffer pcm;
  int64_t samples = 0;
  int16_t last_left = 0, last_right = 0;
  for (int frame = 0;; ++frame) {
    const int n = input_read_frame(&in, &s, frame, &total_frames, pcm);
    if (n == 0) break;
    samples += n;
    last_left = pcm[0][n - 1];
    last_right = pcm[1][n - 1];
  }
  input_close(&in);
  EXPECT_EQ(samples, data_bytes / 4);
  EXPECT_EQ(last_left, 1234);
  EXPECT_EQ(last_right, -1234);
  EXPECT_EQ(in.announced_samples, kUnknownSampleCount);
}

}  // namespace
