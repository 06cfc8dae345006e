// libFuzzer target: MP3 input against its clean twin. The input's first byte chooses a clean
// stream, the bytes after it the damage done to it (mp3_twin.h); the target fails where the
// damaged stream breaks a property the chain of frames promises.
#include <cstdint>
#include <string>

#include "tests/fuzz/mp3_twin.h"
#include "tests/support/quiet_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk_test::fail_on_problem("mp3 twin", mp3_twin::check(data, size));
  return 0;
}
