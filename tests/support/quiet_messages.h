// For the fuzz targets: the messages the codec prints on standard error for damaged input
// ("Can't step back", Huffman overruns, skipped bytes) go to /dev/null, unless the variable
// VELK_FUZZ_VERBOSE is set for replaying an input; libFuzzer and the sanitizers keep
// reporting on the real standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velk_test {

// The standard error the process started with, which a target's own reports go to.
inline FILE* real_standard_error() {
  static FILE* const real_stderr = stderr;
  return real_stderr;
}

// Call once, from LLVMFuzzerInitialize. Returns the real standard error, for reports.
inline FILE* quiet_codec_messages() {
  FILE* const real_stderr = real_standard_error();
  if (std::getenv("VELK_FUZZ_VERBOSE") == nullptr) {
    // The C library's stderr is an ordinary variable that the codec's messages follow;
    // libFuzzer keeps the stream it took at start-up and the sanitizers write to
    // descriptor 2, so both still reach the terminal.
    if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
  }
  return real_stderr;
}

// A target's verdict on one input: a broken property is reported and ends the run, so
// that libFuzzer keeps the input that broke it.
inline void fail_on_problem(const char* target, const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(real_standard_error(), "%s: %s\n", target, problem.c_str());
  std::abort();
}

}  // namespace velk_test
