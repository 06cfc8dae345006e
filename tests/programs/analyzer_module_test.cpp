// The programs with the frame analyzer open its module only on -g: an encode without it maps
// no toolkit library, and a program whose module is missing, or that finds no display,
// refuses -g before it touches the output. (The analyzer's window itself is driven under Xvfb
// in the analyzer's own tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;
using velk_test::scratch_dir;

constexpr const char* kAnalyzerPrograms[] = {"velk", "velk-builtin"};

// Every file the dynamic loader opened in the run, as it reports them with LD_DEBUG=files.
std::string loaded_files(const scratch_dir& dir, const std::vector<std::string>& argv) {
  velk_test::run_options options;
  options.env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", dir.file("ld")}};
  const velk_test::program_result r = run_program(argv, options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("ld.", 0) == 0) all += velk_test::read_file(entry.path().string());
  }
  return all;
}

TEST(AnalyzerModule, AnEncodeWithoutGLoadsNoToolkit) {
  for (const char* program : kAnalyzerPrograms) {
    SCOPED_TRACE(program);
    scratch_dir dir;
    const std::string in = dir.file("in.wav");
    velk_test::write_file(in, velk_test::make_wav(velk_test::sine(44100, 2, 44100, 440.0, 0.3), 2, 44100));
    const std::string loaded = loaded_files(dir, {program_path(program), in, dir.file("out.mp3")});
    ASSERT_NE(loaded.find("libc.so"), std::string::npos) << "the loader reported nothing";
    EXPECT_EQ(loaded.find("libgtk"), std::string::npos);
    EXPECT_EQ(loaded.find("libgdk"), std::string::npos);
    EXPECT_EQ(loaded.find("velk-analyzer"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(dir.file("out.mp3")), 10000u);
  }
}

// A copy of the program without its module beside it: -g is refused with the loader's reason,
// status 1, and the output that was there stays as it was.
TEST(AnalyzerModule, AMissingModuleRefusesGAndKeepsTheOutput) {
  for (const char* program : kAnalyzerPrograms) {
    SCOPED_TRACE(program);
    scratch_dir dir;
    const std::string copy = dir.file(program);
    std::filesystem::copy_file(program_path(program), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const std::string in = dir.file("in.wav");
    velk_test::write_file(in, velk_test::make_wav(velk_test::sine(4410, 1, 44100, 440.0, 0.3), 1, 44100));
    const std::string out = dir.file("out.mp3");
    velk_test::write_file(out, "keep");
    const velk_test::program_result r = run_program({copy, "-g", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Could not load the frame analyzer: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("velk-analyzer.so"), std::string::npos) << r.err;
    EXPECT_EQ(velk_test::read_file(out), "keep");
  }
}

// Without a display -g is refused with the reason before the output is touched: status 1,
// and the output file that was there keeps its bytes.
TEST(AnalyzerModule, WithoutADisplayGIsRefusedAndKeepsTheOutput) {
  // A display number with no server behind it.
  int number = 4711;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string absent = ":" + std::to_string(number);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset_env;
    std::string reason;
  } cases[] = {
      {"DISPLAY unset", {}, {"DISPLAY"}, "DISPLAY is not set"},
      {"DISPLAY empty", {{"DISPLAY", ""}}, {}, "DISPLAY is not set"},
      {"no server", {{"DISPLAY", absent}}, {}, "cannot connect to \"" + absent + "\""},
  };
  scratch_dir dir;
  const std::string in = dir.file("in.wav");
  velk_test::write_file(in, velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440.0, 0.3), 2, 44100));
  const std::string out = dir.file("out.mp3");
  for (const char* program : kAnalyzerPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(program) + ", " + c.what);
      velk_test::write_file(out, "keep");
      velk_test::run_options options;
      options.env = c.env;
      options.unset_env = c.unset_env;
      const velk_test::program_result r = run_program({program_path(program), "-g", in, out}, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Could not open the display for the frame analyzer: " + c.reason + ".\n");
      EXPECT_EQ(velk_test::read_file(out), "keep");
    }
  }
}

}  // namespace
