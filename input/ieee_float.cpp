/*
 * Converts between double and the big-endian byte images of IEEE single (4 bytes), double (8
 * bytes) and 80-bit extended (10 bytes) numbers, by arithmetic on their fields with ldexp, frexp
 * and floor rather than through the machine's own layout. Each decoder extracts sign, exponent and
 * mantissa and scales the mantissa by a power of two. Each encoder first splits the magnitude with
 * split_magnitude into f in [0.5, 1) and e, then places the fields. Encoders truncate extra
 * mantissa bits toward zero and write too-large values, infinities and NaNs as infinity. Decoders
 * turn every maximum-exponent image, NaN images included, into infinity. Mantissas wider than 32
 * bits are handled as two 32-bit words.
 */
#include "input/ieee_float.h"

#include <cmath>

namespace {

constexpr uint32_t kSignBit32 = 0x80000000u;
constexpr unsigned kSignBit16 = 0x8000u;

uint32_t load_u32_be(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

void store_u32_be(uint32_t w, uint8_t* b) {
  b[0] = static_cast<uint8_t>(w >> 24);
  b[1] = static_cast<uint8_t>(w >> 16);
  b[2] = static_cast<uint8_t>(w >> 8);
  b[3] = static_cast<uint8_t>(w);
}

double apply_sign(bool negative, double magnitude) { return negative ? -magnitude : magnitude; }

// The integer part of a non-negative value below 2^32.
uint32_t floor_u32(double x) { return static_cast<uint32_t>(std::floor(x)); }

// Splits |value| for the encoders: false for zero, which every format writes as all zeros.
// Infinity and NaN come back with f = their own value, which is not below 1.
bool split_magnitude(double& value, bool& negative, double& f, int& e) {
  negative = value < 0;
  if (negative) value = -value;
  // Both zeros return here, so a negative zero is written with its sign bit clear.
  if (value == 0) return false;
  e = 0;
  // A NaN also gets HUGE_VAL, and since NaN < 0 is false it is written as positive infinity.
  f = std::isfinite(value) ? std::frexp(value, &e) : HUGE_VAL;
  return true;
}

}  // namespace

double ieee_f32_decode(const uint8_t bytes[kIeeeF32Bytes]) {
  const uint32_t w = load_u32_be(bytes);
  const bool negative = (w & kSignBit32) != 0;
  const int e = static_cast<int>((w >> 23) & 0xFFu);
  const uint32_t m = w & 0x7FFFFFu;
  if ((w & ~kSignBit32) == 0) return apply_sign(negative, 0.0);
  if (e == 255) return apply_sign(negative, HUGE_VAL);
  // Subnormal: there is no implicit bit, and the value is m * 2^-149 = m * 2^-23 * 2^-126.
  if (e == 0) return apply_sign(negative, std::ldexp(static_cast<double>(m), -149));
  // Normal: the implicit bit 2^23 joins m, and 150 = bias 127 + 23 fraction bits. 0x3F800000 has e
  // 127 and m 0, giving 2^23 * 2^-23 = 1.
  return apply_sign(negative, std::ldexp(static_cast<double>(m + 0x800000u), e - 150));
}

double ieee_f64_decode(const uint8_t bytes[kIeeeF64Bytes]) {
  const uint32_t hi = load_u32_be(bytes);
  const uint32_t lo = load_u32_be(bytes + 4);
  const bool negative = (hi & kSignBit32) != 0;
  const int e = static_cast<int>((hi >> 20) & 0x7FFu);
  const uint32_t m = hi & 0xFFFFFu;
  if (hi == 0 && lo == 0) return 0.0;
  if (e == 2047) return apply_sign(negative, HUGE_VAL);
  if (e == 0) {
    // The 52 fraction bits are split into 20 in hi and 32 in lo; hi's bits weigh 2^32 more than
    // lo's, hence -1042 = -1074 + 32.
    return apply_sign(negative, std::ldexp(static_cast<double>(m), -1042) + std::ldexp(static_cast<double>(lo), -1074));
  }
  // 1043 = bias 1023 + 20 and 1075 = 1023 + 52; 0x100000 is the implicit bit.
  return apply_sign(negative, std::ldexp(static_cast<double>(m + 0x100000u), e - 1043) +
                                  std::ldexp(static_cast<double>(lo), e - 1075));
}

double ieee_f80_decode(const uint8_t bytes[kIeeeF80Bytes]) {
  const bool negative = (bytes[0] & 0x80u) != 0;
  const int e = ((bytes[0] & 0x7F) << 8) | bytes[1];
  const uint32_t hi = load_u32_be(bytes + 2);  // holds the explicit integer bit
  const uint32_t lo = load_u32_be(bytes + 6);
  if (e == 0 && hi == 0 && lo == 0) return apply_sign(negative, 0.0);
  // Past this test the integer bit is explicit in bit 31 of hi, so the value is hi *
  // 2^(e-16383-31) + lo * 2^(e-16383-63): e 16383 and hi 0x80000000 give 1.
  if (e == 32767) return apply_sign(negative, HUGE_VAL);
  // Unnormal and denormal images take the general formula.
  return apply_sign(negative, std::ldexp(static_cast<double>(hi), e - 16383 - 31) +
                                  std::ldexp(static_cast<double>(lo), e - 16383 - 63));
}

void ieee_f32_encode(double value, uint8_t bytes[kIeeeF32Bytes]) {
  bool negative = false;
  double f = 0;
  int e = 0;
  uint32_t word = 0;
  if (split_magnitude(value, negative, f, e)) {
    const uint32_t sign = negative ? kSignBit32 : 0;
    // frexp leaves value = f * 2^e with f in [0.5, 1), so the largest finite single, just under
    // 2^128, has e 128. A larger e, or the f = HUGE_VAL that split_magnitude returns, means
    // infinity.
    if (!(f < 1.0) || e > 128) {
      // Magnitudes of 2^128 and more have no finite single: infinity, never a NaN image.
      word = sign | 0x7F800000u;
    } else if (e < -125) {
      // Below 2^-126 (e < -125) the image is subnormal, and its mantissa is value * 2^149 = f *
      // 2^(e+149). A negative s means the value is below 2^-149, and it truncates to a signed
      // zero.
      const int s = e + 149;
      word = s < 0 ? sign : sign | floor_u32(std::ldexp(f, s));
    } else {
      // f * 2^24 lies in [2^23, 2^24), so removing the implicit bit leaves the 23 fraction bits.
      // The exponent field is e + 126 because value = 2f * 2^(e-1). For 1.0, f is 0.5 and e is 1:
      // field 127 and m 0x800000 give the word 0x3F800000.
      const uint32_t m = floor_u32(std::ldexp(f, 24));
      word = sign | (static_cast<uint32_t>(e + 126) << 23) | (m - 0x800000u);
    }
  }
  store_u32_be(word, bytes);
}

void ieee_f64_encode(double value, uint8_t bytes[kIeeeF64Bytes]) {
  bool negative = false;
  double f = 0;
  int e = 0;
  uint32_t hi = 0, lo = 0;
  if (split_magnitude(value, negative, f, e)) {
    const uint32_t sign = negative ? kSignBit32 : 0;
    if (!(f < 1.0) || e > 1025) {
      hi = sign | 0x7FF00000u;
    } else if (e < -1021) {
      // Below 2^-1022 the 52-bit mantissa is f * 2^(e+1074). Its upper 20 bits, f * 2^(e+1042), go
      // in hi, and the remaining fraction times 2^32 fills lo.
      const int s = e + 1042;
      if (s >= 0) {
        const double scaled = std::ldexp(f, s);
        const double m = std::floor(scaled);
        hi = sign | static_cast<uint32_t>(m);
        lo = floor_u32(std::ldexp(scaled - m, 32));
      } else {
        hi = sign;
        // With s negative, hi holds only the sign and lo alone carries f * 2^(s+32); a negative s
        // + 32 leaves lo zero.
        lo = s + 32 >= 0 ? floor_u32(std::ldexp(f, s + 32)) : 0;
      }
    } else {
      // f * 2^21 lies in [2^20, 2^21). Its integer part is the implicit bit plus the top 20
      // fraction bits, and the remaining fraction times 2^32 is the low word.
      const double scaled = std::ldexp(f, 21);
      const double m = std::floor(scaled);
      hi = sign | (static_cast<uint32_t>(e + 1022) << 20) | (static_cast<uint32_t>(m) - 0x100000u);
      lo = floor_u32(std::ldexp(scaled - m, 32));
    }
  }
  store_u32_be(hi, bytes);
  store_u32_be(lo, bytes + 4);
}

void ieee_f80_encode(double value, uint8_t bytes[kIeeeF80Bytes]) {
  bool negative = false;
  double f = 0;
  int e = 0;
  unsigned exponent_field = 0;
  uint32_t hi = 0, lo = 0;
  if (split_magnitude(value, negative, f, e)) {
    const unsigned sign = negative ? kSignBit16 : 0;
    if (!(f < 1.0) || e > 16384) {
      exponent_field = sign | 0x7FFFu;
    } else {
      if (e + 16382 < 0) {
        f = std::ldexp(f, e + 16382);
        e = -16382;
      }
      exponent_field = sign | static_cast<unsigned>(e + 16382);
      // The integer bit is kept explicitly: for f in [0.5, 1), f * 2^32 lies in [2^31, 2^32), so
      // bit 31 of hi is set.
      const double scaled = std::ldexp(f, 32);
      const double m = std::floor(scaled);
      hi = static_cast<uint32_t>(m);
      lo = floor_u32(std::ldexp(scaled - m, 32));
    }
  }
  bytes[0] = static_cast<uint8_t>(exponent_field >> 8);
  bytes[1] = static_cast<uint8_t>(exponent_field);
  store_u32_be(hi, bytes + 2);
  store_u32_be(lo, bytes + 6);
}
