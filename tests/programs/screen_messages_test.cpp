// Messages that arrive while the progress line is on a terminal, read back from the screen
// of a pseudo-terminal: a damaged MP3 re-encoded with and without the bars, and runs that
// end on a write error. Each message stands on a line of its own, whole, below the progress
// line and the bars, and the progress line goes on below it; a run that ends on an error
// leaves the cursor under its message. Off a terminal (a log) each message starts a line of
// its own too, right after the progress output it interrupted, and a run without messages
// writes what it always wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

constexpr int kBars = 14;
const char* const kLabels[kBars] = {" 32:", " 40:", " 48:", " 56:", " 64:", " 80:", " 96:",
                                    "112:", "128:", "160:", "192:", "224:", "256:", "320:"};
const char kCursorUp[] = "\x1b[A";  // xterm's
const char kHeading[] = "    Frame          |  CPU/estimated  |  time/estimated | play/CPU |   ETA";

// The status line's fields, without the carriage return in front of it.
const char kStatusFields[] =
    " *[0-9]+/ *[0-9-]+\\( *[0-9]+%\\)\\|[ 0-9-]{2}:[0-9]{2}:[0-9]{2}/[ 0-9-]{2}:[0-9]{2}:[0-9]{2}\\|"
    "[ 0-9-]{2}:[0-9]{2}:[0-9]{2}/[ 0-9-]{2}:[0-9]{2}:[0-9]{2}\\| *[0-9.-]+\\|[ 0-9-]{2}:[0-9]{2}:[0-9]{2} ";

// What a terminal shows once it has been sent `bytes`: the rows of a screen that never
// scrolls anything away, and where the cursor stands. It knows printable characters, the
// carriage return, the line end (which only moves down: the terminal itself sends each of
// the program's line ends as "\r\n") and xterm's cursor-up; anything else is a fault.
struct screen {
  std::vector<std::string> rows;
  size_t row = 0, column = 0;
  std::string fault;
};

screen replay(const std::string& bytes) {
  screen s;
  s.rows.emplace_back();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (bytes.compare(i, 3, kCursorUp) == 0) {
      if (s.row > 0) --s.row;
      i += 2;
    } else if (c == '\r') {
      s.column = 0;
    } else if (c == '\n') {
      ++s.row;
    } else if (c >= ' ' && c < 0x7F) {
      std::string& r = s.rows[s.row];
      if (r.size() <= s.column) r.resize(s.column + 1, ' ');
      r[s.column++] = static_cast<char>(c);
    } else {
      s.fault = "byte " + std::to_string(c) + " at " + std::to_string(i);
      break;
    }
    if (s.rows.size() <= s.row) s.rows.resize(s.row + 1);
  }
  return s;
}

enum row_kind { ROW_EMPTY, ROW_STATUS, ROW_BAR, ROW_AVERAGE, ROW_MESSAGE };

bool is_bar(const std::string& row, int* index) {
  for (int i = 0; i < kBars; ++i) {
    if (row.compare(0, 4, kLabels[i]) != 0) continue;
    *index = i;
    static const std::regex shape("^.{4}\\** *$");
    return row.size() == 54 && std::regex_match(row, shape);
  }
  return false;
}

row_kind kind_of(const std::string& row) {
  static const std::regex status(std::string("^") + kStatusFields + "$");
  static const std::regex average("^average: *[0-9]+ kbs$");
  int index;
  if (row.find_first_not_of(' ') == std::string::npos) return ROW_EMPTY;
  if (std::regex_match(row, status)) return ROW_STATUS;
  if (is_bar(row, &index)) return ROW_BAR;
  if (std::regex_match(row, average)) return ROW_AVERAGE;
  return ROW_MESSAGE;
}

// The standard error of a run off a terminal after the heading, without the status lines
// and the bars (with the cursor-up after them).
std::string log_without_progress(const std::string& err) {
  const size_t heading = err.find(std::string(kHeading) + "\n");
  EXPECT_NE(heading, std::string::npos);
  if (heading == std::string::npos) return {};
  std::string rest = err.substr(heading + sizeof kHeading);
  rest = std::regex_replace(rest, std::regex(std::string("\r") + kStatusFields), "");
  std::string up15;
  for (int i = 0; i < kBars + 1; ++i) up15 += "\\x1b\\[A";
  return std::regex_replace(rest, std::regex("\n(.{4}\\** *\n){14}" + up15), "");
}

// The messages of a run off a terminal, in order: its standard error after the heading,
// without the status lines, the bars and the average.
std::vector<std::string> messages_off_terminal(const std::string& err) {
  const std::string rest = log_without_progress(err);
  if (rest.empty()) return {};
  std::vector<std::string> messages;
  size_t at = 0;
  for (size_t end; (end = rest.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = rest.substr(at, end - at);
    if (!line.empty() && kind_of(line) != ROW_AVERAGE) messages.push_back(line);
  }
  EXPECT_EQ(at, rest.size()) << "a message without its line end";
  return messages;
}

// Checks the screen of a run on a terminal: the messages of the same run off the terminal,
// each on a row of its own and whole; above every group of them the progress line it
// interrupted (with the bars under it when `bars`), never overwritten; below it the
// progress line going on, or, for a run that ended on an error, the cursor at the start of
// the row under the last message with nothing below.
void check_screen(const std::string& what, const std::string& terminal_bytes, const std::string& off_terminal_err,
                  bool bars, bool ends_on_error) {
  const screen s = replay(terminal_bytes);
  ASSERT_EQ(s.fault, "") << what;
  size_t first = 0;
  while (first < s.rows.size() && s.rows[first] != kHeading) ++first;
  ASSERT_LT(first, s.rows.size()) << what << ": no heading";

  std::vector<row_kind> kinds;
  std::vector<std::string> shown;
  for (size_t r = first + 1; r < s.rows.size(); ++r) {
    kinds.push_back(kind_of(s.rows[r]));
    if (kinds.back() == ROW_MESSAGE) shown.push_back(s.rows[r]);
  }
  const std::vector<std::string> expected = messages_off_terminal(off_terminal_err);
  ASSERT_FALSE(expected.empty()) << what;
  EXPECT_EQ(shown, expected) << what;

  const auto row_text = [&](size_t k) { return s.rows[first + 1 + k]; };
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k] != ROW_MESSAGE || (k > 0 && kinds[k - 1] == ROW_MESSAGE)) continue;
    // The first message of a group: the progress line and its bars stand above it.
    if (bars) {
      ASSERT_GE(k, static_cast<size_t>(kBars + 1)) << what;
      for (int i = 0; i < kBars; ++i) {
        int index = -1;
        EXPECT_TRUE(is_bar(row_text(k - kBars + i), &index) && index == i) << what << ": " << row_text(k - kBars + i);
      }
      const row_kind line = kinds[k - kBars - 1];
      EXPECT_TRUE(line == ROW_STATUS || line == ROW_EMPTY) << what << ": " << row_text(k - kBars - 1);
    } else {
      ASSERT_GE(k, 1u) << what;
      EXPECT_EQ(kinds[k - 1], ROW_STATUS) << what << ": " << row_text(k - 1);
    }
    // Below the group the progress line goes on, unless the run ended there.
    size_t after = k;
    while (after < kinds.size() && kinds[after] == ROW_MESSAGE) ++after;
    if (!ends_on_error) {
      ASSERT_LT(after, kinds.size()) << what;
      EXPECT_EQ(kinds[after], ROW_STATUS) << what << ": " << row_text(after);
    }
  }

  // Nothing below the cursor, which stands at the start of a row.
  EXPECT_EQ(s.column, 0u) << what;
  for (size_t r = s.row; r < s.rows.size(); ++r) EXPECT_EQ(kind_of(s.rows[r]), ROW_EMPTY) << what << ": " << s.rows[r];
  if (ends_on_error) {
    ASSERT_GE(s.row, 1u) << what;
    EXPECT_EQ(s.rows[s.row - 1], expected.back()) << what;
  } else {
    ASSERT_GE(kinds.size(), 2u) << what;
    // The end of the run: the last progress line (its bars and average) under the messages.
    size_t last = kinds.size() - 1;
    while (last > 0 && kinds[last] == ROW_EMPTY) --last;
    EXPECT_EQ(kinds[last], bars ? ROW_AVERAGE : ROW_STATUS) << what;
    EXPECT_NE(row_text(bars ? last - kBars - 1 : last).find("(100%)|"), std::string::npos) << what;
  }
}

// Off a terminal every message is a line of the log of its own; the first one ends the
// progress output it interrupted (the status line's closing blank, or the bars' cursor-up)
// with one line end.
void check_off_terminal(const std::string& what, const std::string& err) {
  const std::vector<std::string> messages = messages_off_terminal(err);
  ASSERT_FALSE(messages.empty()) << what;
  for (const std::string& m : messages) EXPECT_NE(err.find("\n" + m + "\n"), std::string::npos) << what << ": " << m;
  const size_t at = err.find(messages.front() + "\n");
  ASSERT_NE(at, std::string::npos) << what;
  ASSERT_GT(at, 3u) << what;
  EXPECT_TRUE(err.compare(at - 2, 2, " \n") == 0 || err.compare(at - 4, 4, std::string(kCursorUp) + "\n") == 0)
      << what << ": " << err.substr(at - 20, 40);
}

// A run without messages off a terminal: the heading, the status lines one after the other
// on one line, and the end of the run, not a line end more.
void check_quiet_log(const std::string& what, const std::string& err, bool bars) {
  const std::string rest = log_without_progress(err);
  EXPECT_TRUE(std::regex_match(rest, std::regex(bars ? "\n{15}average: *[0-9]+ kbs\n\n" : "\n"))) << what << ": " << rest;
}

run_options on_terminal(bool terminal) {
  run_options o;
  o.env.emplace_back("TERM", "xterm");
  o.stderr_terminal = terminal;
  return o;
}

// A stream velk-console writes from a generated signal, with the offsets of its frames.
std::string encode_mp3(const scratch_dir& dir, const std::string& name, int seconds, int rate_hz,
                       const std::string& kbps, std::vector<size_t>* offsets) {
  const std::string wav = dir.file(name + ".wav");
  write_file(wav, make_wav(music_like(seconds * rate_hz, 2, rate_hz, 21), 2, rate_hz));
  const program_result made = run_program({program_path("velk-console"), "-S", "-b", kbps, wav, dir.file(name + ".mp3")});
  EXPECT_EQ(made.status, 0) << made.err;
  const std::string mp3 = read_file(dir.file(name + ".mp3"));
  const stream_walk walk = walk_stream(mp3);
  EXPECT_EQ(walk.problem, "");
  for (const frame_fields& f : walk.frames) offsets->push_back(f.offset);
  return mp3;
}

// 8 seconds of 128 kbps frames damaged after the progress line has appeared: a frame whose
// header lost its sync (skipped) and a frame whose main data is zeros (replaced by silence);
// then the input goes on as an MPEG-2 stream, which ends it.
std::string damaged_mp3(const scratch_dir& dir) {
  std::vector<size_t> at, lsf_at;
  std::string mp3 = encode_mp3(dir, "source", 8, 44100, "128", &at);
  const std::string lsf = encode_mp3(dir, "lsf", 2, 22050, "64", &lsf_at);
  if (at.size() < 300) {
    ADD_FAILURE() << "a short stream: " << at.size() << " frames";
    return mp3;
  }
  mp3[at[120] + 1] = static_cast<char>(mp3[at[120] + 1] ^ 0x80);
  std::fill(mp3.begin() + static_cast<long>(at[220] + 60), mp3.begin() + static_cast<long>(at[221] - 20), '\0');
  return mp3 + lsf;
}

TEST(ScreenMessages, DamagedMp3WarningsStandOnLinesOfTheirOwnAndTheProgressGoesOnBelow) {
  scratch_dir dir;
  const std::string in = dir.file("damaged.mp3");
  write_file(in, damaged_mp3(dir));
  const struct {
    const char* program;
    std::vector<std::string> options;
    bool bars;
  } cases[] = {
      {"velk-console", {"-V", "2"}, true},
      {"velk", {"-b", "128"}, false},
      {"velk-builtin", {"-V", "2", "--nohist"}, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.program) + " " + c.options[0] + " " + c.options[1];
    std::vector<std::string> argv = {program_path(c.program)};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(in);
    argv.push_back(dir.file("out.mp3"));
    const program_result terminal = run_program(argv, on_terminal(true));
    const std::string terminal_mp3 = read_file(dir.file("out.mp3"));
    const program_result piped = run_program(argv, on_terminal(false));
    ASSERT_EQ(terminal.status, 0) << what << terminal.err;
    ASSERT_EQ(piped.status, 0) << what << piped.err;
    EXPECT_EQ(read_file(dir.file("out.mp3")), terminal_mp3) << what;
    EXPECT_EQ(terminal.err.find("\x1b[A") != std::string::npos, c.bars) << what;
    check_screen(what, terminal.err, piped.err, c.bars, false);
    // One for each damaged region and one for the stream change, besides the decoder's own.
    EXPECT_GE(messages_off_terminal(piped.err).size(), 3u) << what;
    check_off_terminal(what, piped.err);

    argv[argv.size() - 2] = dir.file("source.mp3");
    const program_result quiet = run_program(argv, on_terminal(false));
    ASSERT_EQ(quiet.status, 0) << what << quiet.err;
    check_quiet_log(what, quiet.err, c.bars);
  }
}

TEST(ScreenMessages, AWriteErrorLeavesTheCursorBelowTheBarsAndItsMessage) {
  scratch_dir dir;
  const std::string in = dir.file("in.wav");
  write_file(in, make_wav(music_like(8 * 44100, 2, 44100, 22), 2, 44100));
  // A full device fails at the first buffer written, while the bars of frame 0 stand; a
  // file that may not grow past 40000 bytes fails after the progress line of frame 50.
  const struct {
    const char* program;
    std::vector<std::string> options;
    std::string out;
    long long limit;
    bool bars;
  } cases[] = {
      {"velk-console", {"-V", "2"}, "/dev/full", 0, true},
      {"velk-builtin", {"-V", "2"}, dir.file("limited.mp3"), 40000, true},
      {"velk", {"-b", "128"}, dir.file("limited.mp3"), 40000, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.program) + " " + c.options[1] + " " + c.out;
    std::vector<std::string> argv = {program_path(c.program)};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(in);
    argv.push_back(c.out);
    run_options terminal_options = on_terminal(true), piped_options = on_terminal(false);
    terminal_options.file_size_limit = piped_options.file_size_limit = c.limit;
    const program_result terminal = run_program(argv, terminal_options);
    const program_result piped = run_program(argv, piped_options);
    EXPECT_EQ(terminal.status, 2) << what << terminal.err;
    EXPECT_EQ(piped.status, 2) << what << piped.err;
    const std::vector<std::string> messages = messages_off_terminal(piped.err);
    ASSERT_EQ(messages.size(), 1u) << what << piped.err;
    EXPECT_EQ(messages[0].rfind("Could not write to \"" + c.out + "\": ", 0), 0u) << messages[0];
    check_screen(what, terminal.err, piped.err, c.bars, true);
    check_off_terminal(what, piped.err);
    const bool status_line_shown = std::regex_search(piped.err, std::regex(std::string("\r") + kStatusFields));
    EXPECT_EQ(status_line_shown, c.limit > 0) << what;
  }
}

}  // namespace
}  // namespace velk_test
