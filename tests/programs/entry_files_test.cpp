// The run never destroys a user's file: the input is opened and the settings are checked
// before the output is created, and an output that is the input itself is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front_end/messages.h"
#include "tests/support/capture_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

// The output path is filled with known text first, so a run that truncated or replaced it would
// show up as changed content even though it stopped with status 1.
TEST(EntryFiles, MissingInputLeavesNoOutputBehind) {
  velk_test::scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  velk_test::write_file(out, "precious");
  const auto r = run_program({program_path("velk"), dir.file("missing.wav"), out});
  EXPECT_EQ(r.status, 1);
  // Only checks that the open error appears somewhere in the error text, so other lines printed
  // around it do not affect the test.
  EXPECT_NE(r.err.find("Could not open sound file \"" + dir.file("missing.wav") + "\": No such file or directory.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(velk_test::read_file(out), "precious");
}

// Both the input path itself and a symlink to it must be refused, so the program has to recognise
// the same file under another name, not just compare the two strings.
TEST(EntryFiles, OutputThatIsTheInputIsRefused) {
  velk_test::scratch_dir dir;
  const std::string wav = dir.file("song.wav");
  // 4410 frames at 44100 Hz: a tenth of a second of a stereo 440 Hz sine at amplitude 0.3.
  const std::string original = velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440, 0.3), 2, 44100);
  velk_test::write_file(wav, original);
  std::filesystem::create_symlink(wav, dir.file("alias.wav"));
  for (const std::string& out : {wav, dir.file("alias.wav")}) {
    const auto r = run_program({program_path("velk"), wav, out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    // Checked after each attempt, so damage done by the first run cannot be hidden by the second.
    EXPECT_EQ(velk_test::read_file(wav), original);
  }
}

TEST(EntryFiles, OutputThatCannotBeCreated) {
  velk_test::scratch_dir dir;
  const std::string wav = dir.file("song.wav");
  velk_test::write_file(wav, velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440, 0.3), 2, 44100));
  const std::string out = dir.file("no/such/dir/out.mp3");
  const auto r = run_program({program_path("velk"), wav, out});
  EXPECT_EQ(r.status, 1);
  // Compared exactly: the creation error must be the only thing on standard error.
  EXPECT_EQ(r.err, "Could not create \"" + out + "\": No such file or directory.\n");
}

TEST(EntryFiles, RefusedSettingsLeaveTheOutputAlone) {
  struct refused_case {
    std::vector<std::string> options;
    const char* message;  // followed by the list of legal rates and bitrates
  };
  // The rate in a message is not always the input's: for -b 7 it is 16000Hz. Overlarge numbers are
  // reported as parsed, with 1e30 shown as 2147483647, the largest 32-bit int, and --resample 7
  // shown in Hz as 7000Hz.
  const refused_case cases[] = {
      {{"-b", "7"}, "Bitrate 7kbs not legal for 16000Hz output sampling.\n"},
      {{"-b", "1000"}, "Bitrate 1000kbs not legal for 44100Hz output sampling.\n"},
      {{"-b", "-128"}, "Bitrate -128kbs not legal for 44100Hz output sampling.\n"},
      {{"-v", "-B", "100"}, "Bitrate 100kbs not legal for 44100Hz output sampling.\n"},
      {{"--resample", "7"}, "SmpFrqIndex: 7000Hz is not a legal sample rate\n"},
      {{"--resample", "1e30"}, "SmpFrqIndex: 2147483647Hz is not a legal sample rate\n"},
  };
  // The expected list comes from calling print_bitrate_list in this process with stdout captured,
  // so the test follows whatever the front end prints.
  velk_test::capture_stream list(stdout);
  print_bitrate_list(stdout);
  const std::string bitrate_list = list.finish();

  velk_test::scratch_dir dir;
  const std::string wav = dir.file("song.wav");
  velk_test::write_file(wav, velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440, 0.3), 2, 44100));
  const std::string kept = dir.file("kept.mp3"), absent = dir.file("absent.mp3");
  for (const char* program : {"velk", "velk-console", "velk-builtin"}) {
    for (const refused_case& c : cases) {
      // Labels failures with the program and the first and last option, for example "velk -v 100".
      const std::string what = std::string(program) + " " + c.options.front() + " " + c.options.back();
      // Rewritten before each case so that a change left by an earlier case cannot carry over.
      velk_test::write_file(kept, "keep\n");
      // One output exists and one does not: the first catches truncation, the second catches
      // creation before the settings are refused.
      for (const std::string& out : {kept, absent}) {
        std::vector<std::string> argv = {program_path(program)};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {wav, out});
        const auto r = run_program(argv);
        EXPECT_EQ(r.status, 1) << what;
        // The refusal message is followed directly by the bitrate list, with nothing else on
        // standard error.
        EXPECT_EQ(r.err, c.message + bitrate_list) << what;
      }
      EXPECT_EQ(velk_test::read_file(kept), "keep\n") << what;
      EXPECT_FALSE(std::filesystem::exists(absent)) << what;
    }
  }
}

}  // namespace
