#include "quantization/quant_noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "layer3/mpeg_tables.h"
#include "layer3/vector_clones.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"

namespace {

// No band reports less than -30 dB, so an exact band cannot outweigh the others in a mean.
constexpr double kNoBandYetDb = -999.0;
constexpr double kAmplifyStartDb = -900.0;
// Bands within 5 % (on the dB scale) of the least negative one are amplified.
constexpr double kAmplifyMargin = 1.05;

double mean_square(const double* xr, int begin, int end, int stride) {
  double sum = 0.0;
  for (int i = begin; i < end; ++i) sum += xr[i * stride] * xr[i * stride];
  return sum / (end - begin);
}

// Allowance of one band from the model's energy e and threshold t of the band.
double band_allowance(float masking_scale, double en, double e, double t, double ath) {
  double allowed = e > 0.0 ? masking_scale * (en * t) / e : e;
  if (allowed < ath) allowed = ath;
  return allowed;
}

// Mean squared error of one band whose lines are xr[k * stride] for k in [begin, end).
template <int stride>
double band_noise_power(const double* pow43_table, const double* xr, const int* ix, int begin, int end, double step) {
  double sum = 0.0;
  for (int k = begin; k < end; ++k) {
    const double e = std::fabs(xr[k * stride]) - step * pow43_table[ix[k * stride]];
    sum += e * e;
  }
  return sum / (end - begin);
}

// band_noise_power that also copies the band's values to seen_ix and ORs them into *any.
template <int stride>
double band_noise_power_storing(const double* pow43_table, const double* xr, const int* ix, int* seen_ix, int begin,
                                int end, double step, int* any) {
  double sum = 0.0;
  int all = 0;
  for (int k = begin; k < end; ++k) {
    const int v = ix[k * stride];
    seen_ix[k * stride] = v;
    all |= v;
    const double e = std::fabs(xr[k * stride]) - step * pow43_table[v];
    sum += e * e;
  }
  *any = all;
  return sum / (end - begin);
}

// A band's noise in dB against its allowance, held at kLeastNoiseRatio from below. The ratio
// is clamped as fmax clamps it (a NaN ratio gives the floor) without a call for it.
double noise_decibels(double noise, double allowance) {
  const double ratio = noise / allowance;
  return 10.0 * std::log10(ratio > kLeastNoiseRatio ? ratio : kLeastNoiseRatio);
}

// fmax without the call: the larger value, and the other one where one is NaN.
double larger_of(double a, double b) { return b > a || a != a ? b : a; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int quant_allowed_distortion(const quant_state* st, const encoder_settings* s, const double xr[kGranuleLines],
                             const band_masking* masking, const granule_info* gi, double allowed_out[kAllowedBands]) {
  const sfb_bounds_record& bounds = st->sfb_bounds;
  int above_ath = 0;
  for (int b = 0; b < gi->long_sfb_count; ++b) {
    if (s->ath_only) {
      allowed_out[b] = st->ath_long[b];
      continue;
    }
    const double en = mean_square(xr, bounds.long_starts[b], bounds.long_starts[b + 1], 1);
    allowed_out[b] =
        band_allowance(st->masking_scale, en, masking->energy_l[b], masking->threshold_l[b], st->ath_long[b]);
    if (en > st->ath_long[b]) ++above_ath;
  }
  for (int b = gi->short_sfb_start; b < kShortBands; ++b) {
    for (int w = 0; w < kShortWindows; ++w) {
      if (s->ath_only) {
        allowed_out[allowed_index_short(b, w)] = st->ath_short[b];
        continue;
      }
      const double en = mean_square(xr + w, bounds.short_starts[b], bounds.short_starts[b + 1], 3);
      allowed_out[allowed_index_short(b, w)] = band_allowance(st->masking_scale, en, masking->energy_s[b][w],
                                                              masking->threshold_s[b][w], st->ath_short[b]);
      if (en > st->ath_short[b]) ++above_ath;
    }
  }
  return above_ath;
}

int quant_measure_noise(const quant_state* st, const double xr[kGranuleLines], const int ix[kGranuleLines],
                        const granule_info* gi, double noise_out[kBandNoiseSize], double noise_db_out[kBandNoiseSize],
                        const double allowed[kAllowedBands], const scalefac_set* sf, double* over_noise_out,
                        double* total_noise_out, double* max_noise_out, noise_memo* memo) {
  const sfb_bounds_record& bounds = st->sfb_bounds;
  const double* pow43 = quant_tables().pow43_table;
  int over = 0, measured = 0;
  double over_noise = 0.0, total_noise = 0.0, max_noise = kNoBandYetDb;
  const int shift = gi->scalefac_scale + 1;

  // The totals take every band's dB value in the same order whether it was measured now or
  // taken from the memo, so they come out the same to the last bit.
  auto account = [&](int noise_index, double noise, double db) {
    noise_out[noise_index] = noise;
    noise_db_out[noise_index] = db;
    if (db > 0.0) {
      ++over;
      over_noise += db;
    }
    total_noise += db;
    if (db > max_noise) max_noise = db;
    ++measured;
  };
  // Measures a band whose lines are xr[k * stride] for k in [begin, end), or recalls it.
  // The stride comes as a type, so that the long bands' loops run over consecutive lines.
  auto band = [&](auto stride_constant, int noise_index, const double* band_xr, const int* band_ix, int begin,
                  int end, int step_index, double allowance) {
    constexpr int stride = decltype(stride_constant)::value;
    if (memo == nullptr) {
      const double noise = band_noise_power<stride>(pow43, band_xr, band_ix, begin, end, quant_step_size(step_index));
      account(noise_index, noise, noise_decibels(noise, allowance));
      return;
    }
    int* seen_ix = memo->ix + (band_ix - ix);
    const bool seen = memo->seen[noise_index];
    int any = 0;
    double noise;
    if (seen && memo->step_index[noise_index] == step_index) {
      // The memo takes the values in the pass that compares them.
      int differ = 0;
      for (int k = begin; k < end; ++k) {
        const int v = band_ix[k * stride];
        differ |= seen_ix[k * stride] ^ v;
        any |= v;
        seen_ix[k * stride] = v;
      }
      if (differ == 0) {
        noise = memo->noise[noise_index];
      } else if (any == 0 && memo->zero_seen[noise_index]) {
        noise = memo->zero_noise[noise_index];
      } else {
        noise = band_noise_power<stride>(pow43, band_xr, band_ix, begin, end, quant_step_size(step_index));
      }
    } else if (memo->zero_seen[noise_index]) {
      // All zero, the noise is the power of the lines at any step, which the zero memo holds to
      // the bit; the values are stored first, so that an all-zero band at a new step is not
      // measured again.
      for (int k = begin; k < end; ++k) {
        const int v = band_ix[k * stride];
        any |= v;
        seen_ix[k * stride] = v;
      }
      noise = any == 0 ? memo->zero_noise[noise_index]
                       : band_noise_power<stride>(pow43, band_xr, band_ix, begin, end, quant_step_size(step_index));
    } else {
      // A new step (or a band not seen yet, whose memo values were never written) is measured
      // in the pass that stores the values.
      noise = band_noise_power_storing<stride>(pow43, band_xr, band_ix, seen_ix, begin, end,
                                               quant_step_size(step_index), &any);
    }
    if (any == 0 && !memo->zero_seen[noise_index]) {
      memo->zero_seen[noise_index] = true;
      memo->zero_noise[noise_index] = noise;
    }
    // The dB value depends on the noise and the allowance alone: the same two numbers, to the
    // bit, give the dB value measured before.
    double db;
    if (seen && same_bits(memo->noise[noise_index], noise) && same_bits(memo->allowance[noise_index], allowance)) {
      db = memo->noise_db[noise_index];
    } else if (noise / allowance > kLeastNoiseRatio || !memo->least_db_seen) {
      db = noise_decibels(noise, allowance);
      if (!(noise / allowance > kLeastNoiseRatio)) {
        memo->least_db_seen = true;
        memo->least_db = db;
      }
    } else {
      db = memo->least_db;
    }
    memo->seen[noise_index] = true;
    memo->step_index[noise_index] = step_index;
    memo->allowance[noise_index] = allowance;
    memo->noise[noise_index] = noise;
    memo->noise_db[noise_index] = db;
    account(noise_index, noise, db);
  };

  for (int b = 0; b < gi->long_sfb_count; ++b) {
    const int amp = sf->scalefac_l[b] + gi->preflag * pretab[b];
    band(std::integral_constant<int, 1>{}, b, xr, ix, bounds.long_starts[b], bounds.long_starts[b + 1],
         gi->global_gain - (amp << shift), allowed[b]);
  }
  for (int w = 0; w < kShortWindows; ++w) {
    for (int b = gi->short_sfb_start; b < kShortBands; ++b) {
      const int index = gi->global_gain - (sf->scalefac_s[b][w] << shift) - 8 * gi->subblock_gain[w];
      band(std::integral_constant<int, kShortWindows>{}, noise_index_short(b, w), xr + w, ix + w,
           bounds.short_starts[b], bounds.short_starts[b + 1], index, allowed[allowed_index_short(b, w)]);
    }
  }
  if (measured > 1) total_noise /= measured;
  if (over > 1) over_noise /= over;
  *over_noise_out = over_noise;
  *total_noise_out = total_noise;
  *max_noise_out = max_noise;
  return over;
}

VELK_VECTOR_CLONES int quant_amplify(const quant_state* st, mag34_lines* mag34, const granule_info* gi, scalefac_set* sf,
                  const double noise_db[kBandNoiseSize], mag34_changes* changes, const double* largest_db) {
  const sfb_bounds_record& bounds = st->sfb_bounds;
  // The 3/4 power of the scalefactor step sqrt(2) (scalefac_scale 0) or 2 (scalefac_scale 1).
  static const double amplification[2] = {std::pow(2.0, 0.375), std::pow(2.0, 0.75)};
  const double factor = amplification[gi->scalefac_scale];

  // Every band's value lies above kAmplifyStartDb (none reports less than -30 dB), so the
  // largest the measurement found is the one the scan would find.
  double largest = kAmplifyStartDb;
  if (largest_db != nullptr) {
    largest = larger_of(largest, *largest_db);
  } else {
    for (int b = 0; b < gi->long_sfb_count; ++b) largest = larger_of(largest, noise_db[b]);
    for (int w = 0; w < kShortWindows; ++w) {
      for (int b = gi->short_sfb_start; b < kShortBands; ++b) {
        largest = larger_of(largest, noise_db[noise_index_short(b, w)]);
      }
    }
  }
  double threshold = kAmplifyMargin * largest;
  if (threshold > 0.0) threshold = 0.0;

  int amplified = 0;
  int top_line = 0;  // one past the last line amplified
  for (int b = 0; b < gi->long_sfb_count; ++b) {
    if (noise_db[b] <= threshold) continue;
    top_line = bounds.long_starts[b + 1];
    ++sf->scalefac_l[b];
    const int begin = bounds.long_starts[b], end = bounds.long_starts[b + 1];
    for (int i = begin; i < end; ++i) mag34->value[i] *= factor;
    mag34_mark_changed(changes, begin, end);
    // Rounding a product is monotone, so the largest of a block the band holds whole, times
    // the factor, is the largest of its products; only the blocks it shares are looked at.
    const int first_whole = (begin + kMag34BlockLines - 1) / kMag34BlockLines;
    const int end_whole = end / kMag34BlockLines;
    for (int k = first_whole; k < end_whole; ++k) mag34->block_max[k] *= factor;
    if (first_whole >= end_whole) {
      mag34_rescan_blocks(mag34, begin, end);
    } else {
      mag34_rescan_blocks(mag34, begin, first_whole * kMag34BlockLines);
      mag34_rescan_blocks(mag34, end_whole * kMag34BlockLines, end);
    }
    ++amplified;
  }
  for (int w = 0; w < kShortWindows; ++w) {
    for (int b = gi->short_sfb_start; b < kShortBands; ++b) {
      if (noise_db[noise_index_short(b, w)] <= threshold) continue;
      ++sf->scalefac_s[b][w];
      top_line = std::max(top_line, 3 * bounds.short_starts[b + 1]);
      for (int k = bounds.short_starts[b]; k < bounds.short_starts[b + 1]; ++k) mag34->value[3 * k + w] *= factor;
      mag34_rescan_blocks(mag34, 3 * bounds.short_starts[b], 3 * bounds.short_starts[b + 1]);
      mag34_mark_changed(changes, 3 * bounds.short_starts[b], 3 * bounds.short_starts[b + 1]);
      ++amplified;
    }
  }
  if (amplified > 0) mag34_finish_tails(mag34, (top_line - 1) / kMag34BlockLines);
  return amplified;
}

int quant_better_noise(const encoder_settings* s, int best_over, double best_total, double best_over_noise,
                       double best_max, int new_over, double new_total, double new_over_noise, double new_max) {
  switch (s->compare_mode) {
    case 0:
      return new_over < best_over || (new_over == best_over && new_over_noise <= best_over_noise);
    case 1:
      return new_max < best_max;
    case 2:
      return new_total < best_total;
    case 3:
      return new_total < best_total && new_max < best_max + 2.0;
    case 4:
      if (new_max <= 0.0) {
        return best_max > 2.0 || (best_max < 0.0 && new_max < best_max + 2.0 && new_total < best_total) ||
               (best_max > 0.0 && new_max < best_max + 2.0 && new_total < best_total + best_over_noise);
      }
      return (best_max > -0.5 && new_max < best_max + 1.0 &&
              new_total + new_over_noise < best_total + best_over_noise) ||
             (best_max > -1.0 && new_max < best_max + 1.5 &&
              new_total + 2.0 * new_over_noise < best_total + 2.0 * best_over_noise);
    case 5:
      return new_over_noise < best_over_noise || (new_over_noise == best_over_noise && new_total < best_total);
    case 6:
      return new_over_noise < best_over_noise ||
             (new_over_noise == best_over_noise &&
              (new_max < best_max || (new_max == best_max && new_total <= best_total)));
    default:
      return 0;
  }
}
