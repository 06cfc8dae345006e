// The contract of an audio input back-end. Each program links exactly one: libsndfile
// (velk) or the built-in WAV/AIFF/headerless reader (velk-console, velk-builtin). Every
// operation works on the input layer's input_state; the back-end keeps what it needs
// besides in a record of its own that it creates when it opens the input and hangs on
// input_state::backend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct input_state;

// The back-end's own record, defined by the back-end linked in.
struct input_backend_state;
struct input_backend_state_deleter {
  void operator()(input_backend_state* state) const;
};
using input_backend_record = std::unique_ptr<input_backend_state, input_backend_state_deleter>;

// Opens the input or ends the process with a message, reading and updating the input's
// kind in `in`; returns the MP3 stream for MP3 input (the built-in reader: the input stream
// of every kind), else null.
FILE* input_backend_open(input_state* in, const char* path, int default_rate_hz, int default_channels);
// Reads at most `request` interleaved values, zero-fills up to `fill_count`, returns the
// values read (0 at the end of the input).
int input_backend_read_pcm(input_state* in, int16_t* buffer, int fill_count, int request);
void input_backend_close(input_state* in);
uint32_t input_get_sample_count(const input_state* in);
int input_get_sample_rate(const input_state* in);
int input_get_channels(const input_state* in);

// Lines of the version banner and warnings that belong to the back-end.
void input_backend_print_banner(FILE* out);
void input_backend_warn_raw();
