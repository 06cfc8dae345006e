/*
 * Reads and writes signed integers of 8, 16, 24 and 32 bits and IEEE numbers of 4, 8 and 10 bytes
 * in a chosen byte order, one byte at a time through getc and putc. Wider integer reads are built
 * from narrower ones: a 32-bit read is two 16-bit reads joined by combine_halves, and every
 * integer read ends in sign_extend. IEEE numbers pass through a big-endian byte image. A
 * little-endian read reverses the bytes it stored before decoding, and a little-endian write sends
 * the encoded image from its last byte to its first. Writes keep only the low eight bits of each
 * shifted value, so bits above the stated width never reach the stream.
 */
#include "input/byte_order_io.h"

#include <algorithm>

#include "input/ieee_float.h"

namespace {

// The low eight bits of the single-character read: 0xFF at the end of the input.
unsigned read_byte(FILE* stream) { return static_cast<unsigned>(std::getc(stream)) & 0xFFu; }

void write_byte(FILE* stream, uint32_t value) { std::putc(static_cast<int>(value & 0xFFu), stream); }

// Treats the low `bits` bits of value as two's complement: with bits 16, 0xFFFE gives 0x7FFE -
// 0x8000 = -2, while 0x7FFE stays 32766; every caller passes value with the bits above `bits`
// clear.
int sign_extend(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  return value & sign ? static_cast<int>(value & (sign - 1)) - static_cast<int>(sign) : static_cast<int>(value);
}

// Two 16-bit halves as one signed 32-bit value, the sign from the high half.
int32_t combine_halves(int high, int low) {
  // Masking lets callers pass the already sign-extended 16-bit reads: only the high half's sign
  // survives and the low half counts as 0..65535, so halves -1 and -2 give -65536 + 65534 = -2.
  const uint32_t high_bits = static_cast<uint32_t>(high) & 0xFFFFu;
  const uint32_t low_bits = static_cast<uint32_t>(low) & 0xFFFFu;
  const int32_t high_signed = static_cast<int32_t>(sign_extend(high_bits, 16));
  return static_cast<int32_t>(high_signed * 65536 + static_cast<int32_t>(low_bits));
}

uint32_t bits_of(int32_t value) { return static_cast<uint32_t>(value); }

template <int kBytes>
double read_ieee(FILE* stream, bool little_endian, double (*decode)(const uint8_t*)) {
  // Zeroed so that any byte not stored by a short read stays zero.
  uint8_t image[kBytes] = {};
  // The decoders take the most significant byte first, so a little-endian image is reversed as it
  // is read.
  if (little_endian) {
    (void)io_read_bytes_reversed(stream, image, kBytes);
  } else {
    (void)io_read_bytes(stream, image, kBytes);
  }
  return decode(image);
}

template <int kBytes>
void write_ieee(FILE* stream, double value, bool little_endian, void (*encode)(double, uint8_t*)) {
  uint8_t image[kBytes];
  encode(value, image);
  // The encoders produce big-endian images; the little-endian case sends them back to front.
  if (little_endian) {
    io_write_bytes_reversed(stream, image, kBytes);
  } else {
    io_write_bytes(stream, image, kBytes);
  }
}

}  // namespace

// At the end of the input the byte is 0xFF, which gives -1.
int io_read_s8(FILE* stream) { return sign_extend(read_byte(stream), 8); }

// Low byte first: the bytes 0x34 0x12 give 0x1234 = 4660.
int io_read_s16_le(FILE* stream) {
  const unsigned low = read_byte(stream);
  const unsigned high = read_byte(stream);
  return sign_extend((high << 8) | low, 16);
}

int io_read_s16_be(FILE* stream) {
  const unsigned high = read_byte(stream);
  const unsigned low = read_byte(stream);
  return sign_extend((high << 8) | low, 16);
}

// High byte first: 0xFF 0xFF 0xFF gives -1, and 0x80 0x00 0x00 gives -8388608.
int32_t io_read_s24_be(FILE* stream) {
  const uint32_t b0 = read_byte(stream);
  const uint32_t b1 = read_byte(stream);
  const uint32_t b2 = read_byte(stream);
  return sign_extend((b0 << 16) | (b1 << 8) | b2, 24);
}

// The low half comes first in the stream, so it is read first.
int32_t io_read_s32_le(FILE* stream) {
  const int low = io_read_s16_le(stream);
  const int high = io_read_s16_le(stream);
  return combine_halves(high, low);
}

int32_t io_read_s32_be(FILE* stream) {
  const int high = io_read_s16_be(stream);
  const int low = io_read_s16_be(stream);
  return combine_halves(high, low);
}

void io_write_u8(FILE* stream, int value) { write_byte(stream, static_cast<uint32_t>(value)); }

// Only the low 16 bits reach the stream: 0x12345 writes 0x45 0x23.
void io_write_s16_le(FILE* stream, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  write_byte(stream, v);
  write_byte(stream, v >> 8);
}

void io_write_s16_be(FILE* stream, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  write_byte(stream, v >> 8);
  write_byte(stream, v);
}

// Shifts 0, 8, 16 and 24 send the least significant byte first: -2 writes FE FF FF FF.
void io_write_s32_le(FILE* stream, int32_t value) {
  const uint32_t v = bits_of(value);
  for (int shift = 0; shift < 32; shift += 8) write_byte(stream, v >> shift);
}

void io_write_s32_le_2(FILE* stream, int32_t value) { io_write_s32_le(stream, value); }

void io_write_s32_be(FILE* stream, int32_t value) {
  const uint32_t v = bits_of(value);
  for (int shift = 24; shift >= 0; shift -= 8) write_byte(stream, v >> shift);
}

int io_read_bytes(FILE* stream, uint8_t* buffer, int count) {
  int stored = 0;
  while (stored < count && !std::feof(stream)) buffer[stored++] = static_cast<uint8_t>(read_byte(stream));
  return stored;
}

// Only the bytes actually stored are reversed, so after a short read they sit at the front of
// buffer.
int io_read_bytes_reversed(FILE* stream, uint8_t* buffer, int count) {
  const int stored = io_read_bytes(stream, buffer, count);
  std::reverse(buffer, buffer + stored);
  return stored;
}

void io_write_bytes(FILE* stream, const uint8_t* buffer, int count) {
  for (int i = 0; i < count; ++i) write_byte(stream, buffer[i]);
}

void io_write_bytes_reversed(FILE* stream, const uint8_t* buffer, int count) {
  // A count of zero or less writes nothing.
  for (int i = count - 1; i >= 0; --i) write_byte(stream, buffer[i]);
}

// All six readers return a double, so the 10-byte form keeps no more precision than a double
// holds.
double io_read_f32_be(FILE* stream) { return read_ieee<kIeeeF32Bytes>(stream, false, ieee_f32_decode); }
double io_read_f32_le(FILE* stream) { return read_ieee<kIeeeF32Bytes>(stream, true, ieee_f32_decode); }
double io_read_f64_be(FILE* stream) { return read_ieee<kIeeeF64Bytes>(stream, false, ieee_f64_decode); }
double io_read_f64_le(FILE* stream) { return read_ieee<kIeeeF64Bytes>(stream, true, ieee_f64_decode); }
double io_read_f80_be(FILE* stream) { return read_ieee<kIeeeF80Bytes>(stream, false, ieee_f80_decode); }
double io_read_f80_le(FILE* stream) { return read_ieee<kIeeeF80Bytes>(stream, true, ieee_f80_decode); }

void io_write_f32_le(FILE* stream, double value) { write_ieee<kIeeeF32Bytes>(stream, value, true, ieee_f32_encode); }
void io_write_f32_be(FILE* stream, double value) { write_ieee<kIeeeF32Bytes>(stream, value, false, ieee_f32_encode); }
void io_write_f64_le(FILE* stream, double value) { write_ieee<kIeeeF64Bytes>(stream, value, true, ieee_f64_encode); }
void io_write_f64_be(FILE* stream, double value) { write_ieee<kIeeeF64Bytes>(stream, value, false, ieee_f64_encode); }
void io_write_f80_le(FILE* stream, double value) { write_ieee<kIeeeF80Bytes>(stream, value, true, ieee_f80_encode); }
void io_write_f80_be(FILE* stream, double value) { write_ieee<kIeeeF80Bytes>(stream, value, false, ieee_f80_encode); }
