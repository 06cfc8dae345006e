// libFuzzer target: velk-console's whole path on a small sound file. The first bytes choose
// the options (fuzz_run.h), the rest is a WAV, AIFF or headerless file: header parsing,
// reading, resampling at any ratio from 1 Hz to 200 kHz, encoding into the output buffer,
// the flush and the tags, with the buffer's bounds and the stream checked after every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_run.h"
#include "tests/support/quiet_messages.h"

namespace {

FILE* report_stream = stderr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  report_stream = velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz_run::run_report r = fuzz_run::run_sound_file(data, size);
  if (!r.problem.empty()) {
    std::fprintf(report_stream, "whole path: %s\n", r.problem.c_str());
    std::abort();
  }
  return 0;
}
