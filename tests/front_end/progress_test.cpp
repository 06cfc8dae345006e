// The progress line and the VBR bitrate histogram as they appear on standard error,
// captured in-process.
#include <gtest/gtest.h>

#include <stdio_ext.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "front_end/histogram.h"
#include "front_end/progress_display.h"
#include "front_end/status_line.h"
#include "layer3/frame_header.h"
#include "tests/support/capture_stream.h"

namespace {

using velk_test::capture_stream;

const char kHeading[] = "    Frame          |  CPU/estimated  |  time/estimated | play/CPU |   ETA\n";

frame_header header_of(int version_id, int samplerate_index) {
  frame_header h{};
  h.version_id = version_id;
  h.layer = 3;
  h.samplerate_index = samplerate_index;
  return h;
}

std::string status_output(status_state* state, int frame_number, int total_frames) {
  const frame_header h = header_of(1, 0);
  capture_stream err(stderr);
  status_print_line(state, &h, frame_number, total_frames);
  return err.finish();
}

TEST(StatusLine, FrameZeroPrintsOnlyTheHeading) {
  status_state state;
  EXPECT_EQ(status_output(&state, 0, 1000), kHeading);
}

TEST(StatusLine, FrameCountsAndPercentage) {
  struct line_case {
    int frame, total;
    const char* start;
  };
  const line_case cases[] = {
      {50, 1000, "\r    50/   999(  5%)|"},
      {999, 1000, "\r   999/   999(100%)|"},
      {3, 1, "\r     3/     0(100%)|"},
      {3, 0, "\r     3/    -1(100%)|"},
      {1, 2, "\r     1/     1(100%)|"},
      {1234567, 2147483647, "\r1234567/2147483646(  0%)|"},
  };
  const std::regex rest(R"(^[ \d]\d:\d\d:\d\d/[ \d]\d:\d\d:\d\d\|[ \d]\d:\d\d:\d\d/[ \d]\d:\d\d:\d\d\| *\d+\.\d{4}\|[ \d]\d:\d\d:\d\d $)");
  for (const line_case& c : cases) {
    status_state state;
    status_output(&state, 0, c.total);
    const std::string line = status_output(&state, c.frame, c.total);
    const std::string start = c.start;
    ASSERT_EQ(line.substr(0, start.size()), start) << c.frame << "/" << c.total;
    EXPECT_TRUE(std::regex_match(line.substr(start.size()), rest)) << line;
  }
}

TEST(StatusLine, TimesAreRoundedToWholeSeconds) {
  status_times cpu{3599.6f, 59.4f, 12.345678f, 0};
  status_times wall{0, 7322, 0, 36000};
  capture_stream err(stderr);
  status_write_line(500, 1001, cpu, wall);
  EXPECT_EQ(err.finish(), "\r   500/  1000( 50%)| 1:00:00/ 0:00:59| 0:00:00/ 2:02:02|   12.3457|10:00:00 ");
}

TEST(StatusLine, NothingMeasuredYetShowsZeros) {
  status_times cpu{0, 0, 0, 0};
  status_estimate(&cpu, 44, 50, 1000, 1152);
  EXPECT_EQ(cpu.estimated, 0.0f);
  EXPECT_EQ(cpu.speed, 0.0f);
  EXPECT_EQ(cpu.eta, 0.0f);
  capture_stream err(stderr);
  status_write_line(50, 1000, cpu, cpu);
  EXPECT_EQ(err.finish(), "\r    50/   999(  5%)| 0:00:00/ 0:00:00| 0:00:00/ 0:00:00|    0.0000| 0:00:00 ");
}

TEST(StatusLine, EstimatesExtrapolateFromTheFramesDone) {
  status_times t{10, 0, 0, 0};
  status_estimate(&t, 44, 50, 1000, 1152);
  EXPECT_FLOAT_EQ(t.estimated, 200);
  EXPECT_FLOAT_EQ(t.speed, 1000.0f * 1152 / (1000.0f * 200 * 44));
  EXPECT_FLOAT_EQ(t.eta, 190);

  status_times before_start{10, 1, 1, 1};
  status_estimate(&before_start, 22, 0, 1000, 576);
  EXPECT_EQ(before_start.estimated, 0.0f);
  EXPECT_EQ(before_start.speed, 0.0f);
  EXPECT_EQ(before_start.eta, 0.0f);

  // An unknown length gives the largest int as total: no overflow, and a huge estimate
  // still prints.
  status_times unknown{100, 0, 0, 0};
  status_estimate(&unknown, 48, 50, 2147483647, 1152);
  EXPECT_GT(unknown.speed, 0.0f);
  capture_stream err(stderr);
  status_write_line(50, 2147483647, unknown, unknown);
  EXPECT_EQ(err.finish().substr(0, 23), "\r    50/2147483646(  0%");
}

TEST(StatusLine, ProcessorTimeIsInSeconds) {
  status_state state;
  status_cpu_time(&state, 0);
  const std::clock_t start = std::clock();
  while (std::clock() - start < CLOCKS_PER_SEC / 20) {
  }
  const float seconds = status_cpu_time(&state, 1);
  EXPECT_GE(seconds, 0.05f);
  EXPECT_LT(seconds, 5.0f);
}

// The histogram changes TERM and the buffering of standard error; each test restores
// them. The bars and the encoder's counts are the test's own.
class Histogram : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* term = std::getenv("TERM")) saved_term_ = term;
  }
  void TearDown() override {
    std::fflush(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (saved_term_) {
      setenv("TERM", saved_term_->c_str(), 1);
    } else {
      unsetenv("TERM");
    }
  }

  // histogram_init with the given TERM (none when null); returns its messages and sets
  // `ready_` to its result.
  std::string init_with_term(const char* term, const frame_header& h) {
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    capture_stream err(stderr);
    ready_ = histogram_init(&bars_, counts_, 1, 14, &h);
    return err.finish();
  }

  std::string draw() {
    capture_stream err(stderr);
    histogram_draw(&bars_);
    return err.finish();
  }

  histogram_state bars_;
  int counts_[kBitrateIndexes] = {};
  bool ready_ = false;

 private:
  std::optional<std::string> saved_term_;
};

std::string bar(const char* label, int stars) {
  return std::string(label) + std::string(stars, '*') + std::string(50 - stars, ' ') + "\n";
}

constexpr const char* kMpeg1Labels[14] = {" 32:", " 40:", " 48:", " 56:", " 64:", " 80:", " 96:",
                                          "112:", "128:", "160:", "192:", "224:", "256:", "320:"};
const std::string kCursorUp15 = [] {
  std::string s;
  for (int i = 0; i < 15; ++i) s += "\x1b[A";
  return s;
}();

TEST_F(Histogram, BarsScaleToTheLargestAndTheCursorReturns) {
  const frame_header h = header_of(1, 0);
  counts_[5] = 3;  // left from before: the start clears every count
  EXPECT_EQ(init_with_term("xterm", h), "");
  ASSERT_TRUE(ready_);
  EXPECT_EQ(__fbufsize(stderr), 5120u);

  counts_[0] = 7;   // free format: never shown nor drained
  counts_[5] = 7;   // 64 kbps
  histogram_accumulate(&bars_, counts_);
  std::string expected = "\n";
  for (int i = 0; i < 14; ++i) expected += bar(kMpeg1Labels[i], i + 1 == 5 ? 7 : 0);
  EXPECT_EQ(draw(), expected + kCursorUp15);
  EXPECT_EQ(counts_[0], 7);
  EXPECT_EQ(counts_[5], 0);

  counts_[5] = 93;  // 100 frames at 64 kbps
  counts_[9] = 1;   // one at 128 kbps
  histogram_accumulate(&bars_, counts_);
  expected = "\n";
  for (int i = 0; i < 14; ++i) expected += bar(kMpeg1Labels[i], i + 1 == 5 ? 50 : i + 1 == 9 ? 1 : 0);
  const std::string drawn = draw();
  EXPECT_EQ(drawn, expected + kCursorUp15);
  EXPECT_EQ(drawn.find('\n', 1), 1u + 54u);  // each bar is 54 characters wide

  capture_stream err(stderr);
  histogram_print_average(&bars_, &h, 110);  // the divisor is the run's frame count, not the bars' sum
  EXPECT_EQ(err.finish(), std::string(14, '\n') + "\naverage: 59 kbs\n");
}

TEST_F(Histogram, LowerSampleRatesShowTheirBitrates) {
  const frame_header h = header_of(0, 0);
  EXPECT_EQ(init_with_term("xterm", h), "");
  const char* labels[14] = {"  8:", " 16:", " 24:", " 32:", " 40:", " 48:", " 56:",
                            " 64:", " 80:", " 96:", "112:", "128:", "144:", "160:"};
  std::string expected = "\n";
  for (const char* label : labels) expected += bar(label, 0);
  EXPECT_EQ(draw(), expected + kCursorUp15);
}

TEST_F(Histogram, TerminalsThatCannotRedrawSwitchItOff) {
  const frame_header h = header_of(1, 0);
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, "can't get TERM environment string.\n"},
      {"no-such-terminal", "can't find termcap entry: no-such-terminal\n"},
      {"dumb", "can't find cursor-up in termcap entry: dumb\n"},
  };
  for (const auto& [term, message] : cases) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    EXPECT_EQ(init_with_term(term, h), message) << (term ? term : "unset");
    EXPECT_FALSE(ready_) << (term ? term : "unset");
    EXPECT_NE(__fbufsize(stderr), 5120u) << (term ? term : "unset");
  }
}

// What a run shows at a progress update and at its end, as the frame driver and the flush
// call it: the line, then the bars of the frames counted since; at the end also the average
// and the line end that leaves the progress line standing.
TEST_F(Histogram, UpdatesAndTheEndDrawLineBarsAndAverage) {
  const frame_header h = header_of(1, 0);
  progress_display display;
  init_with_term("xterm", h);
  ASSERT_TRUE(ready_);
  display.histogram = bars_;
  status_state reference;
  const std::string heading = status_output(&reference, 0, 3);
  capture_stream first(stderr);
  progress_show_frame(&display, &h, 0, 3, counts_);
  EXPECT_EQ(first.finish().substr(0, heading.size() + 1), heading + "\n");

  counts_[9] = 2;
  capture_stream end(stderr);
  progress_show_end(&display, &h, 2, 3, counts_);
  const std::string shown = end.finish();
  EXPECT_EQ(shown.rfind("\r     2/     2(100%)|", 0), 0u) << shown;
  std::string bars = "\n";
  for (int i = 0; i < 14; ++i) bars += bar(kMpeg1Labels[i], i + 1 == 9 ? 2 : 0);
  const std::string tail = bars + kCursorUp15 + std::string(14, '\n') + "\naverage: 85 kbs\n\n";
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  EXPECT_EQ(counts_[9], 0);

  // Without the bars only the line and the line end.
  display.histogram_enabled = false;
  counts_[9] = 5;
  capture_stream plain(stderr);
  progress_show_end(&display, &h, 2, 3, counts_);
  const std::string line = plain.finish();
  EXPECT_EQ(line.find("average"), std::string::npos);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(counts_[9], 5);
}

// A message while the run shows its progress: the open progress line is ended first, only
// once, on a terminal below the bars when they are shown, off a terminal (where the bars'
// cursor-up moved nothing) with one line end; with only the heading shown, and after the
// end of the run, nothing is added.
TEST_F(Histogram, RoomForAMessageIsMadeUnderAnOpenProgressLine) {
  const frame_header h = header_of(1, 0);
  init_with_term("xterm", h);
  ASSERT_TRUE(ready_);
  const struct {
    bool terminal, bars;
    int frame;
    std::string room;
  } cases[] = {
      {true, true, 50, std::string(15, '\n')},
      {true, true, 0, std::string(15, '\n')},  // the bars stand under the heading
      {true, false, 50, "\n"},
      {true, false, 0, ""},  // the heading ended its line
      {false, true, 50, "\n"},
      {false, true, 0, "\n"},  // after the bars' cursor-up
      {false, false, 50, "\n"},
      {false, false, 0, ""},
  };
  for (const auto& c : cases) {
    progress_display display;
    display.histogram = bars_;
    display.histogram_enabled = c.bars;
    display.on_terminal = c.terminal;
    capture_stream shown(stderr);
    progress_show_frame(&display, &h, c.frame, 100, counts_);
    shown.finish();
    capture_stream room(stderr);
    progress_make_room(&display);
    progress_make_room(&display);
    EXPECT_EQ(room.finish(), c.room) << c.terminal << c.bars << c.frame;

    capture_stream end(stderr);
    progress_show_frame(&display, &h, c.frame + 50, 100, counts_);
    progress_show_end(&display, &h, 99, 100, counts_);
    end.finish();
    capture_stream after(stderr);
    progress_make_room(&display);
    EXPECT_EQ(after.finish(), "") << c.terminal << c.bars << c.frame;
  }
}

}  // namespace
