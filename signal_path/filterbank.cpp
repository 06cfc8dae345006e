#include "signal_path/filterbank.h"
#include "layer3/layer3_constants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layer3/analysis_window.h"
#include "layer3/lane_abi.h"
#include "layer3/vector_clones.h"

namespace {

// Four (or two) values side by side (the compiler's vector extension): each lane does the
// scalar operations of its own value in their order, so every value is the scalar result.
// Sums kept in such variables stay in registers across their loops.
constexpr int kLanes = 4;
typedef double double_lanes __attribute__((vector_size(kLanes * sizeof(double))));
typedef double double_pair __attribute__((vector_size(2 * sizeof(double))));

inline double_lanes load_lanes(const double* p) {
  double_lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr int kMatrixColumns = 64;
constexpr int kFoldedColumns = 32;
constexpr int kLongWindow = 2 * kSlotsPerGranule;  // 36
constexpr int kShortWindow = 12;
constexpr int kAliasButterflies = 8;
constexpr int kBlockTypes = 4;
// Full-scale units: input 32768 = 1.0 (2^-15), with the MDCT's own 1/9 and 1/3 scales.
constexpr double kLongScale = 1.0 / (9.0 * 32768.0);
constexpr double kShortScale = 1.0 / (3.0 * 32768.0);

// Alias-reduction coefficients c_k of 11172-3 Table B.9.
constexpr double kAliasC[kAliasButterflies] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

struct filterbank_tables {
  // The analysis window backwards, window_reversed[n] = C[511 - n], so that it meets the
  // samples of a slot in the order they lie in memory (oldest first).
  double window_reversed[kPolyphaseWindow];
  // Analysis matrix M[i][k] = cos((2i + 1)(k - 16) pi / 64), folded: column 0 is k = 16,
  // columns 1..16 serve k = 16 -/+ m (equal columns), 17..31 serve k = 48 -/+ m (opposite
  // columns); k = 48 is a zero column.
  double matrix[kSubbands][kFoldedColumns];
  // The same matrix by column, [c][i], so that one column's products for all 32 subbands are
  // adjacent and the subbands accumulate side by side.
  double matrix_by_column[kFoldedColumns][kSubbands];
  // Window x cosine x scale of the long block types (type 2 unused), [type][line][tap].
  double long_mdct[kBlockTypes][kSlotsPerGranule][kLongWindow];
  // The same by tap, [type][tap][line].
  double long_mdct_by_tap[kBlockTypes][kLongWindow][kSlotsPerGranule];
  // Short window x cosine x scale, [line][tap].
  double short_mdct[kShortLines][kShortWindow];
  double cs[kAliasButterflies];
  double ca[kAliasButterflies];
};

double long_window(int block_type, int k) {
  const double normal = std::sin(kPi / 36 * (k + 0.5));
  switch (block_type) {
    case 1:  // start
      if (k < 18) return normal;
      if (k < 24) return 1.0;
      if (k < 30) return std::sin(kPi / 12 * (k - 18 + 0.5));
      return 0.0;
    case 3:  // stop
      if (k < 6) return 0.0;
      if (k < 12) return std::sin(kPi / 12 * (k - 6 + 0.5));
      if (k < 18) return 1.0;
      return normal;
    default:
      return normal;
  }
}

// Lowpass and highpass transition factors of one subband; 1 outside the transitions.
double band_edge_weight(const encoder_settings& s, int sb) {
  const double x = sb / 31.0;
  double w = 1.0;
  if (s.lowpass_start < x && x < s.lowpass_end) {
    w *= std::cos(kPi / 2 * (x - s.lowpass_start) / (s.lowpass_end - s.lowpass_start));
  }
  if (s.highpass_start < x && x < s.highpass_end) {
    w *= std::cos(kPi / 2 * (s.highpass_end - x) / (s.highpass_end - s.highpass_start));
  }
  return w;
}

filterbank_tables build_filterbank_tables() {
  filterbank_tables tables;
  for (int n = 0; n < kPolyphaseWindow; ++n) tables.window_reversed[n] = analysis_window_c[kPolyphaseWindow - 1 - n];
  for (int i = 0; i < kSubbands; ++i) {
    auto m = [i](int k) { return std::cos((2 * i + 1) * (k - 16) * kPi / 64); };
    tables.matrix[i][0] = m(16);
    for (int c = 1; c <= 16; ++c) tables.matrix[i][c] = m(16 + c);
    for (int c = 1; c <= 15; ++c) tables.matrix[i][16 + c] = m(48 - c);
    for (int c = 0; c < kFoldedColumns; ++c) tables.matrix_by_column[c][i] = tables.matrix[i][c];
  }
  for (int bt = 0; bt < kBlockTypes; ++bt) {
    for (int i = 0; i < kSlotsPerGranule; ++i) {
      for (int k = 0; k < kLongWindow; ++k) {
        tables.long_mdct[bt][i][k] =
            long_window(bt, k) * std::cos(kPi / 72 * (2 * k + 19) * (2 * i + 1)) * kLongScale;
        tables.long_mdct_by_tap[bt][k][i] = tables.long_mdct[bt][i][k];
      }
    }
  }
  for (int i = 0; i < kShortLines; ++i) {
    for (int k = 0; k < kShortWindow; ++k) {
      tables.short_mdct[i][k] = std::sin(kPi / 12 * (k + 0.5)) * std::cos(kPi / 24 * (2 * k + 7) * (2 * i + 1)) * kShortScale;
    }
  }
  for (int k = 0; k < kAliasButterflies; ++k) {
    const double root = std::sqrt(1.0 + kAliasC[k] * kAliasC[k]);
    tables.cs[k] = 1.0 / root;
    tables.ca[k] = kAliasC[k] / root;
  }
  return tables;
}

// Built on first use (thread-safe) and never written afterwards: every encoder shares them.
const filterbank_tables& shared_tables() {
  static const filterbank_tables tables = build_filterbank_tables();
  return tables;
}

// Every output below is the same sum in the same order as its definition: only the order
// in which independent outputs are computed changes, so that the compiler computes
// neighbouring outputs side by side in vector registers (and, where the processor has them,
// in the wider ones of AVX2: same operations, same results).

// Y[k] = sum over j of C[k + 64 j] X[k + 64 j] for the 64 k, the products of each k added in
// the order of j, then folded into the 32 columns of the matrix. X[n] is the slot's sample
// s[511 - n] (X[0] the newest), so with m = 63 - k and j' = 7 - j the product is
// C'[m + 64 j'] s[m + 64 j'] (C' the reversed window): the samples are read forwards as they
// lie, j' runs down to keep the order of the sums, and y[m] holds Y[63 - m].
VELK_VECTOR_CLONES void polyphase_fold(const filterbank_tables& tables, const double* s,
                                       double folded[kFoldedColumns]) {
  // Sixteen m at a time, their sums in registers through all j.
  constexpr int kBlock = 4 * kLanes;
  double y[kMatrixColumns];
  for (int m = 0; m < kMatrixColumns; m += kBlock) {
    double_lanes y0 = {}, y1 = {}, y2 = {}, y3 = {};
    for (int j = kPolyphaseWindow / kMatrixColumns - 1; j >= 0; --j) {
      const double* c = tables.window_reversed + kMatrixColumns * j + m;
      const double* sj = s + kMatrixColumns * j + m;
      y0 += load_lanes(c) * load_lanes(sj);
      y1 += load_lanes(c + kLanes) * load_lanes(sj + kLanes);
      y2 += load_lanes(c + 2 * kLanes) * load_lanes(sj + 2 * kLanes);
      y3 += load_lanes(c + 3 * kLanes) * load_lanes(sj + 3 * kLanes);
    }
    std::memcpy(y + m, &y0, sizeof y0);
    std::memcpy(y + m + kLanes, &y1, sizeof y1);
    std::memcpy(y + m + 2 * kLanes, &y2, sizeof y2);
    std::memcpy(y + m + 3 * kLanes, &y3, sizeof y3);
  }
  static_assert(kMatrixColumns % kBlock == 0, "whole blocks of m");
  folded[0] = y[47];                                                      // Y[16]
  for (int c = 1; c <= 16; ++c) folded[c] = y[47 + c] + y[47 - c];        // Y[16 - c] + Y[16 + c]
  for (int c = 1; c <= 15; ++c) folded[16 + c] = y[15 + c] - y[15 - c];   // Y[48 - c] - Y[48 + c]
}

// out[i] = sum over c of M[i][c] folded[c], the products of each subband added in the order
// of c.
VELK_VECTOR_CLONES void polyphase_matrix(const filterbank_tables& tables,
                                                                        const double folded[kFoldedColumns],
                                                                        double out[kSubbands]) {
  // Sixteen subbands at a time, their sums in registers through all columns.
  constexpr int kBlock = 4 * kLanes;
  for (int i = 0; i < kSubbands; i += kBlock) {
    double_lanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int c = 0; c < kFoldedColumns; ++c) {
      const double* column = tables.matrix_by_column[c] + i;
      const double f = folded[c];
      s0 += load_lanes(column) * f;
      s1 += load_lanes(column + kLanes) * f;
      s2 += load_lanes(column + 2 * kLanes) * f;
      s3 += load_lanes(column + 3 * kLanes) * f;
    }
    std::memcpy(out + i, &s0, sizeof s0);
    std::memcpy(out + i + kLanes, &s1, sizeof s1);
    std::memcpy(out + i + 2 * kLanes, &s2, sizeof s2);
    std::memcpy(out + i + 3 * kLanes, &s3, sizeof s3);
  }
  static_assert(kSubbands % kBlock == 0, "whole blocks of subbands");
}

void polyphase_window_with(const filterbank_tables& tables, const int16_t* window, double out[kSubbands]) {
  double s[kPolyphaseWindow];
  for (int n = 0; n < kPolyphaseWindow; ++n) s[n] = window[n];
  double folded[kFoldedColumns];
  polyphase_fold(tables, s, folded);
  polyphase_matrix(tables, folded, out);
}

// The 18 slots of a granule: slot t windows the 512 samples from samples + 32 t.
VELK_VECTOR_CLONES void polyphase_granule(const filterbank_tables& tables, const int16_t* samples,
                       double out[kSlotsPerGranule][kSubbands]) {
  // The 1056 samples the slots read, converted once.
  constexpr int kSpan = kSubbands * (kSlotsPerGranule - 1) + kPolyphaseWindow;
  double s[kSpan];
  for (int m = 0; m < kSpan; ++m) s[m] = samples[m];
  for (int t = 0; t < kSlotsPerGranule; ++t) {
    double folded[kFoldedColumns];
    polyphase_fold(tables, s + kSubbands * t, folded);
    polyphase_matrix(tables, folded, out[t]);
  }
}

// z[k] is older[k stride] for k < 18 and newer[(k - 18) stride] above, so that a subband's
// samples are read where the filterbank left them.
VELK_VECTOR_CLONES void mdct_long_block_with(const filterbank_tables& tables, const double* older,
                                             const double* newer, int stride, int block_type,
                                             double out[kSlotsPerGranule]) {
  const double(*coef)[kSlotsPerGranule] = tables.long_mdct_by_tap[block_type & 3];
  // The 18 sums in registers: lines 0 .. 15 in four groups of lanes, 16 and 17 in a pair.
  double_lanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
  double_pair s4 = {};
  for (int k = 0; k < kLongWindow; ++k) {
    const double zk = k < kSlotsPerGranule ? older[k * stride] : newer[(k - kSlotsPerGranule) * stride];
    const double* row = coef[k];
    s0 += load_lanes(row) * zk;
    s1 += load_lanes(row + kLanes) * zk;
    s2 += load_lanes(row + 2 * kLanes) * zk;
    s3 += load_lanes(row + 3 * kLanes) * zk;
    double_pair tail;
    std::memcpy(&tail, row + 4 * kLanes, sizeof tail);
    s4 += tail * zk;
  }
  std::memcpy(out, &s0, sizeof s0);
  std::memcpy(out + kLanes, &s1, sizeof s1);
  std::memcpy(out + 2 * kLanes, &s2, sizeof s2);
  std::memcpy(out + 3 * kLanes, &s3, sizeof s3);
  std::memcpy(out + 4 * kLanes, &s4, sizeof s4);
  static_assert(kSlotsPerGranule == 4 * kLanes + 2, "18 lines: four groups of lanes and a pair");
}

void mdct_short_block_with(const filterbank_tables& tables, const double z[2 * kSlotsPerGranule],
                           double out[kSlotsPerGranule]) {
  for (int w = 0; w < 3; ++w) {
    const double* y = z + 6 + 6 * w;
    for (int i = 0; i < kShortLines; ++i) {
      double sum = 0.0;
      for (int k = 0; k < kShortWindow; ++k) sum += tables.short_mdct[i][k] * y[k];
      out[3 * i + w] = sum;
    }
  }
}

// The butterflies of each subband boundary b, lines 18 b - 1 - k (lo) and 18 b + k (up),
// k = 0 .. 7, four k at a time: the lo lines run downwards as k runs up.
VELK_VECTOR_CLONES void alias_reduction(const filterbank_tables& tables, double* lines) {
  for (int b = 1; b < kSubbands; ++b) {
    for (int k = 0; k < kAliasButterflies; k += kLanes) {
      double* lo = lines + kSlotsPerGranule * b - k - kLanes;  // lowest of the lanes' lo lines
      double* up = lines + kSlotsPerGranule * b + k;
      double_lanes l, u, cs, ca;
      std::memcpy(&l, lo, sizeof l);
      l = __builtin_shufflevector(l, l, 3, 2, 1, 0);
      std::memcpy(&u, up, sizeof u);
      std::memcpy(&cs, tables.cs + k, sizeof cs);
      std::memcpy(&ca, tables.ca + k, sizeof ca);
      double_lanes new_lo = l * cs + u * ca;
      const double_lanes new_up = u * cs - l * ca;
      new_lo = __builtin_shufflevector(new_lo, new_lo, 3, 2, 1, 0);
      std::memcpy(lo, &new_lo, sizeof new_lo);
      std::memcpy(up, &new_up, sizeof new_up);
    }
  }
}
static_assert(kAliasButterflies % 4 == 0, "the butterflies of a boundary in whole groups of four");

void transform_granule(const filterbank_tables& tables, filterbank_state* fb, const encoder_settings& s,
                       const int16_t* samples, int gr, int ch, int block_type, double* lines) {
  double(*current)[kSubbands] = fb->subband_samples[ch][gr == 0 ? 1 : 0];
  const double(*previous)[kSubbands] = fb->subband_samples[ch][gr == 0 ? 0 : 1];

  polyphase_granule(tables, samples + kGranuleLines * gr, current);
  for (int t = 0; t < kSlotsPerGranule; ++t) {
    if (t & 1) {
      for (int i = 1; i < kSubbands; i += 2) current[t][i] = -current[t][i];
    }
  }

  const int first = std::max(s.highpass_subband + 1, 0);
  const int last = std::min(s.lowpass_subband - 1, kSubbands - 1);
  if (s.filter_method == 0) {
    for (int sb = first; sb <= last; ++sb) {
      const double w = band_edge_weight(s, sb);
      if (w == 1.0) continue;
      for (int t = 0; t < kSlotsPerGranule; ++t) current[t][sb] *= w;
    }
  }

  for (int sb = 0; sb < kSubbands; ++sb) {
    double* out = lines + kSlotsPerGranule * sb;
    if (sb < first || sb > last) {
      std::fill(out, out + kSlotsPerGranule, 0.0);
      continue;
    }
    if (block_type == kBlockShort) {
      double z[kLongWindow];
      for (int t = 0; t < kSlotsPerGranule; ++t) {
        z[t] = previous[t][sb];
        z[kSlotsPerGranule + t] = current[t][sb];
      }
      mdct_short_block_with(tables, z, out);
    } else {
      mdct_long_block_with(tables, &previous[0][sb], &current[0][sb], kSubbands, block_type, out);
    }
  }
  if (block_type != kBlockShort) alias_reduction(tables, lines);
}

}  // namespace

void filterbank_init(filterbank_state* fb) { std::memset(fb->subband_samples, 0, sizeof fb->subband_samples); }

void polyphase_window(const int16_t* window, double out[kSubbands]) {
  polyphase_window_with(shared_tables(), window, out);
}

void mdct_long_block(const double z[2 * kSlotsPerGranule], int block_type, double out[kSlotsPerGranule]) {
  mdct_long_block_with(shared_tables(), z, z + kSlotsPerGranule, 1, block_type, out);
}

void mdct_short_block(const double z[2 * kSlotsPerGranule], double out[kSlotsPerGranule]) {
  mdct_short_block_with(shared_tables(), z, out);
}

void compute_spectrum(filterbank_state* fb, const encoder_settings* settings, const int16_t* left,
                      const int16_t* right, mdct_spectrum spectrum, const frame_side_info* side_info) {
  const filterbank_tables& tables = shared_tables();
  const int granules = std::clamp(settings->granules, 1, kMaxGranules);
  const int channels = std::clamp(settings->out_channels, 1, kMaxChannels);
  for (int ch = 0; ch < channels; ++ch) {
    const int16_t* samples = ch == 0 ? left : right;
    for (int gr = 0; gr < granules; ++gr) {
      transform_granule(tables, fb, *settings, samples, gr, ch, side_info->gr[gr][ch].block_type, spectrum[gr][ch]);
    }
    // With one granule per frame the next frame's granule 0 must find this one as its
    // predecessor in half 0.
    if (granules == 1) {
      std::memcpy(fb->subband_samples[ch][0], fb->subband_samples[ch][1], sizeof fb->subband_samples[ch][1]);
    }
  }
}
