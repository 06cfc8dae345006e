// For the fuzz targets: the messages the codec prints on standard error for damaged input
// ("Can't step back", Huffman overruns, skipped bytes) go to /dev/null, unless the variable
// VELK_FUZZ_VERBOSE is set for replaying an input; libFuzzer and the sanitizers keep
// reporting on the real standard error.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velk_test {

// Call once, from LLVMFuzzerInitialize. Returns the real standard error, for reports.
inline FILE* quiet_codec_messages() {
  static FILE* const real_stderr = stderr;
  if (std::getenv("VELK_FUZZ_VERBOSE") == nullptr) {
    // The C library's stderr is an ordinary variable that the codec's messages follow;
    // libFuzzer keeps the stream it took at start-up and the sanitizers write to
    // descriptor 2, so both still reach the terminal.
    if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
  }
  return real_stderr;
}

}  // namespace velk_test
