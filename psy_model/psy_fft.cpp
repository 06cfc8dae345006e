#include "psy_model/psy_fft.h"
#include "layer3/layer3_constants.h"

#include <cmath>
#include <cstring>

#include "layer3/vector_clones.h"
#include "psy_model/psy_lanes.h"

namespace {

constexpr int kRotationStages = 4;        // groups of 16, 64, 256 and 1024 points
constexpr int kBitReversalEntries = 128;
constexpr int kMaxTwiddles = kPsyLongFft / 8;  // q/2 of the last stage
// Entries 0 .. q/2 of every stage: entry q/2 (zero) is read by the lane of the middle line,
// whose result is dropped.
constexpr int kTwiddleEntries = kMaxTwiddles + 1;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr int kTwiddleKinds = 6;          // cos and sin of k a, 2 k a, 3 k a

// Entry i is i with its 8 bits reversed: the first sample of the i-th group of four after
// the input permutation of the radix-2 decimation in time.
struct bit_reversal_table {
  int16_t entry[kBitReversalEntries];
};
constexpr bit_reversal_table make_bit_reversal() {
  bit_reversal_table t{};
  for (int i = 0; i < kBitReversalEntries; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t.entry[i] = static_cast<int16_t>(r);
  }
  return t;
}
constexpr bit_reversal_table bit_reversal = make_bit_reversal();
static_assert(bit_reversal.entry[1] == 128 && bit_reversal.entry[2] == 64 && bit_reversal.entry[3] == 192,
              "8-bit reversal");

// The windows and rotations, computed once on first use and constant afterwards.
struct fft_tables {
  // Hann windows: w[n] = (1 - cos((n + 0.5) 2 pi / N)) / 2 for n < N/2, the second half the
  // first one mirrored (w[N - 1 - n]), stored whole so that every sample's factor is at its
  // own index; rounded to single precision, held widened to double (exactly) as the
  // products take them.
  double long_window[kPsyLongFft];
  double short_window[kPsyShortFft];
  // (cos a, sin a) for a = 2 pi / group length, group lengths 16, 64, 256, 1024.
  float rotation[kRotationStages][2];
  // The twiddles of each stage's butterflies k = 1 .. q/2 - 1 (q a quarter group): cos and
  // sin of k a, 2 k a and 3 k a, in single precision, as the stage's recurrence from the
  // rotation makes them, held widened to double (exactly) as every use takes them;
  // [stage][which][k], so that neighbouring butterflies' twiddles are adjacent.
  double twiddle[kRotationStages][kTwiddleKinds][kTwiddleEntries];
};

fft_tables build_fft_tables() {
  fft_tables t{};
  for (int k = 0; k < kRotationStages; ++k) {
    // pi/8, pi/32, pi/128, pi/512, each rounded to single precision first.
    const float angle = static_cast<float>(kPi / (8 << (2 * k)));
    t.rotation[k][0] = static_cast<float>(std::cos(angle));
    t.rotation[k][1] = static_cast<float>(std::sin(angle));
  }
  for (int stage = 0; stage < kRotationStages; ++stage) {
    const int q = (16 << (2 * stage)) / 4;
    const double c = t.rotation[stage][0];
    const double s = t.rotation[stage][1];
    float c1 = t.rotation[stage][0];
    float s1 = t.rotation[stage][1];
    for (int k = 1; k < q / 2; ++k) {
      float w[kTwiddleKinds];
      w[0] = c1;
      w[1] = s1;
      w[2] = static_cast<float>(static_cast<double>(c1) * c1 - static_cast<double>(s1) * s1);
      w[3] = static_cast<float>(2.0 * s1 * c1);
      w[4] = static_cast<float>(static_cast<double>(c1) * w[2] - static_cast<double>(s1) * w[3]);
      w[5] = static_cast<float>(static_cast<double>(s1) * w[2] + static_cast<double>(c1) * w[3]);
      for (int i = 0; i < kTwiddleKinds; ++i) t.twiddle[stage][i][k] = w[i];
      const float next_c = static_cast<float>(c1 * c - s1 * s);
      s1 = static_cast<float>(s1 * c + c1 * s);
      c1 = next_c;
    }
  }
  for (int n = 0; n < kPsyLongFft / 2; ++n) {
    t.long_window[n] = static_cast<float>((1.0 - std::cos((n + 0.5) * (2.0 * kPi / kPsyLongFft))) / 2.0);
    t.long_window[kPsyLongFft - 1 - n] = t.long_window[n];
  }
  for (int n = 0; n < kPsyShortFft / 2; ++n) {
    t.short_window[n] = static_cast<float>((1.0 - std::cos((n + 0.5) * (2.0 * kPi / kPsyShortFft))) / 2.0);
    t.short_window[kPsyShortFft - 1 - n] = t.short_window[n];
  }
  return t;
}

// The initialisation of a function-local static is thread-safe, so encoders running side by
// side share one copy.
const fft_tables& tables() {
  static const fft_tables t = build_fft_tables();
  return t;
}


// A line's new value, or with kKeepMiddle in the last lane the value it had.
template <bool kKeepMiddle>
[[gnu::always_inline]] inline psy_double_lanes kept(psy_double_lanes value, psy_double_lanes before) {
  if constexpr (kKeepMiddle) {
    return psy_select_lanes(psy_lane_mask{0, 0, 0, -1}, before, value);
  } else {
    (void)before;
    return value;
  }
}

// The twiddle butterflies k .. k + 3 of a group g of four quarters of q side by side: lines
// k and q - k of each quarter. With kKeepMiddle the last lane is the middle line q/2, which
// the butterfly of lines 0 and q/2 has made: its lines are written back as they were.
template <bool kKeepMiddle>
[[gnu::always_inline]] inline void twiddle_lanes(float* g, int q, int k, const double (*w)[kTwiddleEntries]) {
  const int kp = q - k - (kPsyLanes - 1);  // lowest of the lanes' lines q - k
  psy_double_lanes c1, s1, c2, s2, c3, s3;
  std::memcpy(&c1, w[0] + k, sizeof c1);
  std::memcpy(&s1, w[1] + k, sizeof s1);
  std::memcpy(&c2, w[2] + k, sizeof c2);
  std::memcpy(&s2, w[3] + k, sizeof s2);
  std::memcpy(&c3, w[4] + k, sizeof c3);
  std::memcpy(&s3, w[5] + k, sizeof s3);
  const psy_double_lanes a1 = psy_load_lanes(g + 2 * q + k), b1 = psy_load_lanes_reversed(g + 2 * q + kp);
  const psy_double_lanes a2 = psy_load_lanes(g + q + k), b2 = psy_load_lanes_reversed(g + q + kp);
  const psy_double_lanes a3 = psy_load_lanes(g + 3 * q + k), b3 = psy_load_lanes_reversed(g + 3 * q + kp);
  const psy_double_lanes t1 = psy_round_lanes(c1 * a1 + s1 * b1);
  const psy_double_lanes u1 = psy_round_lanes(s1 * a1 - c1 * b1);
  const psy_double_lanes t2 = psy_round_lanes(c2 * a2 + s2 * b2);
  const psy_double_lanes u2 = psy_round_lanes(s2 * a2 - c2 * b2);
  const psy_double_lanes t3 = psy_round_lanes(c3 * a3 + s3 * b3);
  const psy_double_lanes u3 = psy_round_lanes(s3 * a3 - c3 * b3);
  const psy_double_lanes x0 = psy_load_lanes(g + k), x0p = psy_load_lanes_reversed(g + kp);
  psy_store_lanes(g + k, kept<kKeepMiddle>(x0 + t1 + t2 + t3, x0));
  psy_store_lanes(g + q + k, kept<kKeepMiddle>(x0 - u1 - t2 + u3, a2));
  psy_store_lanes(g + 2 * q + k, kept<kKeepMiddle>(x0 - t1 + t2 - t3, a1));
  psy_store_lanes(g + 3 * q + k, kept<kKeepMiddle>(x0 + u1 - t2 - u3, a3));
  psy_store_lanes_reversed(g + kp, kept<kKeepMiddle>(x0p + t1 + u2 - t3, x0p));
  psy_store_lanes_reversed(g + q + kp, kept<kKeepMiddle>(x0p + u1 - u2 + u3, b2));
  psy_store_lanes_reversed(g + 2 * q + kp, kept<kKeepMiddle>(x0p - t1 + u2 + t3, b1));
  psy_store_lanes_reversed(g + 3 * q + kp, kept<kKeepMiddle>(x0p - u1 - u2 - u3, b3));
}

// The twiddle butterflies k = 1 .. q/2 - 1 of one group (q/2 - 1 is 3 modulo 4), four at a
// time, the last three with the middle line as a fourth lane that keeps its value.
VELK_VECTOR_CLONES void twiddle_group(float* g, int q, const double (*w)[kTwiddleEntries]) {
  const int last = q / 2 - (kPsyLanes - 1);
  for (int k = 1; k < last; k += kPsyLanes) twiddle_lanes<false>(g, q, k, w);
  twiddle_lanes<true>(g, q, last, w);
}

constexpr int kFirstGroup = 16;                       // group length of the first stage
constexpr int kFirstBlock = kPsyLanes * kFirstGroup;  // the groups one pass makes side by side

// The input permutation's four-point transforms and the first stage (groups of 16) of four
// neighbouring groups side by side, lane l for the group at base + 16 l: every value is made
// with the operations of the stage-by-stage order (each four-point sum added from the left,
// each stage's results rounded to single precision), so the lanes equal the scalar results.
inline void first_stages_block(float* x, int base, int n, int table_step, const double* windowed,
                               const double (*w)[kTwiddleEntries]) {
  const int quarter = n / 4;
  const int half = n / 2;
  // Position base + 16 l + 4 r holds the four-point transform of permutation entry
  // (base - odd half) / 4 + 4 l + r, over the even samples in the first half of x and the odd
  // ones in the second; a block never straddles the two.
  const int odd = base >= half ? 1 : 0;
  const int first_entry = (base - odd * half) / 4;
  psy_double_lanes g[kFirstGroup];
  for (int r = 0; r < 4; ++r) {
    psy_double_lanes a, b, c, d;
    for (int l = 0; l < kPsyLanes; ++l) {
      const int k = bit_reversal.entry[(first_entry + 4 * l + r) * table_step] + odd;
      a[l] = windowed[k];
      b[l] = windowed[k + quarter];
      c[l] = windowed[k + half];
      d[l] = windowed[k + 3 * quarter];
    }
    g[4 * r] = psy_round_lanes(a + b + c + d);
    g[4 * r + 1] = psy_round_lanes(a + b - c - d);
    g[4 * r + 2] = psy_round_lanes(a - b + c - d);
    g[4 * r + 3] = psy_round_lanes(a - b - c + d);
  }

  // The first stage, q = 4: butterflies 0 and q/2, and the twiddle butterfly 1.
  const psy_double_lanes x0 = g[0], x2 = g[4], x1 = g[8], x3 = g[12];
  g[0] = psy_round_lanes(x0 + x1 + x2 + x3);
  g[4] = psy_round_lanes(x0 + x1 - x2 - x3);
  g[8] = psy_round_lanes(x0 - x1 + x2 - x3);
  g[12] = psy_round_lanes(x0 - x1 - x2 + x3);
  const psy_double_lanes y0 = g[2], y2 = g[6], y1 = g[10], y3 = g[14];
  g[2] = psy_round_lanes(y0 + kSqrt2 * y1 + y2);
  g[6] = psy_round_lanes(y0 - y2 + kSqrt2 * y3);
  g[10] = psy_round_lanes(y0 - kSqrt2 * y1 + y2);
  g[14] = psy_round_lanes(y0 - y2 - kSqrt2 * y3);
  const double c1 = w[0][1], s1 = w[1][1], c2 = w[2][1], s2 = w[3][1], c3 = w[4][1], s3 = w[5][1];
  const psy_double_lanes a1 = g[9], b1 = g[11], a2 = g[5], b2 = g[7], a3 = g[13], b3 = g[15];
  const psy_double_lanes t1 = psy_round_lanes(c1 * a1 + s1 * b1);
  const psy_double_lanes u1 = psy_round_lanes(s1 * a1 - c1 * b1);
  const psy_double_lanes t2 = psy_round_lanes(c2 * a2 + s2 * b2);
  const psy_double_lanes u2 = psy_round_lanes(s2 * a2 - c2 * b2);
  const psy_double_lanes t3 = psy_round_lanes(c3 * a3 + s3 * b3);
  const psy_double_lanes u3 = psy_round_lanes(s3 * a3 - c3 * b3);
  const psy_double_lanes z0 = g[1], z0p = g[3];
  g[1] = z0 + t1 + t2 + t3;
  g[5] = z0 - u1 - t2 + u3;
  g[9] = z0 - t1 + t2 - t3;
  g[13] = z0 + u1 - t2 - u3;
  g[3] = z0p + t1 + u2 - t3;
  g[7] = z0p + u1 - u2 + u3;
  g[11] = z0p - t1 + u2 + t3;
  g[15] = z0p - u1 - u2 - u3;

  // Back to one group per row: a 4 x 4 transposition of each quarter's four values.
  for (int r = 0; r < 4; ++r) {
    const psy_float_lanes f0 = __builtin_convertvector(g[4 * r], psy_float_lanes);
    const psy_float_lanes f1 = __builtin_convertvector(g[4 * r + 1], psy_float_lanes);
    const psy_float_lanes f2 = __builtin_convertvector(g[4 * r + 2], psy_float_lanes);
    const psy_float_lanes f3 = __builtin_convertvector(g[4 * r + 3], psy_float_lanes);
    const psy_float_lanes lo01 = __builtin_shufflevector(f0, f1, 0, 4, 1, 5);
    const psy_float_lanes hi01 = __builtin_shufflevector(f0, f1, 2, 6, 3, 7);
    const psy_float_lanes lo23 = __builtin_shufflevector(f2, f3, 0, 4, 1, 5);
    const psy_float_lanes hi23 = __builtin_shufflevector(f2, f3, 2, 6, 3, 7);
    const psy_float_lanes row[kPsyLanes] = {
        __builtin_shufflevector(lo01, lo23, 0, 1, 4, 5), __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7),
        __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5), __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7)};
    for (int l = 0; l < kPsyLanes; ++l) std::memcpy(x + base + kFirstGroup * l + 4 * r, &row[l], sizeof row[l]);
  }
}

// Radix-4 decimation-in-time Hartley transform of the samples s[0..n-1], windowed, into x.
// After the permutation each group of length L holds, in quarters, the transforms of the
// samples of the group's sequence that are 0, 2, 1 and 3 modulo 4; one stage combines them.
VELK_VECTOR_CLONES void hartley(float* x, int n, const double* window, const fft_tables& t, const int16_t* s) {
  const int table_step = kPsyLongFft / n;
  // The windowed samples, each made once instead of at each of its uses.
  double windowed[kPsyLongFft];
  for (int m = 0; m < n; ++m) windowed[m] = window[m] * s[m];
  for (int base = 0; base < n; base += kFirstBlock) {
    first_stages_block(x, base, n, table_step, windowed, t.twiddle[0]);
  }

  int stage = 1;
  for (int len = 4 * kFirstGroup; len <= n; len *= 4, ++stage) {
    const int q = len / 4;
    for (int base = 0; base < n; base += len) {
      float* g = x + base;
      const double x0 = g[0], x2 = g[q], x1 = g[2 * q], x3 = g[3 * q];
      g[0] = static_cast<float>(x0 + x1 + x2 + x3);
      g[q] = static_cast<float>(x0 + x1 - x2 - x3);
      g[2 * q] = static_cast<float>(x0 - x1 + x2 - x3);
      g[3 * q] = static_cast<float>(x0 - x1 - x2 + x3);

      const int k = q / 2;
      const double y0 = g[k], y2 = g[q + k], y1 = g[2 * q + k], y3 = g[3 * q + k];
      g[k] = static_cast<float>(y0 + kSqrt2 * y1 + y2);
      g[q + k] = static_cast<float>(y0 - y2 + kSqrt2 * y3);
      g[2 * q + k] = static_cast<float>(y0 - kSqrt2 * y1 + y2);
      g[3 * q + k] = static_cast<float>(y0 - y2 - kSqrt2 * y3);
    }

    for (int base = 0; base < n; base += len) twiddle_group(x + base, q, t.twiddle[stage]);
  }
}

}  // namespace

void psy_spectrum_long(float out[kPsyLongFft], int chn, const int16_t* const pcm[2]) {
  const fft_tables& t = tables();
  hartley(out, kPsyLongFft, t.long_window, t, pcm[chn]);
}

void psy_spectrum_short(float out[kPsyShortBlocks][kPsyShortFft], int chn, const int16_t* const pcm[2]) {
  const fft_tables& t = tables();
  for (int j = 0; j < kPsyShortBlocks; ++j) {
    hartley(out[j], kPsyShortFft, t.short_window, t, pcm[chn] + kPsyShortHop * (j + 1));
  }
}
