// velk-builtin and velk with -g under a private Xvfb display, driven like a user with
// xdotool: the window, its buttons, keys, menus and dialogs, the exit status and the output
// file, and reference screenshots of the start-up window, a short-block frame, the
// Documentation dialog and an MP3-input frame. Regenerate the references with
// VELK_UPDATE_REFERENCE=1 ctest --test-dir build -R analyzer_program_test
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/frame_analyzer/xvfb_harness.h"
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
// Where the pointer rests between actions: over the input PCM plot, which does not react to
// it, and beside every dialog, so that keys reach the main window.
constexpr int kRestX = 495, kRestY = 100;
// Centres of the buttons in the bottom row.
struct point {
  int x, y;
};
constexpr point kMinus1{28, 582}, kPlus1{85, 582}, kPlus10{153, 582}, kPlus100{225, 582}, kFinish{300, 582};
constexpr double kTimeout = 30.0;

class AnalyzerProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = std::make_unique<xvfb_display>(); }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    if (!encoder_is_built(dir_.path())) GTEST_SKIP() << "the encoder is not built yet";
  }

  const xvfb_display& display() const { return *display_; }

  void start(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv{program_path(program), "-g"};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = std::make_unique<gui_program>(display(), argv, dir_.path());
    rest_pointer();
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
  // The window matches the reference; after the first click only above the buttons.
  bool shows(const std::string& reference, const rect& area = kMainWindow) {
    return wait_for_reference(display(), area, reference, dir_.file(reference + ".actual.png"), kTimeout,
                              clicked_ ? &kAboveButtons : nullptr);
  }
  bool changes_from(const std::string& reference) {
    return wait_for_change_from(display(), kMainWindow, reference, dir_.file("changed.png"), kTimeout,
                                &kAboveButtons);
  }
  int quit_status() {
    keys({"ctrl+q"});
    return program_->wait_exit(kTimeout);
  }
  void expect_clean_stderr() {
    const std::string err = program_->err();
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(err.find("syncing problem"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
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

pcm16 music(int seconds_tenths) { return music_like(4410 * seconds_tenths, 2, 44100, 7); }

TEST_F(AnalyzerProgram, StartsOnFrameZeroAndQuitsEarlyWithStatusTwoAndAnEmptyOutput) {
  const std::string name(90, 'n');
  const std::string input = write_wav(name + ".wav", music(20), 2);
  const std::string output = dir_.file("out.mp3");
  start("velk-builtin", {input, output});
  ASSERT_GE(dir_.path().size() + 1 + name.size(), 70u);
  const std::string title_regex = "^Scop: " + (dir_.path() + "/" + name).substr(0, 70) + "$";
  EXPECT_NE(wait_for_window(display(), title_regex, kTimeout), "") << title_regex;
  EXPECT_TRUE(shows("startup"));
  EXPECT_EQ(quit_status(), 2);
  EXPECT_EQ(read_file(output), "");
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, VelkShowsTheSameStartUpWindow) {
  start("velk", {write_wav("in.wav", music(20), 2), dir_.file("out.mp3")});
  EXPECT_TRUE(shows("startup"));
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, StepButtonsMoveTheShownFrameForwardAndBack) {
  start("velk-builtin", {write_wav("in.wav", music(20), 2), dir_.file("out.mp3")});
  ASSERT_TRUE(shows("startup"));
  click(kMinus1);  // nothing before frame 0
  EXPECT_TRUE(shows("startup"));
  click(kPlus1);
  EXPECT_TRUE(changes_from("startup"));
  click(kMinus1);
  EXPECT_TRUE(shows("startup"));
  click(kPlus10);
  EXPECT_TRUE(changes_from("startup"));
  for (int i = 0; i < 10; ++i) click(kMinus1);  // only six of them step back
  EXPECT_TRUE(changes_from("startup"));
  click(kPlus100);
  EXPECT_TRUE(changes_from("startup"));
  EXPECT_EQ(quit_status(), 0);  // +100 went past the end of two seconds of input
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, ReachingTheEndLetsTheRunFinishWithTheTag) {
  const std::string output = dir_.file("out.mp3");
  start("velk-builtin", {"--tt", "Analyzed", write_wav("in.wav", music(3), 2), output});
  ASSERT_TRUE(changes_from("startup"));
  click(kPlus100);
  click(kFinish);
  EXPECT_EQ(program_->wait_exit(kTimeout), 0);
  const std::string bytes = read_file(output);
  ASSERT_GE(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(bytes.size() - 128, 11), "TAGAnalyzed");
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, KeysAndMenusChangeTheShortBlockPlots) {
  std::vector<int> onsets;
  const std::string input = write_wav("clicks.wav", castanets(44100, 2, 44100, 3, &onsets), 2);
  start("velk-builtin", {input, dir_.file("out.mp3")});
  ASSERT_TRUE(changes_from("startup"));
  click(kPlus10);
  ASSERT_TRUE(shows("short_block"));
  keys({"2"});
  EXPECT_TRUE(changes_from("short_block"));
  keys({"0"});
  EXPECT_TRUE(shows("short_block"));
  keys({"alt+c", "m"});  // Channel/show Mid
  EXPECT_TRUE(changes_from("short_block"));
  keys({"alt+c", "l"});  // Channel/show Left
  EXPECT_TRUE(shows("short_block"));
  keys({"alt+m", "t"});  // MDCT/Toggle SFB lines
  EXPECT_TRUE(changes_from("short_block"));
  keys({"alt+m", "t"});
  EXPECT_TRUE(shows("short_block"));
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, HelpAndStatsOpenTheirDialogs) {
  start("velk-builtin", {write_wav("in.wav", music(20), 2), dir_.file("out.mp3")});
  ASSERT_TRUE(shows("startup"));
  // Dialogs open at the top-left corner over the main window. Spectrum and Stats share
  // their mnemonic letter, so the Stats menu is opened by a click while nothing covers it.
  xdotool(display(), {"mousemove", "343", "13", "click", "1", "sleep", "0.3", "key", "Down", "Return"});
  rest_pointer();
  ASSERT_NE(wait_for_window(display(), "^Statistics$", kTimeout), "");
  xdotool(display(), {"mousemove", "182", "273", "click", "1"});  // its "close" button
  EXPECT_TRUE(wait_for_no_window(display(), "^Statistics$", kTimeout));
  rest_pointer();
  keys({"alt+h", "d"});
  ASSERT_NE(wait_for_window(display(), "^Documentation$", kTimeout), "");
  EXPECT_TRUE(shows("documentation", rect{0, 0, 466, 522}));
  keys({"alt+h", "a"});
  EXPECT_NE(wait_for_window(display(), "^About$", kTimeout), "");
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

TEST_F(AnalyzerProgram, Mp3InputShowsTheDecodersFrames) {
  const std::string wav = write_wav("in.wav", music(20), 2);
  const std::string mp3 = dir_.file("in.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", wav, mp3}).status, 0);
  start("velk-builtin", {mp3, dir_.file("out.mp3")});
  EXPECT_TRUE(shows("mp3_input"));
  EXPECT_EQ(quit_status(), 2);
  expect_clean_stderr();
}

}  // namespace
}  // namespace velk_test
