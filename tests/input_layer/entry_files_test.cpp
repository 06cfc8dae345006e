// The run never destroys a user's file: the input is opened before the output is created,
// and an output that is the input itself is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

// The output is pre-filled with a marker so the test can tell whether the program created or
// truncated it. Status 1, the open-failure message and the unchanged marker together show that the
// input is opened before the output is touched.
TEST(EntryFiles, MissingInputLeavesNoOutputBehind) {
  velk_test::scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  velk_test::write_file(out, "precious");
  const auto r = run_program({program_path("velk"), dir.file("missing.wav"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not open sound file \"" + dir.file("missing.wav") + "\".\n"), std::string::npos) << r.err;
  EXPECT_EQ(velk_test::read_file(out), "precious");
}

TEST(EntryFiles, OutputThatIsTheInputIsRefused) {
  velk_test::scratch_dir dir;
  const std::string wav = dir.file("song.wav");
  const std::string original = velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440, 0.3), 2, 44100);
  velk_test::write_file(wav, original);
  std::filesystem::create_symlink(wav, dir.file("alias.wav"));
  // The input's own path and a symlink to it are both tried, so the refusal must compare the files
  // themselves and not the spelled paths. After each attempt the input must still hold its
  // original bytes.
  for (const std::string& out : {wav, dir.file("alias.wav")}) {
    const auto r = run_program({program_path("velk"), wav, out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(velk_test::read_file(wav), original);
  }
}

TEST(EntryFiles, OutputThatCannotBeCreated) {
  velk_test::scratch_dir dir;
  const std::string wav = dir.file("song.wav");
  velk_test::write_file(wav, velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440, 0.3), 2, 44100));
  // The parent directories do not exist, so creating the output fails, and that message must be
  // the whole of stderr.
  const std::string out = dir.file("no/such/dir/out.mp3");
  const auto r = run_program({program_path("velk"), wav, out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not create \"" + out + "\".\n");
}

}  // namespace
