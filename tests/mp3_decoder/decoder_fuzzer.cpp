// Arbitrary bytes through the decoder's chunk interface: the first byte picks the chunk
// sizes, the rest is the stream. Every frame is drained; a stream the decoder ends (lost
// sync, refused header, corrupt data the program would stop on) ends the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mp3_decoder/dec_interface.h"
#include "tests/support/quiet_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto state = std::make_unique<dec_state>();
  dec_init(state.get());
  const size_t chunk = 1 + data[0] * 7u;
  ++data;
  --size;
  std::vector<int16_t> out(2304);
  size_t pos = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    int bytes = 0;
    const uint8_t* input = nullptr;
    int n = 0;
    if (pos < size) {
      n = static_cast<int>(size - pos < chunk ? size - pos : chunk);
      input = data + pos;
      pos += static_cast<size_t>(n);
    }
    int r = dec_decode(state.get(), input, n, out.data(), 4608, &bytes);
    while (r == DEC_OK) r = dec_decode(state.get(), nullptr, 0, out.data(), 4608, &bytes);
    if (r == DEC_ERROR || (r == DEC_NEED_MORE && pos >= size)) break;
  }
  return 0;
}
