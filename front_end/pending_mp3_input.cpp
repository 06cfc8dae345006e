// Placeholder until the Layer III decoder lands: MP3 input is refused.
#include <cstdio>
#include <cstdlib>

#include "front_end/mp3_input.h"

int input_mp3_open(FILE*, int*, int*, int*, uint32_t*) {
  std::fprintf(stderr, "MP3 input is not supported by this build yet.\n");
  std::exit(1);
}
int input_pull_mp3_frame(FILE*, pcm_frame_buffer, int) { return 0; }
int input_mp3_decode_frame(FILE*, pcm_frame_buffer) { return 0; }
void input_mp3_reset_decoder() {}
int input_mp3_decode_buffer(const uint8_t*, int, pcm_frame_buffer) { return -1; }
