// Recognition of WAV (RIFF) and AIFF (FORM) headers: the chunk walk up to the sample data,
// the checks that the samples are 16-bit mono or stereo at a usable rate, and the stream
// left at the first sample byte. Entries: read_sound_header (from the first byte),
// wav_read_header and aiff_read_header (after the 4-byte tag). Reads through
// byte_order_io.h; the caller turns a fault into its message and exit.
#pragma once

#include <cstdint>
#include <cstdio>

// First four bytes of the containers, as 32-bit big-endian values.
constexpr uint32_t kRiffTag = 0x52494646;  // "RIFF"
constexpr uint32_t kFormTag = 0x464F524D;  // "FORM"

// What a header describes that the reader cannot take.
enum header_fault : int {
  HEADER_USABLE = 0,
  HEADER_WAV_SAMPLE_SIZE,   // fault_value: the bits per sample
  HEADER_AIFF_SAMPLE_SIZE,  // fault_value: the bits per sample
  HEADER_NOT_MONO_OR_STEREO,
  HEADER_BLOCK_SIZE,
  HEADER_BLOCK_OFFSET,
  HEADER_SAMPLE_RATE,       // rate_value: the header's rate
};

struct sound_header {
  int kind;               // input_kind_code: INPUT_WAV, INPUT_AIFF, or INPUT_RAW_PCM when no header
  header_fault fault;     // recognised headers only
  int fault_value;
  double rate_value;      // the rate as the header gives it, for the fault message
  int channels;           // 1 or 2 when usable
  int sample_rate_hz;     // 1 or more when usable
  uint32_t total_samples; // per channel; kUnknownSampleCount when the header does not say
};

// Reads the first four bytes and parses the header they announce. A stream that holds
// no usable header comes back with kind INPUT_RAW_PCM and must be rewound by the caller.
[[nodiscard]] sound_header read_sound_header(FILE* stream);
[[nodiscard]] sound_header wav_read_header(FILE* stream);
[[nodiscard]] sound_header aiff_read_header(FILE* stream);
