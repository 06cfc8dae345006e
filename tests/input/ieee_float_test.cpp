// The IEEE conversions against worked images and against the machine's own layouts.
#include "input/ieee_float.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

template <int kBytes>
bytes encoded(void (*encode)(double, uint8_t*), double value) {
  bytes image(kBytes);
  encode(value, image.data());
  return image;
}

bytes big_endian_image(const void* native, size_t size) {
  bytes image(size);
  std::memcpy(image.data(), native, size);
  std::reverse(image.begin(), image.end());  // the machines we build on are little-endian
  return image;
}

// The largest single not above |y|, with the sign of y; infinity from 2^128 on.
float cut_to_single(double y) {
  const double magnitude = std::fabs(y);
  float cut;
  if (magnitude >= std::ldexp(1.0, 128)) {
    cut = HUGE_VALF;
  } else if (magnitude > FLT_MAX) {
    cut = FLT_MAX;
  } else {
    cut = static_cast<float>(magnitude);
    if (static_cast<double>(cut) > magnitude) cut = std::nextafter(cut, 0.0f);
  }
  return y < 0 ? -cut : cut;
}

struct decode_case {
  bytes image;
  double value;
};

TEST(IeeeFloat, DecodesWorkedImages) {
  const double inf = HUGE_VAL;
  const std::vector<decode_case> f80 = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
      {{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 22050.0},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0xBF, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, -1.5},
      {{0x7F, 0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 1}, inf},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -inf},
      {{0x40, 0x0E, 0x56, 0x22, 0, 0, 0, 0, 0, 0}, 22050.0},  // unnormal: the formula as it stands
  };
  for (const auto& c : f80) EXPECT_EQ(ieee_f80_decode(c.image.data()), c.value) << c.value;

  const std::vector<decode_case> f32 = {
      {{0x3F, 0x80, 0, 0}, 1.0},
      {{0, 0, 0, 1}, std::ldexp(1.0, -149)},
      {{0x7F, 0x80, 0, 0}, inf},
      {{0x7F, 0xC0, 0, 0}, inf},  // NaN image
      {{0xC0, 0x49, 0x0F, 0xDB}, -3.1415927410125732},
  };
  for (const auto& c : f32) EXPECT_EQ(ieee_f32_decode(c.image.data()), c.value) << c.value;
  const uint8_t minus_zero[4] = {0x80, 0, 0, 0};
  EXPECT_EQ(ieee_f32_decode(minus_zero), 0.0);
  EXPECT_TRUE(std::signbit(ieee_f32_decode(minus_zero)));

  const uint8_t f64_third[8] = {0x3F, 0xD5, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(ieee_f64_decode(f64_third), 1.0 / 3.0);
  const uint8_t f64_nan[8] = {0x7F, 0xF8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ieee_f64_decode(f64_nan), inf);
}

TEST(IeeeFloat, EncodesWorkedValues) {
  EXPECT_EQ((encoded<10>(ieee_f80_encode, 44100.0)), (bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ((encoded<10>(ieee_f80_encode, -0.0)), bytes(10, 0));
  EXPECT_EQ((encoded<10>(ieee_f80_encode, -HUGE_VAL)), (bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Cut off, not rounded up to ...AB.
  EXPECT_EQ((encoded<4>(ieee_f32_encode, 1.0 / 3.0)), (bytes{0x3E, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ((encoded<4>(ieee_f32_encode, -0.0)), bytes(4, 0));
  EXPECT_EQ((encoded<4>(ieee_f32_encode, std::nan(""))), (bytes{0x7F, 0x80, 0, 0}));
  // Finite values beyond the single range become infinity, never a NaN image.
  EXPECT_EQ((encoded<4>(ieee_f32_encode, std::ldexp(1.5, 128))), (bytes{0x7F, 0x80, 0, 0}));
  EXPECT_EQ((encoded<4>(ieee_f32_encode, -std::ldexp(1.0, 300))), (bytes{0xFF, 0x80, 0, 0}));
  EXPECT_EQ((encoded<4>(ieee_f32_encode, std::ldexp(1.0, -150))), (bytes{0, 0, 0, 0}));
  EXPECT_EQ((encoded<8>(ieee_f64_encode, HUGE_VAL)), (bytes{0x7F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

// Every finite double through the 64-bit and 80-bit images and back, bit for bit, and the
// 64-bit image equal to the machine's own; the single image is the double cut toward zero.
TEST(IeeeFloat, MatchesTheMachineLayoutsOnRandomValues) {
  const uint32_t seed = 20240611;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (!std::isfinite(x) || x == 0) continue;  // zeros are worked values above
    SCOPED_TRACE(testing::Message() << "seed " << seed << " value " << x);

    const bytes f64 = encoded<8>(ieee_f64_encode, x);
    ASSERT_EQ(f64, big_endian_image(&x, sizeof x));
    const double back64 = ieee_f64_decode(f64.data());
    ASSERT_EQ(std::memcmp(&back64, &x, sizeof x), 0);

    const bytes f80 = encoded<10>(ieee_f80_encode, x);
    const double back80 = ieee_f80_decode(f80.data());
    ASSERT_TRUE(back80 == x && std::signbit(back80) == std::signbit(x));
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    const long double wide = x;
    ASSERT_EQ(f80, big_endian_image(&wide, kIeeeF80Bytes));
#endif

    // The single image of a value near the single range is the value cut toward zero.
    int unused_exponent = 0;
    const double y = std::ldexp(std::frexp(x, &unused_exponent), static_cast<int>(rng() % 300) - 160);
    const float cut = cut_to_single(y);
    ASSERT_EQ(encoded<4>(ieee_f32_encode, y), big_endian_image(&cut, sizeof cut)) << y;

    const uint32_t single_bits = static_cast<uint32_t>(bits >> 32);
    float s;
    std::memcpy(&s, &single_bits, sizeof s);
    const double s_back = ieee_f32_decode(big_endian_image(&s, sizeof s).data());
    if (std::isnan(s)) {
      ASSERT_EQ(s_back, std::signbit(s) ? -HUGE_VAL : HUGE_VAL);
    } else {
      ASSERT_TRUE(s_back == static_cast<double>(s) && std::signbit(s_back) == std::signbit(s)) << s;
    }
  }
}

#if defined(__x86_64__) && LDBL_MANT_DIG == 64
// The 80-bit decoder against the machine's extended numbers within the double range.
TEST(IeeeFloat, DecodesExtendedImagesLikeTheMachine) {
  const uint32_t seed = 77;
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t mantissa = rng() | 0x8000000000000000ull;
    const uint32_t exponent = 16383 - 1000 + static_cast<uint32_t>(rng() % 2000);
    const uint32_t sign = (rng() & 1) ? 0x8000u : 0;
    uint8_t image[kIeeeF80Bytes];
    const uint32_t field = sign | exponent;
    image[0] = static_cast<uint8_t>(field >> 8);
    image[1] = static_cast<uint8_t>(field);
    for (int b = 0; b < 8; ++b) image[2 + b] = static_cast<uint8_t>(mantissa >> (56 - 8 * b));
    long double wide = 0;
    uint8_t native[sizeof(long double)] = {};
    for (int b = 0; b < kIeeeF80Bytes; ++b) native[b] = image[kIeeeF80Bytes - 1 - b];
    std::memcpy(&wide, native, sizeof wide);
    ASSERT_EQ(ieee_f80_decode(image), static_cast<double>(wide)) << "seed " << seed << " case " << i;
  }
}
#endif

}  // namespace
