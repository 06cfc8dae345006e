// libFuzzer target: the format detection's header walk on arbitrary bytes. It must end,
// stay inside the input, accept only headers the reader can take, and never take a
// container for headerless samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/sound_headers.h"
#include "layer3/encoder_settings.h"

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
  // A container tag is never taken for headerless samples: it is read or refused.
  const bool container_tag = size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RIFX", 4) == 0 ||
                                           std::memcmp(data, "RF64", 4) == 0 || std::memcmp(data, "FORM", 4) == 0);
  if (container_tag != (h.kind != INPUT_RAW_PCM)) std::abort();
  std::fclose(stream);
  return 0;
}
