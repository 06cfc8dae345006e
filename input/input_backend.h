// The contract of an audio input back-end. Each program links exactly one: libsndfile
// (velk) or the built-in WAV/AIFF/headerless reader (velk-console, velk-builtin).
#pragma once

#include <cstdint>
#include <cstdio>

// Opens the input or ends the process with a message; returns the MP3 stream for MP3
// input (the built-in reader: the input stream of every kind), else null.
FILE* input_backend_open(const char* path, int default_rate_hz, int default_channels);
// Reads at most `request` interleaved values, zero-fills up to `fill_count`, returns the
// values read (0 at the end of the input).
int input_backend_read_pcm(int16_t* buffer, int fill_count, int request);
void input_backend_close();
uint32_t input_get_sample_count();
int input_get_sample_rate();
int input_get_channels();

// Lines of the version banner and warnings that belong to the back-end.
void input_backend_print_banner(FILE* out);
void input_backend_warn_raw();
