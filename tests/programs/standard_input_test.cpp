// Inputs that are not plain named files, through all three programs: standard input (a
// pipe or a redirected file) and named pipes give the stream the same bytes give as a
// file; empty and closed standard input; a directory. Named outputs that cannot seek get
// the stream standard output gets, with the ID3 tag at its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fifo_output.h"
#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/pipe_source.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;
using velk_test::scratch_dir;

// The three programs every test in this file runs, each with the same inputs and expectations
// unless a case table says otherwise.
const char* const kPrograms[] = {"velk", "velk-console", "velk-builtin"};

// Standard error without the line that names the input, which differs by design.
std::string without_input_name(const std::string& err) {
  // Keeps each line of standard error with its newline unless it starts with "Encoding " and holds
  // " to ". For example, "Encoding in to out.mp3\n" is dropped, while a line starting "Encoding "
  // without " to " is kept.
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // Moves past the newline, or to the end when the last line has none, so the next pass starts
    // on a new line and the loop always ends.
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (line.rfind("Encoding ", 0) != 0 || line.find(" to ") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

// The three ways of reading other than a named file: bytes written into a pipe on standard input,
// the input file redirected onto standard input, and a named pipe given by path.
enum class way { standard_input_pipe, standard_input_file, named_pipe };

struct input_case {
  const char* what;
  std::string bytes;
  std::vector<std::string> options;
};

TEST(StandardInput, PipesAndRedirectionGiveTheStreamOfTheFile) {
  scratch_dir dir;
  const velk_test::pcm16 x = velk_test::music_like(30000, 2, 44100, 31);
  const std::string wav = velk_test::make_wav(x, 2, 44100);
  velk_test::write_file(dir.file("for_mp3.wav"), wav);
  // The MP3 input is made by encoding the WAV first, so the --mp3input case reads a real stream
  // from the program under test.
  const auto mp3_run = run_program({program_path("velk-console"), "-S", dir.file("for_mp3.wav"), dir.file("in.mp3")});
  ASSERT_EQ(mp3_run.status, 0) << mp3_run.err;
  const input_case inputs[] = {
      {"WAV", wav, {}},
      {"AIFF", velk_test::make_aiff(x, 2, 32000), {}},
      {"headerless", velk_test::make_raw(x, true), {}},
      {"headerless with -r", velk_test::make_raw(x, true), {"-r", "-s", "48"}},
      {"MP3", velk_test::read_file(dir.file("in.mp3")), {"--mp3input"}},
  };
  const std::string in = dir.file("in");
  const std::string out = dir.file("out.mp3");
  for (const char* program : kPrograms) {
    for (const auto& input : inputs) {
      // The same file serves as the named input of the reference run and as the file redirected
      // onto standard input later.
      velk_test::write_file(in, input.bytes);
      std::vector<std::string> argv = {program_path(program), "-S"};
      argv.insert(argv.end(), input.options.begin(), input.options.end());
      std::vector<std::string> from_file = argv;
      from_file.insert(from_file.end(), {in, out});
      // The run from the named file is the reference: every other way must give the same bytes and
      // the same standard error, apart from the input-name line.
      const auto reference = run_program(from_file);
      const std::string reference_mp3 = velk_test::read_file(out);
      ASSERT_EQ(reference.status, 0) << program << ", " << input.what << ": " << reference.err;
      // Guards against a trivially small reference, which would make the byte comparisons below
      // meaningless.
      ASSERT_GT(reference_mp3.size(), 4000u) << program << ", " << input.what;
      for (const way w : {way::standard_input_pipe, way::standard_input_file, way::named_pipe}) {
        SCOPED_TRACE(testing::Message() << program << ", " << input.what << ", way " << static_cast<int>(w));
        // Removes the previous output so a file left by an earlier way cannot pass the comparison.
        std::filesystem::remove(out);
        velk_test::run_options options;
        std::vector<std::string> args = argv;
        // The named pipe lives only for this iteration and outlasts the run, so its bytes are
        // there while the program reads.
        std::unique_ptr<pipe_input> pipe;
        if (w == way::standard_input_pipe) {
          options.stdin_data = input.bytes;
          args.insert(args.end(), {"-", out});
        } else if (w == way::standard_input_file) {
          options.stdin_file = in;
          args.insert(args.end(), {"-", out});
        } else {
          pipe = std::make_unique<pipe_input>(input.bytes);
          args.insert(args.end(), {pipe->path(), out});
        }
        const auto r = run_program(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(without_input_name(r.err), without_input_name(reference.err));
        EXPECT_TRUE(velk_test::read_file(out) == reference_mp3);
      }
    }
  }
}

// An empty standard input is an input of no samples: only the silent flush frames, the
// same from every program.
TEST(StandardInput, EmptyStandardInputGivesTheFlushFrames) {
  scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  std::string first;
  for (const char* program : kPrograms) {
    // Two kinds of empty input: an empty pipe, or standard input closed by the runner, labelled
    // /dev/null in the trace.
    for (const bool at_end_of_file : {false, true}) {
      SCOPED_TRACE(testing::Message() << program << (at_end_of_file ? ", /dev/null" : ", empty pipe"));
      velk_test::run_options options;
      options.close_stdin = at_end_of_file;
      const auto r = run_program({program_path(program), "-", out}, options);
      EXPECT_EQ(r.status, 0) << r.err;
      // An rfind from position 0 only matches at the start, so this checks that standard error
      // begins with the raw-input message.
      EXPECT_EQ(r.err.rfind("Assuming raw pcm input file\n", 0), 0u) << r.err;
      const std::string mp3 = velk_test::read_file(out);
      const velk_test::mad_result decoded = velk_test::mad_decode(mp3);
      EXPECT_GE(decoded.frames, 1);
      EXPECT_TRUE(decoded.errors.empty());
      for (const auto& channel : decoded.pcm) {
        for (double v : channel) ASSERT_EQ(v, 0.0);
      }
      // The first program's output becomes the reference, and every later program and input kind
      // must match it byte for byte.
      if (first.empty()) first = mp3;
      EXPECT_EQ(mp3, first);
    }
  }
}

// Standard input that is not open at all is refused before the output is created: nothing
// to read, and the output would otherwise take its place.
TEST(StandardInput, ClosedStandardInputIsRefused) {
  scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  struct closed_case {
    const char* program;
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  // Exact status and message per program. velk reports that it cannot open or find "-", and the
  // other two report the failed read.
  const closed_case cases[] = {
      {"velk", {}, 1, "Could not open sound file \"-\".\n"},
      {"velk", {"--mp3input"}, 1, "Could not find \"-\".\n"},
      {"velk-console", {}, 2, "Error reading input file: Bad file descriptor\n"},
      {"velk-builtin", {}, 2, "Error reading input file: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    velk_test::run_options options;
    // Standard input is not open at all, unlike the empty or closed cases above.
    options.no_stdin = true;
    std::vector<std::string> argv = {program_path(c.program)};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"-", out});
    const auto r = run_program(argv, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.message);
    // The refusal comes before the output file is opened, so no file may be left behind.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(DirectoryInput, IsRefusedByNameBeforeTheOutputIsCreated) {
  scratch_dir dir;
  const std::string in = dir.file("music");
  std::filesystem::create_directory(in);
  const std::string out = dir.file("out.mp3");
  // The directory is refused the same way with no options, with MP3 input and with raw input.
  const std::vector<std::string> option_sets[] = {{}, {"--mp3input"}, {"-r"}};
  for (const char* program : kPrograms) {
    for (const auto& options : option_sets) {
      SCOPED_TRACE(testing::Message() << program << " " << (options.empty() ? "" : options.front()));
      std::vector<std::string> argv = {program_path(program)};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.insert(argv.end(), {in, out});
      const auto r = run_program(argv);
      EXPECT_EQ(r.status, 1);
      std::string expected = "Could not read \"" + in + "\": it is a directory.\n";
      // Only velk with -r prints the libsndfile warning, and it comes ahead of the directory
      // message.
      if (options == std::vector<std::string>{"-r"} && std::string(program) == "velk") {
        expected = "WARNING: libsndfile may ignore -r and perform fseek's on the input.\n"
                   "Compile without libsndfile if this is a problem.\n" + expected;
      }
      EXPECT_EQ(r.err, expected);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

// A named output that is not a regular file cannot be rewritten: /dev/stdout on a pipe, a
// named pipe, a device. It gets what "-" gets, with no Xing header (written over the first
// frame of the closed file), and the ID3 tag that "-" drops right behind the last frame, the
// same 128 bytes a file has appended; status 0 and the messages of "-".
TEST(NamedOutput, ThatCannotSeekGetsTheStreamOfStandardOutputAndTheTag) {
  scratch_dir dir;
  const std::string in = dir.file("in.wav");
  velk_test::write_file(in, velk_test::make_wav(velk_test::music_like(44100, 2, 44100, 17), 2, 44100));
  struct output_case {
    const char* program;
    std::vector<std::string> options;
    bool id3;
  };
  const output_case cases[] = {
      {"velk-console", {"-V", "2"}, false},
      {"velk", {"-V", "2"}, false},
      {"velk-console", {"--tt", "Title", "--ta", "Artist", "--tn", "7"}, true},
      {"velk", {"-b", "160", "--tt", "Title"}, true},
      {"velk-builtin", {"-V", "4", "--tt", "Title", "--tg", "Pop"}, true},
      {"velk-console", {"-V", "6", "--resample", "24", "--tc", "MPEG-2"}, true},
  };
  // The message a "-" run prints when tag options are given; it opens the expected standard error
  // of those runs.
  const std::string dropped = "id3tag ignored: id3 tagging not supported for stdout.\n";
  for (const output_case& c : cases) {
    std::vector<std::string> argv = {program_path(c.program), "-S"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(in);
    auto with_output = [&](const std::string& out) {
      std::vector<std::string> args = argv;
      args.push_back(out);
      return args;
    };
    const velk_test::program_result dash = run_program(with_output("-"));
    ASSERT_EQ(dash.status, 0) << dash.err;
    // Standard error of "-" starts with the dropped-tag message when tags are asked for, and
    // otherwise with the program's banner.
    ASSERT_EQ(dash.err.rfind(c.id3 ? dropped : "VELK", 0), 0u) << dash.err;
    std::string tag;
    if (c.id3) {
      const velk_test::program_result file = run_program(with_output(dir.file("out.mp3")));
      ASSERT_EQ(file.status, 0) << file.err;
      const std::string file_mp3 = velk_test::read_file(dir.file("out.mp3"));
      // The file's last 128 bytes are its ID3 tag and must begin with "TAG"; this is what a
      // non-seekable named output should append.
      tag = file_mp3.substr(file_mp3.size() - 128);
      ASSERT_EQ(tag.substr(0, 3), "TAG");
    }

    for (const char* destination : {"/dev/stdout", "fifo", "/dev/null"}) {
      // Every case has at least two options, so both indexes name an option in the trace.
      SCOPED_TRACE(testing::Message() << c.program << " " << c.options[0] << " " << c.options[1] << " to "
                                      << destination);
      // "fifo" becomes a named pipe in the scratch directory, and the device paths are used as
      // given.
      const std::string name = std::string(destination) == "fifo" ? dir.file("fifo") : destination;
      std::unique_ptr<fifo_output> fifo;
      if (name != destination) fifo = std::make_unique<fifo_output>(name);
      const velk_test::program_result r = run_program(with_output(name));
      // Bytes from the named pipe come from its reader; for /dev/stdout and /dev/null they are
      // whatever the program wrote to its standard output.
      const std::string mp3 = fifo ? fifo->finish() : r.out;
      if (fifo) std::filesystem::remove(name);
      EXPECT_EQ(r.status, 0) << r.err;
      // Expected messages are those of "-" without the dropped-tag line, and with " to stdout"
      // replaced by the output's name, for example " to /dev/null".
      std::string expected_err = dash.err.substr(c.id3 ? dropped.size() : 0);
      const std::string to_stdout = " to stdout\n";
      expected_err.replace(expected_err.find(to_stdout), to_stdout.size(), " to " + name + "\n");
      EXPECT_EQ(r.err, expected_err);
      // Output to /dev/null is discarded, so only the status and messages can be checked.
      if (name == "/dev/null") continue;

      // The stream must equal what "-" gives plus the tag. The tag is empty when no tags were
      // asked for, so the bytes must then be identical.
      EXPECT_TRUE(mp3 == dash.out + tag) << mp3.size() << " bytes against " << dash.out.size() << " + " << tag.size();
      const velk_test::stream_walk walk = velk_test::walk_stream(mp3);
      EXPECT_EQ(walk.problem, "");
      // A Xing header would start right after the 4-byte frame header and the side information of
      // 9, 17 or 32 bytes. None of these places may hold it.
      for (size_t offset : {13u, 21u, 36u}) EXPECT_NE(mp3.substr(offset, 4), "Xing");
      const velk_test::mad_result decoded = velk_test::mad_decode(mp3);
      EXPECT_TRUE(decoded.errors.empty());
      // Each frame the walker finds must also be counted as decoded, so no frame is skipped or
      // merged.
      EXPECT_EQ(decoded.frames, static_cast<int>(walk.frames.size()));
    }
  }
}

}  // namespace
