// libFuzzer target: velk-console with MP3 input. The first bytes choose the options
// (fuzz_run.h), the rest is the MP3 file: the first-frame search past an ID3v2 tag and
// garbage, resynchronisation past damaged bytes, decoding, and the re-encoding with the
// output buffer's bounds and the stream checked after every run.
#include <cstdint>

#include "tests/fuzz/fuzz_run.h"
#include "tests/support/quiet_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk_test::fail_on_problem("mp3 input", fuzz_run::run_mp3_file(data, size).problem);
  return 0;
}
