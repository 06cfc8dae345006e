// The progress line of a plain run: the heading at frame 0, a line every 50 frames (200 for
// MPEG-2) and the final line; nothing with -S or with input from standard input.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

const char kHeading[] = "    Frame          |  CPU/estimated  |  time/estimated | play/CPU |   ETA\n";

// Frame numbers of the status lines in a run's standard error.
std::vector<int> status_frames(const std::string& err) {
  std::vector<int> frames;
  const std::regex line("\r *([0-9]+)/ *[0-9]+\\( *[0-9]+%\\)\\|");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it) {
    frames.push_back(std::stoi((*it)[1]));
  }
  return frames;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ProgressLine, EveryFiftyFramesOrTwoHundredForMpeg2AndAtTheEnd) {
  velk_test::scratch_dir dir;
  struct case_row {
    int rate_hz, seconds;
    std::vector<int> frames;  // status lines; the last is the final line of the flush
  };
  // 3 s at 44.1 kHz: 116 frames, 0..115; 6 s at 22.05 kHz: 232 frames, 0..231.
  const case_row rows[] = {{44100, 3, {50, 100, 115}}, {22050, 6, {200, 231}}};
  for (const case_row& r : rows) {
    const std::string in = dir.file("in.wav");
    velk_test::write_file(in, velk_test::make_wav(velk_test::music_like(r.rate_hz * r.seconds, 2, r.rate_hz, 3), 2, r.rate_hz));
    const velk_test::program_result run = run_program({program_path("velk"), in, dir.file("out.mp3")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.err, kHeading), 1u) << r.rate_hz;
    EXPECT_EQ(status_frames(run.err), r.frames) << r.rate_hz;
    EXPECT_EQ(run.err.back(), '\n');
  }
}

TEST(ProgressLine, NoneWhenSilentOrReadingStandardInput) {
  velk_test::scratch_dir dir;
  const std::string wav = velk_test::make_wav(velk_test::music_like(3 * 44100, 2, 44100, 3), 2, 44100);
  const std::string in = dir.file("in.wav");
  velk_test::write_file(in, wav);
  const velk_test::program_result silent = run_program({program_path("velk"), "-S", in, dir.file("a.mp3")});
  velk_test::run_options piped;
  piped.stdin_data = wav;
  const velk_test::program_result from_stdin = run_program({program_path("velk-console"), "-", dir.file("b.mp3")}, piped);
  for (const velk_test::program_result* r : {&silent, &from_stdin}) {
    ASSERT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err.find(kHeading), std::string::npos);
    EXPECT_TRUE(status_frames(r->err).empty());
  }
  EXPECT_EQ(velk_test::read_file(dir.file("a.mp3")), velk_test::read_file(dir.file("b.mp3")));
}

}  // namespace
