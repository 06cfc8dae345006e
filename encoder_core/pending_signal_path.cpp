// Placeholder until the sample buffer, the formatter and the Xing header land: encoding
// is refused instead of writing a stream that is not there.
#include <cstdio>
#include <cstdlib>

#include "encoder_core/sample_buffer.h"
#include "encoder_core/side_info_queue.h"
#include "encoder_core/xing_header.h"

namespace {
[[noreturn]] void not_built() {
  std::fprintf(stderr, "Encoding is not supported by this build yet.\n");
  std::exit(1);
}
}  // namespace

void bs_reset_formatter() {}
int xing_reserve_frame(bit_buffer*, int, int, int) { return 0; }
int encode_samples(const int16_t*, const int16_t*, int, uint8_t*, int) { not_built(); }
int flush_encoder(uint8_t*) { not_built(); }
int encode_single_frame(const pcm_frame_buffer, uint8_t*) { not_built(); }
