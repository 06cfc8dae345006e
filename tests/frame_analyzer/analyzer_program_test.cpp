// velk-builtin and velk with -g under a private Xvfb display, driven like a user with
// xdotool: the window, its buttons, keys, menus and dialogs, the exit status and the output
// file, and reference pictures of the start-up window, a short-block frame, the
// Documentation dialog, an MP3-input frame and the silence damaged MP3 input put in place of
// a frame. Take the references again with
// VELK_UPDATE_REFERENCE=1 ctest --test-dir build -R AnalyzerProgram
// and look at every picture before committing it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/frame_analyzer/xvfb_harness.h"
#include "tests/support/fifo_output.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/mp3_warnings.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

// The main window opens at the top-left corner of the screen (there is no window manager)
// at its natural size with the toolkit's default theme and fonts.
constexpr rect kMainWindow{0, 0, 504, 597};
// Everything above the button row: a clicked button keeps the keyboard focus and shows it,
// so comparisons after a click leave the buttons out.
constexpr rect kAboveButtons{0, 0, 504, 567};
// The header line, drawn in red once the start-up advance has ended.
constexpr rect kHeaderLine{0, 27, 504, 18};
// The MDCT plots of the two granules, whose lines are grey bars.
constexpr rect kMdctPlots[2] = {{2, 247, 248, 95}, {254, 247, 248, 95}};
// The Documentation dialog, opened over the main window's corner.
constexpr rect kDocumentation{0, 0, 466, 522};
// Where the pointer rests between actions: over the input PCM plot, which does not react to
// it, and beside every dialog, so that keys reach the main window.
constexpr int kRestX = 495, kRestY = 100;
struct point {
  int x, y;
};
// Centres of the buttons in the bottom row.
// Centres of two menu titles in the menu bar.
constexpr int kSpectrumMenu = 222, kStatsMenu = 343;
constexpr point kMinus1{28, 582}, kPlus1{85, 582}, kPlus10{153, 582}, kPlus100{225, 582}, kFinish{300, 582};
// Generous, for the sanitizer build on a busy machine; a passing test never waits this long.
constexpr double kTimeout = 30.0;
// A drawing has ended once the window has held still this long: while an advance runs, the
// progress row changes at every frame.
constexpr double kStillSeconds = 0.3;

class AnalyzerProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = std::make_unique<xvfb_display>(); }
  static void TearDownTestSuite() { display_.reset(); }

  const xvfb_display& display() const { return *display_; }

  // Starts the program on the display and waits until its start-up advance has been drawn.
  void start(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv{program_path(program), "-g"};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = std::make_unique<gui_program>(display(), argv, dir_.path());
    rest_pointer();
    ASSERT_NE(wait_for_window(display(), "^Scop: ", kTimeout), "") << program_->err();
    const picture drawn = wait_until([&](const picture& p) { return red_pixels(p, kHeaderLine) > 0; });
    ASSERT_FALSE(drawn.rgb.empty()) << "no header line drawn\n" << program_->err();
    ASSERT_FALSE(still().rgb.empty());
  }
  void rest_pointer() { xdotool(display(), {"mousemove", std::to_string(kRestX), std::to_string(kRestY)}); }
  void click(point p) {
    clicked_ = true;
    xdotool(display(), {"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"});
    rest_pointer();
  }
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"key", "--delay", "60"};
    args.insert(args.end(), names.begin(), names.end());
    xdotool(display(), args);
  }
  // Opens a menu of the menu bar with the pointer and picks its item number `item` (from 1)
  // with the arrow keys: a letter would go to the menu bar, where S is taken twice.
  void menu(int title_x, int item) {
    changed_by([&] { xdotool(display(), {"mousemove", std::to_string(title_x), "13", "click", "1"}); });
    std::vector<std::string> names(static_cast<size_t>(item), "Down");
    names.push_back("Return");
    keys(names);
    rest_pointer();
  }
  template <typename Condition>
  picture wait_until(Condition condition) {
    for (int i = 0; i < static_cast<int>(kTimeout / 0.025); ++i) {
      picture p = grab(display(), kMainWindow);
      if (condition(p)) return p;
      usleep(25000);
    }
    return picture{};
  }
  picture now() const { return grab(display(), kMainWindow); }
  picture still() const { return wait_for_still(display(), kMainWindow, kStillSeconds, kTimeout); }
  // The part that comparisons look at: after the first click, everything above the buttons.
  const rect* compared() const { return clicked_ ? &kAboveButtons : nullptr; }

  // An action that must change the picture; returns the picture once it is drawn.
  template <typename Action>
  picture changed_by(Action action) {
    const picture before = now();
    action();
    if (wait_for_change(display(), kMainWindow, before, &kAboveButtons, kTimeout).rgb.empty()) return picture{};
    return still();
  }
  picture step(point button) {
    return changed_by([&] { click(button); });
  }
  // An action that must leave the picture as it was.
  template <typename Action>
  bool unchanged_by(Action action) {
    const picture before = now();
    action();
    return difference(still(), before, &kAboveButtons) == 0;
  }
  bool shows(const picture& expected) const {
    return wait_for_picture(display(), kMainWindow, expected, &kAboveButtons, kTimeout);
  }
  bool shows(const std::string& reference, const rect& area = kMainWindow) const {
    return wait_for_reference(display(), area, reference, kTimeout, clicked_ ? &kAboveButtons : nullptr);
  }

  int quit_status() {
    keys({"ctrl+q"});
    return program_->wait_exit(kTimeout);
  }
  void expect_clean_stderr() {
    const std::string err = program_->err();
    for (const char* bad : {"CRITICAL", "WARNING", "syncing problem", "READ_AHEAD", "Sanitizer", "runtime error:"}) {
      EXPECT_EQ(err.find(bad), std::string::npos) << err;
    }
  }

  std::string write_wav(const std::string& name, const pcm16& samples, int channels) {
    const std::string path = dir_.file(name);
    write_file(path, make_wav(samples, channels, 44100));
    return path;
  }

  static std::unique_ptr<xvfb_display> display_;
  scratch_dir dir_;
  std::unique_ptr<gui_program> program_;
  bool clicked_ = false;
};

std::unique_ptr<xvfb_display> AnalyzerProgram::display_;

pcm16 music(int tenths_of_seconds) { return music_like(4410 * tenths_of_seconds, 2, 44100, 7); }

TEST_F(AnalyzerProgram, StartsOnFrameZeroAndQuitsEarlyWithStatusTwoAndAnEmptyOutput) {
  const std::string name(90, 'n');
  const std::string input = write_wav(name + ".wav", music(20), 2);
  const std::string output = dir_.file("out.mp3");
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {input, output}));
  ASSERT_GE(dir_.path().size() + 1 + name.size(), 70u);
  const std::string title_regex = "^Scop: " + (dir_.path() + "/" + name).substr(0, 70) + "$";
  EXPECT_NE(wait_for_window(display(), title_regex, kTimeout), "") << title_regex;
  EXPECT_TRUE(shows("startup"));
  EXPECT_EQ(quit_status(), 2);
  EXPECT_EQ(read_file(output), "");
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, VelkShowsTheSameStartUpWindow) {
  ASSERT_NO_FATAL_FAILURE(start("velk", {write_wav("in.wav", music(20), 2), dir_.file("out.mp3")}));
  EXPECT_TRUE(shows("startup"));
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, StepButtonsMoveTheShownFrameForwardAndBack) {
  const std::string output = dir_.file("out.mp3");
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {"--tt", "Stepped", write_wav("in.wav", music(20), 2), output}));
  ASSERT_TRUE(shows("startup"));
  const picture frame0 = now();
  EXPECT_TRUE(unchanged_by([&] { click(kMinus1); }));  // nothing before frame 0
  const picture frame1 = step(kPlus1);
  ASSERT_FALSE(frame1.rgb.empty());
  EXPECT_FALSE(step(kMinus1).rgb.empty());
  EXPECT_TRUE(shows(frame0));
  ASSERT_FALSE(step(kPlus10).rgb.empty());
  for (int back = 1; back <= 6; ++back) EXPECT_FALSE(step(kMinus1).rgb.empty()) << back;
  for (int more = 0; more < 3; ++more) EXPECT_TRUE(unchanged_by([&] { click(kMinus1); }));  // six back at most
  const picture frame4 = now();
  EXPECT_FALSE(step(kPlus1).rgb.empty());
  EXPECT_FALSE(step(kMinus1).rgb.empty());
  EXPECT_TRUE(shows(frame4));
  // +100 runs past the end of two seconds of input and stops on the last frame; leaving
  // then goes on to the flush and the tag.
  EXPECT_FALSE(step(kPlus100).rgb.empty());
  EXPECT_EQ(quit_status(), 0);
  const std::string bytes = read_file(output);
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(bytes.size() - 128, 10), "TAGStepped");
  expect_clean_stderr();
}

// A named pipe as the output takes the same bytes, the tag written behind the flush.
TEST_F(AnalyzerProgram, FinishAfterTheEndIsShownLetsTheRunEndWithTheTag) {
  const std::string input = write_wav("in.wav", music(3), 2);
  std::string file_bytes;
  for (const bool to_fifo : {false, true}) {
    SCOPED_TRACE(to_fifo ? "named pipe" : "file");
    const std::string output = dir_.file(to_fifo ? "fifo" : "out.mp3");
    std::unique_ptr<fifo_output> fifo;
    if (to_fifo) fifo = std::make_unique<fifo_output>(output);
    ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {"--tt", "Analyzed", input, output}));
    EXPECT_FALSE(step(kPlus100).rgb.empty());
    click(kFinish);
    EXPECT_EQ(program_->wait_exit(kTimeout), 0);
    const std::string bytes = to_fifo ? fifo->finish() : read_file(output);
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 11), "TAGAnalyzed");
    if (to_fifo) {
      EXPECT_EQ(bytes, file_bytes);
    }
    file_bytes = bytes;
    expect_clean_stderr();
  }
}

// "finish mp3" leaves at the first frame made after the input ran out, while the display is
// still READ_AHEAD frames behind it: the run counts as ended early.
TEST_F(AnalyzerProgram, FinishBeforeTheEndIsShownEndsWithStatusTwo) {
  const std::string output = dir_.file("out.mp3");
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {"--tt", "Analyzed", write_wav("in.wav", music(10), 2), output}));
  click(kFinish);
  EXPECT_EQ(program_->wait_exit(kTimeout), 2);
  EXPECT_EQ(read_file(output), "");
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, KeysAndMenusChangeTheShortBlockPlots) {
  std::vector<int> onsets;
  const std::string input = write_wav("clicks.wav", castanets(44100, 2, 44100, 3, &onsets), 2);
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {input, dir_.file("out.mp3")}));
  for (int frame = 1; frame <= 5; ++frame) ASSERT_FALSE(step(kPlus1).rgb.empty()) << frame;
  ASSERT_TRUE(shows("short_block"));  // both granules of frame 5 are short
  // Each change is undone by the action after it, which must bring the picture back.
  struct view_change {
    const char* what;
    std::function<void()> change, undo;
  };
  const std::vector<view_change> changes = {
      {"key 2 (short window 1 only), key 0", [&] { keys({"2"}); }, [&] { keys({"0"}); }},
      {"key 3 (short window 2 only), key 0", [&] { keys({"3"}); }, [&] { keys({"0"}); }},
      {"Channel/show Mid, show Left", [&] { keys({"alt+c", "m"}); }, [&] { keys({"alt+c", "l"}); }},
      {"Channel/show Side, show Left", [&] { keys({"alt+c", "s"}); }, [&] { keys({"alt+c", "l"}); }},
      {"MDCT/Toggle SFB lines twice", [&] { keys({"alt+m", "t"}); }, [&] { keys({"alt+m", "t"}); }},
      {"MDCT/Compressed, Original", [&] { keys({"alt+m", "c"}); }, [&] { keys({"alt+m", "o"}); }},
      // Spectrum shares its mnemonic with Stats, so its menu is opened with the pointer.
      {"Spectrum/Wave number, Scalefactor bands", [&] { menu(kSpectrumMenu, 2); }, [&] { menu(kSpectrumMenu, 1); }},
  };
  for (const view_change& c : changes) {
    EXPECT_FALSE(changed_by(c.change).rgb.empty()) << c.what;
    c.undo();
    EXPECT_TRUE(shows("short_block")) << c.what;
  }
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, HelpAndStatsOpenTheirDialogs) {
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {write_wav("in.wav", music(20), 2), dir_.file("out.mp3")}));
  // Dialogs open at the top-left corner over the main window. Spectrum and Stats share
  // their mnemonic letter, so the Stats menu is opened with the pointer.
  menu(kStatsMenu, 1);
  ASSERT_NE(wait_for_window(display(), "^Statistics$", kTimeout), "");
  xdotool(display(), {"mousemove", "182", "273", "click", "1"});  // its "close" button
  EXPECT_TRUE(wait_for_no_window(display(), "^Statistics$", kTimeout));
  rest_pointer();
  keys({"alt+h", "d"});
  ASSERT_NE(wait_for_window(display(), "^Documentation$", kTimeout), "");
  EXPECT_TRUE(shows("documentation", kDocumentation));
  keys({"alt+h", "a"});
  EXPECT_NE(wait_for_window(display(), "^About$", kTimeout), "");
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

// A resize gives every plot area a new, white pixmap: the shown frame is drawn into all of
// them again, as a redraw of the same frame at the new size draws it (key 0, all short
// windows, asks for one), and back at the old size the window is the start-up picture again.
TEST_F(AnalyzerProgram, ResizingTheWindowRedrawsTheShownFrame) {
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {write_wav("in.wav", music(20), 2), dir_.file("out.mp3")}));
  ASSERT_TRUE(shows("startup"));
  const std::string window = wait_for_window(display(), "^Scop: ", kTimeout);
  constexpr rect kLarger{0, 0, 720, 740};
  const picture before = grab(display(), kLarger);
  xdotool(display(), {"windowsize", window, std::to_string(kLarger.width), std::to_string(kLarger.height)});
  ASSERT_FALSE(wait_for_change(display(), kLarger, before, nullptr, kTimeout).rgb.empty());
  const picture resized = wait_for_still(display(), kLarger, kStillSeconds, kTimeout);
  ASSERT_FALSE(resized.rgb.empty());
  keys({"0"});
  const picture redrawn = wait_for_still(display(), kLarger, kStillSeconds, kTimeout);
  EXPECT_EQ(difference(resized, redrawn), 0);
  if (difference(resized, redrawn) != 0) save_png(resized, failure_path("resized"));
  xdotool(display(), {"windowsize", window, std::to_string(kMainWindow.width), std::to_string(kMainWindow.height)});
  EXPECT_TRUE(shows("startup"));
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, Mp3InputShowsTheDecodersFrames) {
  const std::string wav = write_wav("in.wav", music(20), 2);
  const std::string mp3 = dir_.file("in.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", "-b", "128", wav, mp3}).status, 0);
  ASSERT_NO_FATAL_FAILURE(start("velk-builtin", {mp3, dir_.file("out.mp3")}));
  ASSERT_FALSE(step(kPlus10).rgb.empty());
  EXPECT_TRUE(shows("mp3_input"));
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

// The pixels of the lines the granules' MDCT plots show.
long mdct_bars(const picture& p) {
  return pixels_of_colour(p, kMdctPlots[0], 100, 100, 100) + pixels_of_colour(p, kMdctPlots[1], 100, 100, 100);
}

// Damaged MP3 input: a frame lost with its side information, and the frame behind it whose
// main data began in the lost one, are shown as the silence put in their place: the header
// line says so at the byte offset the warning names, with no bits, and the plots show no lines
// and no scalefactors instead of the frame before's (the reference picture shows it all).
TEST_F(AnalyzerProgram, Mp3InputSilenceInPlaceOfDamageIsShownAsSuch) {
  const std::string wav = write_wav("in.wav", music(20), 2);
  const std::string clean = dir_.file("clean.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", "-b", "128", wav, clean}).status, 0);
  std::string bytes = read_file(clean);
  const stream_walk walk = walk_stream(bytes);
  ASSERT_EQ(walk.problem, "");
  const size_t k = frame_whose_loss_costs_the_next(walk, 12);
  ASSERT_LT(k + 3, walk.frames.size());
  const frame_fields& lost = walk.frames[k];
  std::fill(bytes.begin() + static_cast<long>(lost.offset),
            bytes.begin() + static_cast<long>(lost.offset + 4 + static_cast<size_t>(lost.side_info_bytes)), '\0');
  const std::string mp3 = dir_.file("damaged.mp3");
  write_file(mp3, bytes);

  for (const char* program : {"velk-builtin", "velk"}) {
    SCOPED_TRACE(program);
    ASSERT_NO_FATAL_FAILURE(start(program, {mp3, dir_.file("out.mp3")}));
    ASSERT_FALSE(step(kPlus10).rgb.empty());
    picture before;
    for (size_t frame = 11; frame < k; ++frame) before = step(kPlus1);
    ASSERT_GT(mdct_bars(before), 0) << "frame " << k - 1;
    const picture silenced = step(kPlus1);
    EXPECT_TRUE(shows("mp3_silenced"));
    EXPECT_GT(difference(before, silenced, &kHeaderLine), 0);
    EXPECT_EQ(mdct_bars(silenced), 0);
    const picture reservoir_lost = step(kPlus1);
    // The same words and offset, no bits, but its own main_data_begin, which its side
    // information still says.
    EXPECT_GT(difference(reservoir_lost, silenced, &kHeaderLine), 0) << "its own main_data_begin";
    EXPECT_EQ(mdct_bars(reservoir_lost), 0);
    const picture decoded = step(kPlus1);
    EXPECT_GT(difference(decoded, silenced, &kHeaderLine), 0);
    EXPECT_GT(mdct_bars(decoded), 0);
    EXPECT_EQ(quit_status(), 2);
    const std::string warning = skip_warning(lost.length, {static_cast<long long>(lost.offset), static_cast<long long>(k)}, 2);
    EXPECT_NE(program_->err().find(warning), std::string::npos) << program_->err();
    expect_clean_stderr();
  }
}

}  // namespace
}  // namespace velk_test
