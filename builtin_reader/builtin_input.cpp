// Placeholder until the built-in reader lands: input is refused.
#include <cstdio>
#include <cstdlib>

#include "front_end/input_backend.h"

// Prints a message to stderr and ends the process with status 1, so no caller ever gets a stream
// back.
FILE* input_backend_open(const char*, int, int) {
  std::fprintf(stderr, "This build cannot read input yet.\n");
  std::exit(1);
}
// Reports zero samples read, whatever the buffer or count asked for.
int input_backend_read_pcm(int16_t*, int, int) { return 0; }
void input_backend_close() {}
uint32_t input_get_sample_count() { return 0xFFFFFFFFu; }
int input_get_sample_rate() { return 0; }
int input_get_channels() { return 0; }
void input_backend_print_banner(FILE*) {}
void input_backend_warn_raw() {}
