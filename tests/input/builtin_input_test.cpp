// The built-in back-end under the audio input layer, in-process: what reaches the encoder
// from every container and byte order, from files and pipes, the notices, the sample
// counts, and the fatal paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "input/audio_input.h"
#include "layer3/encoder_settings.h"
#include "tests/input/header_fixtures.h"
#include "tests/support/pipe_source.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_builder.h"

namespace {

using velk_test::pcm16;
using velk_test::scratch_dir;

// Samples per channel in one frame, set below as the frame size the reads fill, with two granules.
constexpr int kFrameSamples = 1152;

// What the encoder would be handed, frame by frame, and what the input told the settings.
struct encoder_input {
  // These fields are copied from the settings after input_init, so they hold what the open
  // decided, not what was requested.
  int kind = 0;
  int channels = 0;
  int rate_hz = 0;
  uint32_t sample_count = 0;
  // Taken from the input state, so it shows whether the sample count came from the header or was
  // estimated.
  int count_exactly = 0;
  int samples = 0;                  // per channel, the sum of the reads
  std::vector<int16_t> left, right; // whole frames, zero tail included
  std::string notices;              // standard error of the open
};

// One open as the console's options would ask for it; braced initialisers fill the fields in
// declaration order, so {"", INPUT_UNKNOWN, 1} sets swap_bytes.
struct input_request {
  std::string path;
  int kind = INPUT_UNKNOWN;  // INPUT_RAW_PCM for -r
  int swap_bytes = 0;        // -x
  int channels = 2;          // -m m gives 1
  int rate_hz = 44100;       // -s
  int reads_per_frame = 1;   // reads the encoder takes for one frame: 2 when it halves the rate
};

// Fills the settings from the request, opens the input, then reads frames until a read gives 0
// samples or 999 reads have been made, collecting every frame buffer whole.
encoder_input read_as_encoder_input(const input_request& r) {
  encoder_settings s = velk_test::default_settings();
  s.in_path = r.path.c_str();
  s.input_kind = r.kind;
  s.swap_bytes = r.swap_bytes;
  s.in_channels = r.channels;
  s.input_rate_hz = r.rate_hz;
  const auto in = std::make_unique<input_state>();
  // The capture covers only input_init, so the notices hold what the open printed and nothing from
  // the reads.
  testing::internal::CaptureStderr();
  input_init(in.get(), &s);
  encoder_input got;
  got.notices = testing::internal::GetCapturedStderr();
  got.kind = s.input_kind;
  got.channels = s.in_channels;
  got.rate_hz = s.input_rate_hz;
  got.sample_count = s.sample_count;
  got.count_exactly = in->count_exactly;
  // As the derivation would set them for an MPEG-1 rate without downmix.
  s.granules = 2;
  s.frame_size = kFrameSamples;
  s.out_channels = s.in_channels;
  // Large, so that no frame limit ends the reads early; it is passed by pointer to every read.
  int total_frames = 1 << 20;
  pcm_frame_buffer pcm;
  int frame_num = 0;
  // The cap ends the loop even if the reads never return 0.
  for (int reads = 1; reads < 1000; ++reads) {
    const int n = input_read_frame(in.get(), &s, frame_num, &total_frames, pcm);
    // The whole frame is kept, even after a short or empty read, so the zero tail after the signal
    // can be checked by expect_signal.
    got.left.insert(got.left.end(), pcm[0], pcm[0] + kFrameSamples);
    got.right.insert(got.right.end(), pcm[1], pcm[1] + kFrameSamples);
    got.samples += n;
    // The frame of the empty read is appended before the loop ends.
    if (n == 0) break;
    // The frame number advances after every reads_per_frame reads: with 2, reads 1 and 2 ask for
    // frame 0, and reads 3 and 4 ask for frame 1.
    if (reads % r.reads_per_frame == 0) ++frame_num;
  }
  input_close(in.get());
  return got;
}

// The encoder input a signal must give: its channels, then zeros to the frame's end.
void expect_signal(const encoder_input& got, const pcm16& interleaved, int channels) {
  // Sample frames per channel: 3000 stereo frames interleave into 6000 values, and 6000 / 2 gives
  // 3000.
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  // An assertion, so that a wrong count stops the test before the loop indexes the signal.
  ASSERT_EQ(got.samples, static_cast<int>(frames));
  ASSERT_GE(got.left.size(), frames);
  for (size_t i = 0; i < got.left.size(); ++i) {
    const int16_t left = i < frames ? interleaved[i * channels] : 0;
    // Past the signal both channels must be zero; in mono the right channel must be zero
    // everywhere.
    const int16_t right = i < frames && channels == 2 ? interleaved[i * 2 + 1] : 0;
    ASSERT_EQ(got.left[i], left) << "sample " << i;
    ASSERT_EQ(got.right[i], right) << "sample " << i;
  }
}

// Takes its argument by value and swaps each sample of that copy, so 0x1234 becomes 0x3412; the
// unsigned casts keep a negative sample's sign bits out of the shifts.
pcm16 byte_swapped(pcm16 samples) {
  for (auto& v : samples) v = static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint16_t>(v) << 8) | (static_cast<uint16_t>(v) >> 8)));
  return samples;
}

enum class source { file, pipe };

// One way of feeding the signal: the bytes, how they are opened, the kind the open must report,
// and its exact notice.
struct container_case {
  const char* what;
  std::string bytes;
  input_request request;
  source from;
  int kind;
  const char* notice;
};

// One signal as WAV, AIFF, raw big-endian, raw little-endian with -x and raw with -r, from
// files and from pipes: the encoder gets the same samples every time.
TEST(BuiltinInput, EveryContainerGivesTheSameEncoderInput) {
  scratch_dir dir;
  // Notices are compared whole, newline included.
  const std::string raw_notice = "Assuming raw pcm input file\n";
  const std::string swap_notice = "Assuming raw pcm input file : Forcing byte-swapping\n";
  for (int channels : {2, 1}) {
    const pcm16 signal = velk_test::music_like(3000, channels, 44100, 11);
    const std::string wav = velk_test::make_wav(signal, channels, 44100);
    const std::string aiff = velk_test::make_aiff(signal, channels, 44100);
    const std::string raw_be = velk_test::make_raw(signal, true);
    const std::string raw_le = velk_test::make_raw(signal, false);
    // Raw big-endian bytes without -x and little-endian bytes with -x must both give the signal,
    // so headerless input is read as big-endian unless swapped.
    const std::vector<container_case> cases = {
        {"WAV", wav, {}, source::file, INPUT_WAV, ""},
        {"AIFF", aiff, {}, source::file, INPUT_AIFF, ""},
        {"raw big-endian", raw_be, {}, source::file, INPUT_RAW_PCM, raw_notice.c_str()},
        {"raw little-endian with -x", raw_le, {"", INPUT_UNKNOWN, 1}, source::file, INPUT_RAW_PCM, swap_notice.c_str()},
        {"raw with -r", raw_be, {"", INPUT_RAW_PCM}, source::file, INPUT_RAW_PCM, raw_notice.c_str()},
        {"WAV from a pipe", wav, {}, source::pipe, INPUT_WAV, ""},
        {"AIFF from a pipe", aiff, {}, source::pipe, INPUT_AIFF, ""},
        {"raw from a pipe", raw_be, {}, source::pipe, INPUT_RAW_PCM, raw_notice.c_str()},
        {"raw with -r from a pipe", raw_be, {"", INPUT_RAW_PCM}, source::pipe, INPUT_RAW_PCM, raw_notice.c_str()},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << channels << " channel(s)");
      input_request request = c.request;
      // The case requests leave the channel count at its default, so it is set here for each loop.
      request.channels = channels;
      // Declared outside the branch, so the pipe stays open while the input is read.
      std::unique_ptr<pipe_input> pipe;
      if (c.from == source::pipe) {
        pipe = std::make_unique<pipe_input>(c.bytes);
        request.path = pipe->path();
      } else {
        request.path = dir.file("in");
        velk_test::write_file(request.path, c.bytes);
      }
      const encoder_input got = read_as_encoder_input(request);
      EXPECT_EQ(got.kind, c.kind);
      EXPECT_EQ(got.channels, channels);
      EXPECT_EQ(got.rate_hz, 44100);
      EXPECT_EQ(got.notices, c.notice);
      expect_signal(got, signal, channels);
    }
  }
}

// With -x a WAV or AIFF is decoded and then swapped once more, so the encoder must get the
// byte-swapped signal, with no notice.
TEST(BuiltinInput, SwapBytesSwapsWavAndAiffSamplesOnceMore) {
  scratch_dir dir;
  const pcm16 signal = velk_test::music_like(2000, 2, 44100, 12);
  for (const auto& bytes : {velk_test::make_wav(signal, 2, 44100), velk_test::make_aiff(signal, 2, 44100)}) {
    velk_test::write_file(dir.file("in"), bytes);
    // Only the path is set here; every other field keeps its default.
    input_request request{dir.file("in")};
    request.swap_bytes = 1;
    const encoder_input got = read_as_encoder_input(request);
    EXPECT_EQ(got.notices, "");
    expect_signal(got, byte_swapped(signal), 2);
  }
}

// AIFF-C with "NONE" or "sowt" data delivers the same samples as AIFF and WAV, from files
// and from pipes.
TEST(BuiltinInput, AifcPcmGivesTheSameEncoderInput) {
  using namespace header_fixtures;
  scratch_dir dir;
  const pcm16 signal = velk_test::music_like(3000, 2, 44100, 13);
  const std::string big_endian = velk_test::make_raw(signal, true);
  const std::string little_endian = velk_test::make_raw(signal, false);
  // FVER, then a COMM naming the compression type followed by one zero byte, then the samples; the
  // COMM count of 3000 matches the signal, so the count must be exact.
  auto aifc = [&](const std::string& compression, const std::string& samples) {
    return aiff(aiff_chunk("FVER", be32(0xA2805140u)) +
                    aiff_chunk("COMM", comm_body(2, 3000, 16, ext80_of(44100)) + compression + std::string(1, '\0')) +
                    ssnd_chunk(samples),
                "AIFC");
  };
  // "NONE" carries big-endian samples and "sowt" little-endian ones; both must read as the same
  // signal.
  for (const auto& bytes : {aifc("NONE", big_endian), aifc("sowt", little_endian)}) {
    for (const source from : {source::file, source::pipe}) {
      std::unique_ptr<pipe_input> pipe;
      input_request request;
      if (from == source::pipe) {
        pipe = std::make_unique<pipe_input>(bytes);
        request.path = pipe->path();
      } else {
        request.path = dir.file("in.aifc");
        velk_test::write_file(request.path, bytes);
      }
      const encoder_input got = read_as_encoder_input(request);
      // AIFF-C is reported as the AIFF kind.
      EXPECT_EQ(got.kind, INPUT_AIFF);
      EXPECT_EQ(got.notices, "");
      EXPECT_EQ(got.count_exactly, 1);
      expect_signal(got, signal, 2);
    }
  }
}

TEST(BuiltinInput, SampleCounts) {
  using namespace header_fixtures;
  scratch_dir dir;
  const std::string path = dir.file("in");
  struct count_case {
    const char* what;
    std::string bytes;
    int channels;
    uint32_t sample_count;
    int count_exactly;
    int samples_read;
    int reads_per_frame = 1;
  };
  const pcm16 stereo = velk_test::sine(3000, 2, 44100, 1000, 0.5);
  const std::string stereo_raw = velk_test::make_raw(stereo, false);
  // The data chunk declares 0xFFFFFFFF bytes, so the count can only be estimated from the file
  // size, header bytes included.
  const std::string streaming_wav =
      wav(riff_chunk("fmt ", fmt_body(2, 44100, 16)) + riff_chunk_header("data", 0xFFFFFFFFu) + stereo_raw);
  // An exact count stops the reads there: the chunk after the data is not sound.
  const std::string wav_with_trailer = wav(riff_chunk("fmt ", fmt_body(2, 44100, 16)) + riff_chunk("data", stereo_raw) +
                                           riff_chunk("LIST", std::string(4000, 'x')));
  // Raw counts come from the size: 1,000,000 bytes / 4 gives 250000 stereo frames, and 1,000,001
  // bytes / 2 gives 500000 mono ones, with the odd byte left over; neither is exact.
  const count_case cases[] = {
      {"raw stereo, 1,000,000 bytes", std::string(1000000, '\0'), 2, 250000, 0, 250000},
      {"raw mono, 1,000,001 bytes", std::string(1000001, '\0'), 1, 500000, 0, 500000},
      {"WAV: the header's count", velk_test::make_wav(stereo, 2, 44100), 2, 3000, 1, 3000},
      {"WAV with a chunk after the data", wav_with_trailer, 2, 3000, 1, 3000},
      // Resampled down, the first frame takes two reads: the count holds across them.
      {"WAV with a chunk after the data, at twice the output rate", wav_with_trailer, 2, 3000, 1, 3000, 2},
      {"streaming WAV: estimated from the size, read to the end", streaming_wav, 2,
       static_cast<uint32_t>(streaming_wav.size() / 4), 0, 3000},
      {"AIFF: the header's count", velk_test::make_aiff(stereo, 2, 44100), 2, 3000, 1, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one path and write over it in turn.
    velk_test::write_file(path, c.bytes);
    input_request request{path};
    request.channels = c.channels;
    request.reads_per_frame = c.reads_per_frame;
    const encoder_input got = read_as_encoder_input(request);
    EXPECT_EQ(got.sample_count, c.sample_count);
    EXPECT_EQ(got.count_exactly, c.count_exactly);
    EXPECT_EQ(got.samples, c.samples_read);
  }
}

// Two inputs open in one process, read frame by frame in turn, each give what they give
// alone: a WAV (little-endian data) and an AIFF (big-endian data) from a pipe.
TEST(BuiltinInput, TwoInputsReadInTurnKeepTheirOwnState) {
  scratch_dir dir;
  const pcm16 stereo = velk_test::music_like(4000, 2, 44100, 31);
  const pcm16 mono = velk_test::music_like(3000, 1, 32000, 32);
  const std::string wav = dir.file("a.wav");
  velk_test::write_file(wav, velk_test::make_wav(stereo, 2, 44100));
  const std::string aiff_bytes = velk_test::make_aiff(mono, 1, 32000);
  pipe_input pipe(aiff_bytes);
  const std::string aiff = pipe.path();

  struct open_input {
    encoder_settings settings;
    input_state in;
    std::vector<int16_t> left;
  };
  // Each input has its own settings, state and collected samples.
  const auto a = std::make_unique<open_input>();
  const auto b = std::make_unique<open_input>();
  // Both inputs are opened before either is read, so their reads interleave.
  for (open_input* o : {a.get(), b.get()}) {
    o->settings = velk_test::default_settings();
    o->settings.in_path = o == a.get() ? wav.c_str() : aiff.c_str();
    input_init(&o->in, &o->settings);
    o->settings.granules = 2;
    o->settings.out_channels = o->settings.in_channels;
  }
  pcm_frame_buffer pcm;
  // The two inputs take turns over one shared buffer, so each read has to fill it from its own
  // input's state; the checks below need five reads of each to reach the end of both signals.
  for (int frame = 0; frame < 5; ++frame) {
    for (open_input* o : {a.get(), b.get()}) {
      int total_frames = 1 << 20;
      const int n = input_read_frame(&o->in, &o->settings, frame, &total_frames, pcm);
      // Only the samples the read gave are kept, so no zero tail enters the comparison.
      o->left.insert(o->left.end(), pcm[0], pcm[0] + n);
    }
  }
  input_close(&a->in);
  input_close(&b->in);
  EXPECT_EQ(a->settings.input_rate_hz, 44100);
  EXPECT_EQ(b->settings.input_rate_hz, 32000);
  EXPECT_EQ(b->settings.in_channels, 1);
  std::vector<int16_t> stereo_left;
  // The left channel is every even index of the interleaved signal.
  for (size_t i = 0; i < stereo.size(); i += 2) stereo_left.push_back(stereo[i]);
  EXPECT_EQ(a->left, stereo_left);
  EXPECT_EQ(b->left, std::vector<int16_t>(mono.begin(), mono.end()));
}

using BuiltinInputDeathTest = testing::Test;

// Opens and reads to the end with standard error left alone, for the death tests.
void open_and_read(const std::string& path) {
  // Standard error is not captured here, so the death tests can match the message the open prints
  // before it exits.
  encoder_settings s = velk_test::default_settings();
  s.in_path = path.c_str();
  input_state in;
  input_init(&in, &s);
  s.granules = 2;
  s.out_channels = s.in_channels;
  pcm_frame_buffer pcm;
  int total_frames = 1 << 20;
  // Reads until a read gives 0 samples.
  for (int frame_num = 0; input_read_frame(&in, &s, frame_num, &total_frames, pcm) != 0;) ++frame_num;
}

// Every fatal open must exit with status 1 and print exactly one line; the ^ and $ anchors allow
// nothing else on standard error.
TEST_F(BuiltinInputDeathTest, FatalInputErrors) {
  scratch_dir dir;
  EXPECT_EXIT(open_and_read(dir.file("missing.wav")), testing::ExitedWithCode(1),
              "^Could not find \"" + dir.file("missing.wav") + "\": No such file or directory\\.\n$");
  EXPECT_EXIT(open_and_read(dir.path()), testing::ExitedWithCode(1),
              "^Could not read \"" + dir.path() + "\": it is a directory\\.\n$");
  using namespace header_fixtures;
  // The fmt chunk declares 3 channels over 6 bytes of data.
  velk_test::write_file(dir.file("3ch.wav"), wav(riff_chunk("fmt ", fmt_body(3, 44100, 16)) + riff_chunk("data", "abcdef")));
  EXPECT_EXIT(open_and_read(dir.file("3ch.wav")), testing::ExitedWithCode(1),
              "^Sound data is not mono or stereo in \"" + dir.file("3ch.wav") + "\"\\.\n$");
}

}  // namespace
