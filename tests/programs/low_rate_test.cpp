// Input rates far below the output rate: one read of the input becomes tens or hundreds of
// frames, and the resampler holds back samples that the flush turns into frames. Every
// program must write them all through its output buffer without running past it (the
// sanitizer build runs these programs instrumented) and end with a clean stream as long as
// the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/e2e_support.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::pcm16;

struct low_rate_case {
  const char* program;
  bool raw;  // headerless big-endian samples given with -r -s; otherwise a WAV of the rate
  int rate_hz;
  int channels;
  int samples;  // per channel
  std::vector<std::string> options;
  // The stream expected: output rate, header fields, and whether the bitrate varies.
  int out_rate_hz, version_id, samplerate_index, bitrate_index, mode, crc;
  bool vbr;  // bitrate_index is then unused
};

std::string rate_khz(int rate_hz) { return std::to_string(rate_hz / 1000.0); }

// The silent frames of the flush may go on to the end of a chunk of silent input, but stop
// this many frames after the input is covered.
constexpr int kFlushSpareFrames = 6;

TEST(LowInputRates, EveryRatioEndsWithACleanStreamAsLongAsTheInput) {
  const low_rate_case cases[] = {
      // A WAV header with 100 Hz: 160 output samples per input sample.
      {"velk", false, 100, 1, 200, {}, 16000, 0, 2, 8, 3, 0, false},
      {"velk-console", false, 100, 1, 200, {}, 16000, 0, 2, 8, 3, 0, false},
      {"velk-builtin", false, 100, 1, 200, {}, 16000, 0, 2, 8, 3, 0, false},
      {"velk-console", true, 100, 2, 1000, {}, 16000, 0, 2, 8, 0, 0, false},
      // 24 frames of 960 bytes from each read of 1152 samples.
      {"velk-console", true, 2000, 2, 1000, {"--resample", "48", "-b", "320"}, 48000, 1, 1, 14, 0, 0, false},
      // 1 Hz, the lowest rate taken: one input sample is 16000 output samples.
      {"velk-builtin", true, 1, 2, 20, {}, 16000, 0, 2, 8, 0, 0, false},
      // Small frames with CRC: a full reservoir reaches back over many frames.
      {"velk-console", true, 100, 2, 1000, {"--resample", "16", "-b", "8", "-p"}, 16000, 0, 2, 1, 0, 1, false},
      {"velk", false, 1000, 2, 800, {"--resample", "48", "-V", "2"}, 48000, 1, 1, 0, 0, 0, true},
      {"velk-builtin", false, 100, 1, 300, {"-V", "5"}, 16000, 0, 2, 0, 3, 0, true},
  };
  for (const low_rate_case& c : cases) {
    std::string what = std::string(c.program) + " at " + std::to_string(c.rate_hz) + " Hz";
    for (const std::string& o : c.options) what += " " + o;
    // A tone at a tenth of the input rate, well inside the band at both rates.
    const pcm16 pcm = velk_test::sine(c.samples, c.channels, c.rate_hz, c.rate_hz / 10.0, 0.5);
    velk_test::scratch_dir dir;
    const std::string in = dir.file(c.raw ? "in.pcm" : "in.wav"), out = dir.file("out.mp3");
    velk_test::write_file(in, c.raw ? velk_test::make_raw(pcm, true) : velk_test::make_wav(pcm, c.channels, c.rate_hz));
    std::vector<std::string> argv = {velk_test::program_path(c.program), "-S"};
    if (c.raw) argv.insert(argv.end(), {"-r", "-s", rate_khz(c.rate_hz), "-m", c.channels == 1 ? "m" : "s"});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {in, out});
    const velk_test::program_result run = velk_test::run_program(argv);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;

    const std::string mp3 = velk_test::read_file(out);
    const velk_test::mad_result decoded = velk_test::mad_decode(mp3);
    const velk_test::stream_walk walk = velk_test::walk_stream(mp3);
    EXPECT_TRUE(decoded.errors.empty()) << what << ": " << decoded.errors.front();
    ASSERT_FALSE(walk.frames.empty()) << what;
    const velk_test::frame_fields& first = walk.frames.front();
    const size_t xing_at = first.offset + 4 + (first.protection ? 2 : 0) + first.side_info_bytes;
    const int xing_frames = c.vbr && mp3.compare(xing_at, 4, "Xing") == 0 ? 1 : 0;
    const std::string rules =
        c.vbr ? e2e::check_vbr_stream(mp3, walk, xing_frames, c.version_id, c.samplerate_index, c.mode, c.channels, c.crc)
              : e2e::check_cbr_stream(mp3, walk, c.version_id, c.samplerate_index, c.bitrate_index, c.mode, c.channels,
                                      c.crc, 2);
    EXPECT_EQ(rules, "") << what;

    const int frame_samples = c.version_id == 1 ? 1152 : 576;
    const int out_samples = static_cast<int>(static_cast<long long>(c.samples) * c.out_rate_hz / c.rate_hz);
    const int audio_frames = static_cast<int>(walk.frames.size()) - xing_frames;
    EXPECT_GE(audio_frames, e2e::expected_frames(out_samples, frame_samples)) << what;
    EXPECT_LE(audio_frames, e2e::expected_frames(out_samples, frame_samples) + kFlushSpareFrames) << what;
    ASSERT_EQ(decoded.sample_rate, c.out_rate_hz) << what;

    // The tone comes back at its level over the middle half of the input.
    const std::vector<double> x = velk_test::channel(pcm, c.channels, 0);
    const double in_db = velk_test::rms_dbfs(x);
    const int from = out_samples / 4 + e2e::kStreamDelay, to = out_samples * 3 / 4 + e2e::kStreamDelay;
    ASSERT_GE(static_cast<int>(decoded.pcm[0].size()), to) << what;
    const std::vector<double> middle(decoded.pcm[0].begin() + from, decoded.pcm[0].begin() + to);
    EXPECT_NEAR(velk_test::rms_dbfs(middle), in_db, 1.5) << what;
  }
}

}  // namespace
