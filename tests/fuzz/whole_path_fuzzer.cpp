// libFuzzer target: velk-console's whole path on a small sound file. The first bytes choose
// the options (fuzz_run.h), the rest is a WAV, AIFF or headerless file: header parsing,
// reading, resampling at any ratio from 1 Hz to 200 kHz, encoding into the output buffer,
// the flush and the tags, with the buffer's bounds and the stream checked after every run.
#include <cstdint>

#include "tests/fuzz/fuzz_run.h"
#include "tests/support/quiet_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk_test::fail_on_problem("whole path", fuzz_run::run_sound_file(data, size).problem);
  return 0;
}
