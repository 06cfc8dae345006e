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
#include "front_end/status_line.h"
#include "layer3/encoder_settings.h"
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

std::string status_output(int frame_number, int total_frames) {
  const frame_header h = header_of(1, 0);
  capture_stream err(stderr);
  status_print_line(&h, frame_number, total_frames);
  return err.finish();
}

TEST(StatusLine, FrameZeroPrintsOnlyTheHeading) {
  EXPECT_EQ(status_output(0, 1000), kHeading);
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
    status_output(0, c.total);
    const std::string line = status_output(c.frame, c.total);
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
  status_cpu_time(0);
  const std::clock_t start = std::clock();
  while (std::clock() - start < CLOCKS_PER_SEC / 20) {
  }
  const float seconds = status_cpu_time(1);
  EXPECT_GE(seconds, 0.05f);
  EXPECT_LT(seconds, 5.0f);
}

// The histogram changes TERM, the histogram switch and the buffering of standard error;
// each test starts from an enabled switch and restores the rest.
class Histogram : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* term = std::getenv("TERM")) saved_term_ = term;
    histogram_enabled = 1;
    for (int& count : bitrate_frame_counts) count = 0;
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

  // histogram_init with the given TERM (none when null); returns its messages.
  std::string init_with_term(const char* term, const frame_header& h) {
    if (term != nullptr) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    capture_stream err(stderr);
    histogram_init(1, 14, &h);
    return err.finish();
  }

  std::string draw() {
    capture_stream err(stderr);
    histogram_draw();
    return err.finish();
  }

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
  EXPECT_EQ(init_with_term("xterm", h), "");
  ASSERT_EQ(histogram_enabled, 1);
  EXPECT_EQ(__fbufsize(stderr), 5120u);

  bitrate_frame_counts[0] = 7;   // free format: never shown nor drained
  bitrate_frame_counts[5] = 7;   // 64 kbps
  histogram_accumulate();
  std::string expected = "\n";
  for (int i = 0; i < 14; ++i) expected += bar(kMpeg1Labels[i], i + 1 == 5 ? 7 : 0);
  EXPECT_EQ(draw(), expected + kCursorUp15);
  EXPECT_EQ(bitrate_frame_counts[0], 7);
  EXPECT_EQ(bitrate_frame_counts[5], 0);

  bitrate_frame_counts[5] = 93;  // 100 frames at 64 kbps
  bitrate_frame_counts[9] = 1;   // one at 128 kbps
  histogram_accumulate();
  expected = "\n";
  for (int i = 0; i < 14; ++i) expected += bar(kMpeg1Labels[i], i + 1 == 5 ? 50 : i + 1 == 9 ? 1 : 0);
  const std::string drawn = draw();
  EXPECT_EQ(drawn, expected + kCursorUp15);
  EXPECT_EQ(drawn.find('\n', 1), 1u + 54u);  // each bar is 54 characters wide

  settings.total_frames = 110;  // the divisor is the run's frame count, not the bars' sum
  capture_stream err(stderr);
  histogram_print_average(&h);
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
    histogram_enabled = 1;
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    EXPECT_EQ(init_with_term(term, h), message) << (term ? term : "unset");
    EXPECT_EQ(histogram_enabled, 0) << (term ? term : "unset");
    EXPECT_NE(__fbufsize(stderr), 5120u) << (term ? term : "unset");
  }
}

}  // namespace
