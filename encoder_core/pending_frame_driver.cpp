// Placeholder until the frame driver lands.
#include <cstdio>
#include <cstdlib>

#include "encoder_core/frame_driver.h"

int encode_frame(const int16_t*, const int16_t*, uint8_t*) {
  std::fprintf(stderr, "Encoding is not supported by this build yet.\n");
  std::exit(1);
}
