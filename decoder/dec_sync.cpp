/*
 * Reads four bytes as a header word and takes its fields apart to give frame lengths and to tell
 * whether two headers belong to one stream.
 */
#include "decoder/dec_sync.h"

#include "decoder/dec_header.h"

namespace {

uint32_t field(uint32_t word, int low_bit, int width) { return (word >> low_bit) & ((1u << width) - 1u); }

// Sync, version, layer and sample-rate bits: what stays the same through one stream.
constexpr uint32_t kStreamMask = 0xFFFE0C00u;

// With bit 20 set, the stream is MPEG-1 (lsf 0) when bit 19 is set and MPEG-2 otherwise; with bit
// 20 clear, lsf is 1.
int lsf_of(uint32_t h) { return field(h, 20, 1) ? 1 - static_cast<int>(field(h, 19, 1)) : 1; }

// MPEG-1 rates map to 0..2, MPEG-2 rates to 3..5 and the rest to 6..8; MPEG-2 with rate bits 1
// gives 4.
int rate_index_of(uint32_t h) {
  const int bits = static_cast<int>(field(h, 10, 2));
  return field(h, 20, 1) ? bits + 3 * lsf_of(h) : bits + 6;
}

}  // namespace

uint32_t dec_header_word(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

int dec_frame_bytes(uint32_t h) {
  if (!dec_header_supported(h)) return 0;
  return dec_layer3_frame_bytes(lsf_of(h), rate_index_of(h), static_cast<int>(field(h, 12, 4)),
                                static_cast<int>(field(h, 9, 1)));
}

bool dec_same_stream(uint32_t a, uint32_t b) { return (a & kStreamMask) == (b & kStreamMask); }
