// The bitrate histogram of real VBR runs, checked in the bytes written to standard error: with
// a terminal that can move the cursor up, 14 bars labelled by bitrate under every progress
// line, each 54 characters wide and followed by the cursor-up sequence, the last bars showing
// the frames of the stream, then the average line; the messages of terminals it cannot use;
// nothing with --nohist, -S, input from standard input or a constant-bitrate run (also one
// that asked for VBR at 320 kbps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

constexpr int kBars = 14;
constexpr int kBarWidth = 50;
const char* const kLabels[kBars] = {" 32:", " 40:", " 48:", " 56:", " 64:", " 80:", " 96:",
                                    "112:", "128:", "160:", "192:", "224:", "256:", "320:"};
const int kKbps[kBars + 1] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// xterm's cursor-up, once per bar and once for the line end above them.
const std::string kCursorUp = [] {
  std::string s;
  for (int i = 0; i < kBars + 1; ++i) s += "\x1b[A";
  return s;
}();

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One drawing of the bars: star counts per bitrate index 1..14.
using bar_stars = std::vector<int>;

// Every drawing in `err`: a line end, 14 bars of label, stars and blanks, the cursor-up
// sequence. A bar of another shape or width ends the parse with a failure.
std::vector<bar_stars> drawings(const std::string& err) {
  std::vector<bar_stars> found;
  for (size_t at = err.find(std::string("\n") + kLabels[0]); at != std::string::npos;
       at = err.find(std::string("\n") + kLabels[0], at + 1)) {
    size_t p = at + 1;
    bar_stars stars;
    for (int i = 0; i < kBars; ++i) {
      const size_t end = err.find('\n', p);
      EXPECT_NE(end, std::string::npos);
      if (end == std::string::npos) return found;
      const std::string line = err.substr(p, end - p);
      EXPECT_EQ(line.size(), 4u + kBarWidth) << line;
      EXPECT_EQ(line.substr(0, 4), kLabels[i]);
      const size_t n = line.find_first_not_of('*', 4) == std::string::npos ? line.size() - 4 : line.find_first_not_of('*', 4) - 4;
      EXPECT_EQ(line.find_first_not_of(' ', 4 + n), std::string::npos) << line;
      stars.push_back(static_cast<int>(n));
      p = end + 1;
    }
    EXPECT_EQ(err.substr(p, kCursorUp.size()), kCursorUp);
    found.push_back(stars);
    at = p;
  }
  return found;
}

struct fixture_files {
  velk_test::scratch_dir dir;
  std::string vbr_in, out;
  fixture_files() : vbr_in(dir.file("in.wav")), out(dir.file("out.mp3")) {
    // 3 s: progress lines at frames 0, 50 and 100, and the final one.
    velk_test::write_file(vbr_in, velk_test::make_wav(velk_test::music_like(3 * 44100, 2, 44100, 13), 2, 44100));
  }
};

velk_test::run_options with_term(const char* term) {
  velk_test::run_options o;
  if (term == nullptr) {
    o.unset_env.push_back("TERM");
  } else {
    o.env.emplace_back("TERM", term);
  }
  return o;
}

TEST(HistogramRun, BarsRedrawUnderEveryProgressLineAndEndWithTheAverage) {
  fixture_files files;
  const velk_test::program_result run =
      run_program({program_path("velk"), "-V", "4", files.vbr_in, files.out}, with_term("xterm"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<bar_stars> drawn = drawings(run.err);
  ASSERT_EQ(drawn.size(), 4u);  // frames 0, 50, 100 and the end
  EXPECT_EQ(count_of(run.err, kCursorUp), 4u);
  for (int stars : drawn[0]) EXPECT_EQ(stars, 0);

  // The last bars count the stream's audio frames (the Xing frame is not one of them).
  const std::string mp3 = velk_test::read_file(files.out);
  const velk_test::stream_walk walk = velk_test::walk_stream(mp3);
  ASSERT_EQ(walk.problem, "");
  int frames_at[kBars + 1] = {};
  for (size_t k = 1; k < walk.frames.size(); ++k) ++frames_at[walk.frames[k].bitrate_index];
  int largest = kBarWidth;
  for (int count : frames_at) largest = std::max(largest, count);
  bar_stars expected;
  for (int i = 1; i <= kBars; ++i) expected.push_back((kBarWidth * frames_at[i] + largest - 1) / largest);
  EXPECT_EQ(drawn.back(), expected);

  // The average divides by the run's frame count, which the progress line shows less one.
  std::smatch last;
  const std::regex status("\r *([0-9]+)/ *([0-9]+)\\(");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), status); it != std::sregex_iterator(); ++it) last = *it;
  ASSERT_FALSE(last.empty());
  const int total_frames = std::stoi(last[2]) + 1;
  double sum = 0;
  for (int i = 1; i <= kBars; ++i) sum += static_cast<double>(frames_at[i]) * kKbps[i] / total_frames;
  char average[64];
  std::snprintf(average, sizeof average, "\naverage: %2.0f kbs\n", sum);
  const std::string ending = kCursorUp + std::string(kBars, '\n') + average + "\n";
  EXPECT_EQ(run.err.substr(run.err.size() - ending.size()), ending);
}

TEST(HistogramRun, TerminalsItCannotUseGiveOneMessageAndNoBars) {
  fixture_files files;
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, "can't get TERM environment string.\n"},
      {"no-such-terminal", "can't find termcap entry: no-such-terminal\n"},
      {"dumb", "can't find cursor-up in termcap entry: dumb\n"},
  };
  for (const auto& [term, message] : cases) {
    const char* name = term ? term : "unset";
    const velk_test::program_result run =
        run_program({program_path("velk-console"), "-V", "4", files.vbr_in, files.out}, with_term(term));
    ASSERT_EQ(run.status, 0) << name << run.err;
    EXPECT_EQ(count_of(run.err, message), 1u) << name;
    EXPECT_TRUE(drawings(run.err).empty()) << name;
    EXPECT_EQ(run.err.find("average:"), std::string::npos) << name;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << name;
    // The progress line goes on without the bars.
    EXPECT_NE(run.err.find("(100%)|"), std::string::npos) << name;
  }
}

TEST(HistogramRun, NothingWithNohistSilentStandardInputOrConstantBitrate) {
  fixture_files files;
  // -b 320 ends VBR: the run is a constant 320 kbps one.
  const std::vector<std::vector<std::string>> option_sets = {
      {"-V", "4", "--nohist"}, {"-V", "4", "-S"}, {"-b", "128"}, {"-V", "4", "-b", "320"}};
  for (const std::vector<std::string>& options : option_sets) {
    std::vector<std::string> argv = {program_path("velk")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(files.vbr_in);
    argv.push_back(files.out);
    const velk_test::program_result run = run_program(argv, with_term("xterm"));
    ASSERT_EQ(run.status, 0) << options[1] << run.err;
    EXPECT_TRUE(drawings(run.err).empty()) << options.back();
    EXPECT_EQ(run.err.find("average:"), std::string::npos) << options.back();
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << options.back();
    EXPECT_EQ(run.err.find("can't"), std::string::npos) << options.back();
  }
  // Input from standard input makes the run silent.
  velk_test::run_options piped = with_term("xterm");
  piped.stdin_data = velk_test::read_file(files.vbr_in);
  const velk_test::program_result run = run_program({program_path("velk-console"), "-V", "4", "-", files.out}, piped);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(drawings(run.err).empty());
  EXPECT_EQ(run.err.find("average:"), std::string::npos);
}

}  // namespace
