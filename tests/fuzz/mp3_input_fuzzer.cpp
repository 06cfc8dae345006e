// libFuzzer target: velk-console with MP3 input. The first bytes choose the options
// (fuzz_run.h), the rest is the MP3 file: the first-frame search past an ID3v2 tag and
// garbage, resynchronisation past damaged bytes, decoding, and the re-encoding with the
// output buffer's bounds and the stream checked after every run.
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
  const fuzz_run::run_report r = fuzz_run::run_mp3_file(data, size);
  if (!r.problem.empty()) {
    std::fprintf(report_stream, "mp3 input: %s\n", r.problem.c_str());
    std::abort();
  }
  return 0;
}
