// The model's Hartley transforms against the direct sum of their definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "psy_model/psy_fft.h"

namespace {

double hann(int n, int size) { return (1.0 - std::cos((n + 0.5) * 2.0 * M_PI / size)) / 2.0; }

// X[k] = sum over n of w(n) s[n] (cos + sin)(2 pi n k / N), in long double.
std::vector<double> direct_hartley(const int16_t* s, int size) {
  std::vector<long double> cas(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    const long double a = 2.0L * M_PI * i / size;
    cas[static_cast<size_t>(i)] = std::cos(a) + std::sin(a);
  }
  std::vector<double> out(static_cast<size_t>(size));
  for (int k = 0; k < size; ++k) {
    long double sum = 0;
    for (int n = 0; n < size; ++n) sum += hann(n, size) * s[n] * cas[static_cast<size_t>((n * k) % size)];
    out[static_cast<size_t>(k)] = static_cast<double>(sum);
  }
  return out;
}

std::vector<int16_t> random_pcm(int size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(-32768, 32767);
  std::vector<int16_t> v(static_cast<size_t>(size));
  for (auto& x : v) x = static_cast<int16_t>(u(rng));
  return v;
}

// Largest deviation from the direct sum relative to the largest output.
double relative_error(const float* fast, const std::vector<double>& slow) {
  double peak = 0, err = 0;
  for (size_t k = 0; k < slow.size(); ++k) {
    peak = std::max(peak, std::fabs(slow[k]));
    err = std::max(err, std::fabs(fast[k] - slow[k]));
  }
  return err / peak;
}

TEST(PsyFft, LongAndShortTransformsMatchTheDirectSumInBothChannels) {
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const std::vector<int16_t> left = random_pcm(kPsyLongFft, seed);
    const std::vector<int16_t> right = random_pcm(kPsyLongFft, seed + 100);
    const int16_t* pcm[2] = {left.data(), right.data()};
    for (int chn = 0; chn < 2; ++chn) {
      float out[kPsyLongFft];
      psy_spectrum_long(out, chn, pcm);
      EXPECT_LT(relative_error(out, direct_hartley(pcm[chn], kPsyLongFft)), 1e-5);

      float shorts[kPsyShortBlocks][kPsyShortFft];
      psy_spectrum_short(shorts, chn, pcm);
      for (int j = 0; j < kPsyShortBlocks; ++j) {
        SCOPED_TRACE(j);
        const int16_t* start = pcm[chn] + kPsyShortHop * (j + 1);
        EXPECT_LT(relative_error(shorts[j], direct_hartley(start, kPsyShortFft)), 1e-5);
      }
    }
  }
}

TEST(PsyFft, EachLineOfASingleImpulseFollowsTheWindowedCas) {
  // An impulse at sample m gives X[k] = w(m) A cas(2 pi m k / N): every line checks the
  // input permutation and one rotation of every stage, to single precision.
  for (int m : {0, 1, 37, 511, 512, 1000}) {
    std::vector<int16_t> s(kPsyLongFft, 0);
    s[static_cast<size_t>(m)] = 1000;
    const int16_t* pcm[2] = {s.data(), s.data()};
    float out[kPsyLongFft];
    psy_spectrum_long(out, 0, pcm);
    for (int k = 0; k < kPsyLongFft; ++k) {
      const double a = 2.0 * M_PI * ((m * k) % kPsyLongFft) / kPsyLongFft;
      ASSERT_NEAR(out[k], hann(m, kPsyLongFft) * 1000 * (std::cos(a) + std::sin(a)), 1e-2) << m << " " << k;
    }
  }
}

TEST(PsyFft, ConstantInputGivesTheWindowSumAndItsNeighbours) {
  for (int c : {1, -300, 32767}) {
    SCOPED_TRACE(c);
    std::vector<int16_t> s(kPsyLongFft, static_cast<int16_t>(c));
    const int16_t* pcm[2] = {s.data(), s.data()};
    float out[kPsyLongFft];
    psy_spectrum_long(out, 1, pcm);
    EXPECT_NEAR(out[0], 512.0 * c, 512.0 * std::abs(c) * 1e-6);
    EXPECT_NEAR(out[1] / c, -255.2, 0.05);
    EXPECT_NEAR(out[1023] / c, -256.8, 0.05);
    for (int k = 2; k < 1023; ++k) ASSERT_NEAR(out[k] / c, 0.0, 1e-3) << k;
    // Power of line 0, line 1 and above.
    const double p1 = (static_cast<double>(out[1]) * out[1] + static_cast<double>(out[1023]) * out[1023]) / 2;
    EXPECT_NEAR(p1 / (65536.0 * c * c), 1.0, 1e-3);
  }
  std::vector<int16_t> full(kPsyLongFft, 32767);
  const int16_t* pcm[2] = {full.data(), full.data()};
  float out[kPsyLongFft];
  psy_spectrum_long(out, 0, pcm);
  EXPECT_FLOAT_EQ(out[0], 16776704.0f);
}

TEST(PsyFft, SilenceGivesZeroSpectra) {
  std::vector<int16_t> s(kPsyLongFft, 0);
  const int16_t* pcm[2] = {s.data(), s.data()};
  float out[kPsyLongFft];
  float shorts[kPsyShortBlocks][kPsyShortFft];
  psy_spectrum_long(out, 0, pcm);
  psy_spectrum_short(shorts, 0, pcm);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  for (auto& block : shorts) {
    for (float v : block) ASSERT_EQ(v, 0.0f);
  }
}

TEST(PsyFft, ShortSubBlocksSeeOnlyTheirOwnSamples) {
  // Sub-block j covers samples 192 (j + 1) .. 192 (j + 1) + 255: a click at 400 lies in
  // sub-blocks 0 and 1 only, one at 850 after all of them.
  for (int m : {400, 850}) {
    std::vector<int16_t> s(kPsyLongFft, 0);
    s[static_cast<size_t>(m)] = 20000;
    const int16_t* pcm[2] = {s.data(), s.data()};
    float shorts[kPsyShortBlocks][kPsyShortFft];
    psy_spectrum_short(shorts, 0, pcm);
    for (int j = 0; j < kPsyShortBlocks; ++j) {
      const int start = kPsyShortHop * (j + 1);
      const bool inside = m >= start && m < start + kPsyShortFft;
      double energy = 0;
      for (float v : shorts[j]) energy += static_cast<double>(v) * v;
      EXPECT_EQ(energy > 0, inside) << m << " " << j;
    }
  }
}

}  // namespace
