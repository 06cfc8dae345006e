// Conversions between the machine's double and the big-endian byte images of IEEE 754
// single (4 bytes), double (8 bytes) and 80-bit extended (10 bytes) numbers, done with
// integer field arithmetic and ldexp/frexp so that they hold whatever the machine's own
// floating-point layout. Entries: ieee_f{32,64,80}_{decode,encode}. No state.
#pragma once

#include <cstdint>

constexpr int kIeeeF32Bytes = 4;
constexpr int kIeeeF64Bytes = 8;
constexpr int kIeeeF80Bytes = 10;

// Images are most significant byte first. NaN images decode as infinity of their sign.
[[nodiscard]] double ieee_f32_decode(const uint8_t bytes[kIeeeF32Bytes]);
[[nodiscard]] double ieee_f64_decode(const uint8_t bytes[kIeeeF64Bytes]);
[[nodiscard]] double ieee_f80_decode(const uint8_t bytes[kIeeeF80Bytes]);

// Mantissa bits that do not fit are cut off (toward zero), never rounded; values too
// large for the format, infinities and NaN become infinity of their sign.
void ieee_f32_encode(double value, uint8_t bytes[kIeeeF32Bytes]);
void ieee_f64_encode(double value, uint8_t bytes[kIeeeF64Bytes]);
void ieee_f80_encode(double value, uint8_t bytes[kIeeeF80Bytes]);
