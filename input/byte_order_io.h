// Fixed-width integers and IEEE numbers in a stated byte order on standard-library
// streams, whatever the machine's order: io_read_* and io_write_*, one byte at a time.
// A byte read at the end of the input is 0xFF, so a 16- or 32-bit read there gives -1.
// Also the machine's own order (probe_byte_order) and the swap of 16-bit samples
// (swap_bytes16), which both input back-ends use. No state; the IEEE images go through
// ieee_float.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

// 1 big-endian, 2 little-endian, 0 neither: how the machine lays out the integer 0x41424344.
// Inline, since the libsndfile back-end needs it without the rest of this unit.
inline int probe_byte_order() {
  const uint32_t probe = 0x41424344;
  char text[5] = {0, 0, 0, 0, 0};
  std::memcpy(text, &probe, 4);
  if (std::strcmp(text, "ABCD") == 0) return 1;
  if (std::strcmp(text, "DCBA") == 0) return 2;
  return 0;
}

// Exchanges the two bytes of each of `count` 16-bit words in place; count <= 0 does nothing.
inline void swap_bytes16(int16_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    const uint16_t w = static_cast<uint16_t>(words[i]);
    words[i] = static_cast<int16_t>(static_cast<uint16_t>((w << 8) | (w >> 8)));
  }
}

[[nodiscard]] int io_read_s8(FILE* stream);
[[nodiscard]] int io_read_s16_le(FILE* stream);
[[nodiscard]] int io_read_s16_be(FILE* stream);
[[nodiscard]] int32_t io_read_s24_be(FILE* stream);
[[nodiscard]] int32_t io_read_s32_le(FILE* stream);
[[nodiscard]] int32_t io_read_s32_be(FILE* stream);

void io_write_u8(FILE* stream, int value);
void io_write_s16_le(FILE* stream, int value);
void io_write_s16_be(FILE* stream, int value);
void io_write_s32_le(FILE* stream, int32_t value);
void io_write_s32_le_2(FILE* stream, int32_t value);
void io_write_s32_be(FILE* stream, int32_t value);

// Reads bytes while `count` is not reached and the end-of-file indicator is clear; the
// byte whose read meets the end is stored too, as 0xFF. Returns the bytes stored.
int io_read_bytes(FILE* stream, uint8_t* buffer, int count);
// As io_read_bytes, then reverses the bytes stored.
int io_read_bytes_reversed(FILE* stream, uint8_t* buffer, int count);
void io_write_bytes(FILE* stream, const uint8_t* buffer, int count);
void io_write_bytes_reversed(FILE* stream, const uint8_t* buffer, int count);

[[nodiscard]] double io_read_f32_be(FILE* stream);
[[nodiscard]] double io_read_f32_le(FILE* stream);
[[nodiscard]] double io_read_f64_be(FILE* stream);
[[nodiscard]] double io_read_f64_le(FILE* stream);
[[nodiscard]] double io_read_f80_be(FILE* stream);
[[nodiscard]] double io_read_f80_le(FILE* stream);

void io_write_f32_le(FILE* stream, double value);
void io_write_f32_be(FILE* stream, double value);
void io_write_f64_le(FILE* stream, double value);
void io_write_f64_be(FILE* stream, double value);
void io_write_f80_le(FILE* stream, double value);
void io_write_f80_be(FILE* stream, double value);
