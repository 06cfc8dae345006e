// libFuzzer target: MP3 input against its clean twin. The input's first byte chooses a clean
// stream, the bytes after it the damage done to it (mp3_twin.h); the target fails where the
// damaged stream breaks a property the chain of frames promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/mp3_twin.h"
#include "tests/support/quiet_messages.h"

namespace {
FILE* report_stream = stderr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  report_stream = velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = mp3_twin::check(data, size);
  if (!problem.empty()) {
    std::fprintf(report_stream, "mp3 twin: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
