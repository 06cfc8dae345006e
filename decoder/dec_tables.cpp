/*
 * Computes once the Layer III decoder tables: requantisation powers, antialias butterflies, IMDCT
 * windows and kernels, intensity stereo ratios, scalefactor band maps with subband limits, and the
 * packed MPEG-2 slen codes. dec_build_layer3_tables fills a dec_computed_tables in that order from
 * the constant band and coefficient tables. dec_tables keeps one copy, built with the kSubbands
 * limit.
 */
#include "decoder/dec_tables.h"
#include "layer3/layer3_constants.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

void build_imdct_windows(dec_computed_tables* t) {
  for (int i = 0; i < 36; ++i) {
    // Every window entry carries a factor of 1 / (2 cos(pi (2i + 19) / 72)), which imdct_unscale36
    // multiplies back out. For example, imdct_win[0][i] times imdct_unscale36[i] is sin(pi (2i +
    // 1) / 72).
    const double scale = 0.5 / std::cos(kPi * (2 * i + 19) / 72.0);
    const double normal = 0.5 * std::sin(kPi * (2 * i + 1) / 72.0) / std::cos(kPi * (2 * i + 19) / 72.0);
    t->imdct_win[0][i] = normal;
    // Start window: the normal window for entries 0..17, 1 after unscaling for 18..23, a falling
    // short slope for 24..29 and zero for 30..35. The stop window below mirrors it.
    t->imdct_win[1][i] = i < 18 ? normal
                         : i < 24 ? scale
                         : i < 30 ? 0.5 * std::sin(kPi * (2 * (i - 24) + 13) / 24.0) / std::cos(kPi * (2 * i + 19) / 72.0)
                                  : 0.0;
    t->imdct_win[3][i] = i >= 18 ? normal
                         : i < 6 ? 0.0
                         : i < 12 ? 0.5 * std::sin(kPi * (2 * (i - 6) + 1) / 24.0) / std::cos(kPi * (2 * i + 19) / 72.0)
                                  : scale;
    t->imdct_unscale36[i] = 2.0 * std::cos(kPi * (2 * i + 19) / 72.0);
  }
  for (int i = 0; i < 12; ++i) {
    // The short window has 12 entries and the same scaling, undone by imdct_unscale12.
    t->imdct_win[2][i] = 0.5 * std::sin(kPi * (2 * i + 1) / 24.0) / std::cos(kPi * (2 * i + 7) / 24.0);
    t->imdct_unscale12[i] = 2.0 * std::cos(kPi * (2 * i + 7) / 24.0);
  }
  for (int m = 0; m < 18; ++m) {
    for (int k = 0; k < 18; ++k) t->imdct_kernel36[m][k] = std::cos(kPi * (2 * m + 1) * (2 * k + 1) / 72.0);
  }
  for (int m = 0; m < 6; ++m) {
    for (int k = 0; k < 6; ++k) t->imdct_kernel12[m][k] = std::cos(kPi * (2 * m + 1) * (2 * k + 1) / 24.0);
  }
  for (int type = 0; type < 4; ++type) {
    const int n = type == 2 ? 12 : 36;
    for (int i = 0; i < 36; ++i) {
      // Odd entries within each window's first n values change sign, with n = 12 for the short
      // window.
      t->imdct_win_odd[type][i] = (i < n && i % 2 == 1) ? -t->imdct_win[type][i] : t->imdct_win[type][i];
    }
  }
}

void build_intensity_ratios(dec_computed_tables* t) {
  const double root2 = std::sqrt(2.0);
  for (int i = 0; i < kDecIsTanEntries; ++i) {
    // tan(i pi / 12) gives a left share of t / (1 + t) and a right share of 1 / (1 + t). Position
    // 0 is all right and position 3 splits evenly; the _ms variants are scaled by sqrt 2.
    const double tangent = std::tan(i * kPi / 12.0);
    t->is_tan_left[i] = tangent / (1.0 + tangent);
    t->is_tan_right[i] = 1.0 / (1.0 + tangent);
    t->is_tan_left_ms[i] = root2 * tangent / (1.0 + tangent);
    t->is_tan_right_ms[i] = root2 / (1.0 + tangent);
  }
  for (int scale = 0; scale < 2; ++scale) {
    const double base = std::pow(2.0, scale == 0 ? -0.25 : -0.5);
    for (int i = 0; i < kDecIsPowEntries; ++i) {
      double left = 1.0;
      double right = 1.0;
      // Odd positions lower the left side by base^((i + 1) / 2) and even nonzero positions lower
      // the right side by base^(i / 2). With base 2^-1/4, i = 3 gives left 2^-1/2 and i = 4 gives
      // right 2^-1/2.
      if (i % 2 == 1) {
        left = std::pow(base, (i + 1) / 2);
      } else if (i > 0) {
        right = std::pow(base, i / 2);
      }
      t->is_pow_left[scale][i] = left;
      t->is_pow_right[scale][i] = right;
      t->is_pow_left_ms[scale][i] = left * root2;
      t->is_pow_right_ms[scale][i] = right * root2;
    }
  }
}

void build_band_maps(dec_computed_tables* t, int subband_limit) {
  for (int r = 0; r < kDecRates; ++r) {
    const dec_band_info_row& bi = dec_band_info[r];
    for (int b = 0; b < kLongBandCount; ++b) {
      // Each entry holds half the band width, the start line, the window (kDecLongWindow or 0..2)
      // and the band.
      t->band_map_long[r][b] = {bi.long_width[b] / 2, bi.long_start[b], kDecLongWindow, b};
    }
    for (int b = 0; b < kShortBandCount; ++b) {
      for (int w = 0; w < 3; ++w) t->band_map_short[r][3 * b + w] = {bi.short_width[b] / 2, bi.short_start[b] + w, w, b};
    }
    const int long_bands = dec_mixed_long_bands(r);
    int n = 0;
    for (int b = 0; b < long_bands; ++b) t->band_map_mixed[r][n++] = {bi.long_width[b] / 2, bi.long_start[b], kDecLongWindow, b};
    int first = bi.long_start[long_bands];
    for (int b = 3; b < kShortBandCount; ++b) {
      // In mixed blocks, short bands from 3 onward start after the long bands, and each band moves
      // the start on by three windows of its width.
      for (int w = 0; w < 3; ++w) t->band_map_mixed[r][n++] = {bi.short_width[b] / 2, first + w, w, b};
      first += 3 * bi.short_width[b];
    }
    t->band_map_mixed_entries[r] = n;
    for (int b = 0; b <= kLongBandCount; ++b) t->long_limit[r][b] = std::min((bi.long_start[b] + 7) / 18 + 1, subband_limit);
    for (int b = 0; b <= kShortBandCount; ++b) t->short_limit[r][b] = std::min((bi.short_start[b] - 1) / 18 + 1, subband_limit);
  }
}

// dec_read_scalefactors_mpeg2 reads this layout back: four 3-bit lengths in bits 0..11, the row in
// bits 12..14 and preflag in bit 15.
constexpr int slen_code(int s1, int s2, int s3, int s4, int row, int preflag) {
  return s1 | s2 << 3 | s3 << 6 | s4 << 9 | row << 12 | preflag << 15;
}

void build_slen_codes(dec_computed_tables* t) {
  for (int c = 0; c < 512; ++c) {
    if (c < 400) {
      // For c = 123: c / 16 = 7 gives lengths 1 and 2, and c % 16 = 11 gives lengths 2 and 3.
      t->slen2_normal[c] = slen_code((c / 16) / 5, (c / 16) % 5, (c % 16) / 4, c % 4, 0, 0);
    } else if (c < 500) {
      const int d = c - 400;
      t->slen2_normal[c] = slen_code((d / 4) / 5, (d / 4) % 5, d % 4, 0, 1, 0);
    } else {
      // Codes 500..511 use row 2 and set preflag.
      const int d = c - 500;
      t->slen2_normal[c] = slen_code(d / 3, d % 3, 0, 0, 2, 1);
    }
  }
  // Intensity codes use rows 3..5.
  for (int c = 0; c < 256; ++c) {
    if (c < 180) {
      t->slen2_intensity[c] = slen_code(c / 36, (c % 36) / 6, c % 6, 0, 3, 0);
    } else if (c < 244) {
      const int d = c - 180;
      t->slen2_intensity[c] = slen_code(d / 16, (d % 16) / 4, d % 4, 0, 4, 0);
    } else {
      const int d = c - 244;
      t->slen2_intensity[c] = slen_code(d / 3, d % 3, 0, 0, 5, 0);
    }
  }
}

}  // namespace

// Mixed blocks have 8 long bands at rate indices 0..2 and 6 at the other rates.
int dec_mixed_long_bands(int rate_index) { return rate_index < 3 ? 8 : 6; }

void dec_build_layer3_tables(dec_computed_tables* t, int subband_limit) {
  // Index 46 is 1.0 and each step up is a factor of 2^-1/4; pow43[8] is 16.
  for (int j = 0; j < kDecGainEntries; ++j) t->gain_pow2[j] = std::pow(2.0, -(j - 46) / 4.0);
  for (int j = 0; j < kDecPow43Entries; ++j) t->pow43[j] = std::pow(static_cast<double>(j), 4.0 / 3.0);
  for (int i = 0; i < kDecAliasLines; ++i) {
    const double c = dec_aa_coef[i];
    // cs and ca are normalised so that cs^2 + ca^2 = 1.
    t->aa_cs[i] = 1.0 / std::sqrt(1.0 + c * c);
    t->aa_ca[i] = c / std::sqrt(1.0 + c * c);
  }
  build_imdct_windows(t);
  build_intensity_ratios(t);
  build_band_maps(t, subband_limit);
  build_slen_codes(t);
}

const dec_computed_tables& dec_tables() {
  // A function-local static is initialised once, and other threads wait for it.
  static const std::unique_ptr<const dec_computed_tables> tables = [] {
    auto built = std::make_unique<dec_computed_tables>();
    dec_build_layer3_tables(built.get(), kSubbands);
    return std::unique_ptr<const dec_computed_tables>(std::move(built));
  }();
  return *tables;
}
