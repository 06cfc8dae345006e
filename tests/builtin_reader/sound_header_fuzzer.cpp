// libFuzzer target: the format detection's header walk on arbitrary bytes. It must end,
// stay inside the input, and accept only headers the reader can take.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "builtin_reader/sound_headers.h"
#include "encoder_core/encoder_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  const sound_header h = read_sound_header(stream);
  if (h.kind != INPUT_RAW_PCM && h.fault == HEADER_USABLE) {
    if (h.channels != 1 && h.channels != 2) std::abort();
    if (h.sample_rate_hz < 1) std::abort();
    if (std::ftell(stream) > static_cast<long>(size)) std::abort();
  }
  if (h.kind == INPUT_RAW_PCM && h.fault != HEADER_USABLE) std::abort();
  std::fclose(stream);
  return 0;
}
