// Recognition of WAV (RIFF) and AIFF/AIFF-C (FORM) headers: the chunk walk up to the
// sample data, the checks that the samples are 16-bit PCM, mono or stereo, at a usable
// rate, and the stream left at the first sample byte. A container the walk cannot take is
// refused with its fault, never read as headerless samples. Entries: read_sound_header
// (from the first byte), wav_read_header and aiff_read_header (after the 4-byte tag).
// Reads through byte_order_io.h; the caller turns a fault into its message and exit.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/empty_wav_data.h"

// First four bytes of the containers, as 32-bit big-endian values.
constexpr uint32_t kRiffTag = 0x52494646;  // "RIFF"
constexpr uint32_t kRifxTag = 0x52494658;  // "RIFX": RIFF with big-endian fields
constexpr uint32_t kRf64Tag = 0x52463634;  // "RF64": RIFF with 64-bit sizes
constexpr uint32_t kFormTag = 0x464F524D;  // "FORM"

// A WAV whose "data" chunk is not among its first chunks is not taken for one.
constexpr int kMaxWavChunks = 20;

// What a header describes that the reader cannot take.
enum header_fault : int {
  HEADER_USABLE = 0,
  HEADER_WAV_SAMPLE_SIZE,   // fault_value: the bits per sample
  HEADER_AIFF_SAMPLE_SIZE,  // fault_value: the bits per sample
  HEADER_NOT_MONO_OR_STEREO,
  HEADER_BLOCK_SIZE,
  HEADER_BLOCK_OFFSET,
  HEADER_SAMPLE_RATE,       // rate_value: the header's rate
  // Containers recognised by their tag whose walk fails.
  HEADER_RIFF_NOT_WAVE,     // a RIFF form other than WAVE
  HEADER_RIFX,
  HEADER_RF64,
  HEADER_FMT_TOO_SHORT,     // a "fmt " chunk of fewer than 16 bytes
  HEADER_NO_DATA,           // no "data" or "SSND" chunk; fault_value kMaxWavChunks when the
                            // WAV walk gave up after that many chunks
  HEADER_TRUNCATED,         // the input ends inside the header, or a chunk claims more
                            // bytes than follow
  HEADER_FORM_NOT_AIFF,     // a FORM type other than AIFF and AIFC
  HEADER_COMM_TOO_SHORT,    // a "COMM" chunk too short for its fields
  HEADER_AIFC_COMPRESSION,  // compression: the AIFF-C compression type
  HEADER_WAV_NOT_PCM,       // fault_value: the format tag, or the extensible format's
                            // sub-format (extensible set)
};

struct sound_header {
  int kind;               // input_kind_code: INPUT_WAV, INPUT_AIFF, or INPUT_RAW_PCM when no header
  header_fault fault;     // recognised headers only
  int fault_value;
  double rate_value;      // the rate as the header gives it, for the fault message
  int channels;           // 1 or 2 when usable
  int sample_rate_hz;     // 1 or more when usable
  uint32_t total_samples; // per channel; kUnknownSampleCount when the header does not say
  bool little_endian;     // the samples' byte order: WAV and AIFF-C "sowt" data
  uint32_t compression;   // AIFF-C compression type, four characters as a big-endian value
  bool extensible;        // WAV: the format tag is WAVE_FORMAT_EXTENSIBLE
  // WAV: the "data" chunk announces no samples, yet bytes follow it that are not all a chain
  // of chunks ending the input: they are its samples, up to that chain or the end of the
  // input (total_samples unknown; input/empty_wav_data.h).
  bool empty_data_read_to_end;
  // With it, for an input that is a file (named, or standard input redirected from one):
  // where its samples end, found from its end. Not found for a stream, whose reader finds
  // the chain as the stream ends.
  file_samples_end empty_data_end;
};

// Reads the first four bytes and parses the header they announce. A stream without a
// container tag comes back with kind INPUT_RAW_PCM and must be rewound by the caller.
[[nodiscard]] sound_header read_sound_header(FILE* stream);
[[nodiscard]] sound_header wav_read_header(FILE* stream);
[[nodiscard]] sound_header aiff_read_header(FILE* stream);
