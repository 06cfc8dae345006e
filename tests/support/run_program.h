// Runs one of the built programs as a child process with the given arguments, standard
// input and environment, and collects its standard output, standard error and status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velk_test {

struct program_result {
  int status = -1;       // exit status 0..255, or 128 + signal number when killed
  std::string out;
  std::string err;
};

struct run_options {
  std::string stdin_data;
  bool close_stdin = false;  // standard input at end of file without a pipe
  std::string stdin_file;    // standard input read from this file, as a shell's "<" gives it
  bool no_stdin = false;     // standard input not open at all, as a shell's "<&-" leaves it
  // Variables to set ("NAME", "value") or, with an empty value and unset = true, to remove.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::string working_dir;
  // Standard error on a pseudo-terminal instead of a pipe: `err` is what its master side
  // read, every line end turned into "\r\n" by the terminal.
  bool stderr_terminal = false;
  // Files the program writes may not grow beyond this many bytes, and a write past it fails
  // (EFBIG) as on a full disk instead of ending the program with SIGXFSZ; 0: no limit.
  long long file_size_limit = 0;
};

// Path of a program in the build tree: "velk", "velk-console" or "velk-builtin".
std::string program_path(const std::string& name);

// argv[0] is the program path (use program_path); the child runs with a timeout of 300 s.
program_result run_program(const std::vector<std::string>& argv, const run_options& options = {});

// `program` with `options` on `bytes` into `out`: from standard input ("-") when `from_stdin`,
// else from the file `file`, written with them first.
program_result run_on_bytes(const std::string& program, const std::vector<std::string>& options,
                            const std::string& bytes, bool from_stdin, const std::string& file, const std::string& out);

}  // namespace velk_test
