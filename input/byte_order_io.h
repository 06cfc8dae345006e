// Fixed-width integers and IEEE numbers in a stated byte order on standard-library
// streams, whatever the machine's order: io_read_* and io_write_*, one byte at a time.
// A byte read at the end of the input is 0xFF, so a 16- or 32-bit read there gives -1.
// No state; the IEEE images go through ieee_float.h.
#pragma once

#include <cstdint>
#include <cstdio>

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
