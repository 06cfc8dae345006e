#include "quantization/quant_joint.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "layer3/frame_analysis.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_noise.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"

namespace {

// The left and right errors are (eM +- eS)/sqrt(2); their squares carry a factor 1/2.
constexpr double kHalf = 0.5;
constexpr int kNoPassYet = 100;

// Error of one line, without a branch: the 4/3 power of 0 is 0, so a line quantised to 0 is
// its own error (but for the sign of a zero, which the squares below drop), and a line that
// quantised to anything else is not zero, so its sign picks the side as x >= 0 would.
inline double line_error(const double* pow43_table, double x, int q, double step) {
  return x - std::copysign(pow43_table[q] * step, x);
}

// Sums of the squared left and right errors (times 2) of the lines i = begin * stride ..
// (end - 1) * stride of a band.
template <int stride>
void band_sums(const double* pow43_table, const double* xm, const double* xs, const int* qm, const int* qs, int begin,
               int end, double step_m, double step_s, double* left, double* right) {
  double dl = 0.0, dr = 0.0;
  for (int j = begin; j < end; ++j) {
    const int i = stride * j;
    const double em = line_error(pow43_table, xm[i], qm[i], step_m);
    const double es = line_error(pow43_table, xs[i], qs[i], step_s);
    dl += (em + es) * (em + es);
    dr += (em - es) * (em - es);
  }
  *left = dl;
  *right = dr;
}

// band_sums that also copies the band's values to seen_m and seen_s.
template <int stride>
void band_sums_storing(const double* pow43_table, const double* xm, const double* xs, const int* qm, const int* qs,
                       int* seen_m, int* seen_s, int begin, int end, double step_m, double step_s, double* left,
                       double* right) {
  double dl = 0.0, dr = 0.0;
  for (int j = begin; j < end; ++j) {
    const int i = stride * j;
    seen_m[i] = qm[i];
    seen_s[i] = qs[i];
    const double em = line_error(pow43_table, xm[i], qm[i], step_m);
    const double es = line_error(pow43_table, xs[i], qs[i], step_s);
    dl += (em + es) * (em + es);
    dr += (em - es) * (em - es);
  }
  *left = dl;
  *right = dr;
}

// One past the last value not zero of a granule's lines (0 when all are zero), looked for
// eight lines at a time from the top.
int end_of_values(const int* ix) {
  constexpr int kChunk = 8;
  static_assert(kGranuleLines % kChunk == 0, "whole chunks");
  int chunk = kGranuleLines / kChunk;
  for (; chunk > 0; --chunk) {
    int any = 0;
    for (int k = 0; k < kChunk; ++k) any |= ix[(chunk - 1) * kChunk + k];
    if (any != 0) break;
  }
  return chunk * kChunk;
}

// Records one band of both rebuilt channels: noise, band value, over count and sum.
void account_band(int noise_index, double dl, double dr, int n, const double db[kMaxChannels], bool flag_only,
                  double noise[kMaxChannels][kBandNoiseSize], double band_value[kMaxChannels][kBandNoiseSize],
                  int over[kMaxChannels], double over_noise[kMaxChannels]) {
  noise[0][noise_index] = dl * kHalf / n;
  noise[1][noise_index] = dr * kHalf / n;
  for (int m = 0; m < kMaxChannels; ++m) {
    band_value[m][noise_index] = flag_only ? (db[m] > 0.0 ? 1.0 : 0.0) : db[m];
    if (db[m] > 0.0) {
      ++over[m];
      over_noise[m] += db[m];
    }
  }
  const double larger = std::fmax(band_value[0][noise_index], band_value[1][noise_index]);
  band_value[0][noise_index] = larger;
  band_value[1][noise_index] = larger;
}

void fill_joint_analyzer(frame_analysis* observer, int gr, int ch, const granule_info* gi,
                         const double noise[kBandNoiseSize], const double allowed[kAllowedBands], int over,
                         double over_noise) {
  if (frame_analysis* fa = observer) {
    for (int b = 0; b < gi->long_sfb_count; ++b) {
      fa->sfb_distortion[gr][ch][b] = fa->sfb_threshold[gr][ch][b] * noise[b] / allowed[b];
    }
    for (int b = gi->short_sfb_start; b < kShortBands; ++b) {
      for (int w = 0; w < kShortWindows; ++w) {
        fa->sfb_distortion_short[gr][ch][3 * b + w] = fa->sfb_threshold_short[gr][ch][3 * b + w] *
                                                      noise[noise_index_short(b, w)] /
                                                      allowed[allowed_index_short(b, w)];
      }
    }
    fa->distorted_bands[gr][ch] = over;
    fa->over_noise[gr][ch] = over_noise;
  }
}

}  // namespace

// The two targets of the granule: half the budget each, the perceptual-entropy add shared
// within the extra bits, bits moved from side to mid, and the cap.
void quant_joint_targets(const reservoir_state* rv, int targets[kMaxChannels], int mean_bits,
                         const granule_info* gi_mid, const granule_info* gi_side, const double pe_gr[kMaxChannels],
                         double switch_ratio) {
  int budget = 0, extra = 0;
  resv_granule_budget(rv, mean_bits, &budget, &extra);
  targets[0] = targets[1] = budget / 2;

  const int add = quant_pe_bits(std::fmax(pe_gr[0], pe_gr[1]));
  const granule_info* gis[kMaxChannels] = {gi_mid, gi_side};
  int adds[kMaxChannels];
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    adds[ch] = add;
    if (gis[ch]->block_type == kBlockShort && adds[ch] < kShortBlockLeastAdd) adds[ch] = kShortBlockLeastAdd;
    if (adds[ch] < 0) adds[ch] = 0;
  }
  const int64_t sum = static_cast<int64_t>(adds[0]) + adds[1];
  if (sum > extra) {
    for (int ch = 0; ch < kMaxChannels; ++ch) adds[ch] = static_cast<int>(static_cast<int64_t>(extra) * adds[ch] / sum);
  }
  for (int ch = 0; ch < kMaxChannels; ++ch) targets[ch] += adds[ch];

  const double moved = static_cast<double>(quant_side_share(switch_ratio)) * targets[1];
  // Unlike the single-channel shift, a side that would fall to 125 or below keeps its bits.
  if (targets[1] - moved > kLeastSideBits) {
    targets[0] = quant_trunc_bits(targets[0] + moved);
    targets[1] = quant_trunc_bits(targets[1] - moved);
  }
  const int limit = quant_ms_target_limit(mean_bits);
  for (int ch = 0; ch < kMaxChannels; ++ch) targets[ch] = targets[ch] > limit ? limit : targets[ch];
}

void quant_init_granule_joint(const encoder_settings* s, const double xr[kGranuleLines], scalefac_set* sf,
                              granule_info* gi) {
  *sf = scalefac_set{};
  // The same reset as the single-channel loop's; its silence verdict is not needed here.
  (void)quant_init_granule(s, xr, gi);
}

void quant_measure_noise_joint(const quant_state* st, const double xr_ms[kMaxChannels][kGranuleLines],
                               const int ix[kMaxChannels][kGranuleLines], granule_info* gi[kMaxChannels],
                               double noise[kMaxChannels][kBandNoiseSize],
                               double band_value[kMaxChannels][kBandNoiseSize],
                               const double allowed[kMaxChannels][kAllowedBands], const scalefac_set sf[kMaxChannels],
                               int over[kMaxChannels], double over_noise[kMaxChannels], joint_noise_memo* memo) {
  for (int m = 0; m < kMaxChannels; ++m) {
    over[m] = 0;
    over_noise[m] = 0.0;
  }
  const sfb_bounds_record& bounds = st->sfb_bounds;
  const double* pow43 = quant_tables().pow43_table;
  const granule_info* gm = gi[0];
  const granule_info* gs = gi[1];

  // One past each channel's last value not zero (found only for the memo).
  int top[kMaxChannels] = {kGranuleLines, kGranuleLines};
  if (memo != nullptr) {
    for (int m = 0; m < kMaxChannels; ++m) top[m] = end_of_values(ix[m]);
  }

  // Measures the band of lines offset + stride * j for j in [begin, end), or recalls it.
  auto band = [&](auto stride_constant, int offset, int noise_index, int allowed_index, int begin, int end,
                  int index_m, int index_s, bool flag_only) {
    constexpr int stride = decltype(stride_constant)::value;
    const double* xm = xr_ms[0] + offset;
    const double* xs = xr_ms[1] + offset;
    const int* qm = ix[0] + offset;
    const int* qs = ix[1] + offset;
    double dl, dr;
    double db[kMaxChannels];
    bool recalled = false;
    bool stored = false;
    if (memo != nullptr) {
      // A channel's band that lies above its last value not zero is known zero: its step
      // does not matter, and its values need no comparing.
      if (offset + stride * begin >= top[0]) index_m = -1;
      if (offset + stride * begin >= top[1]) index_s = -1;
      const bool same_steps = memo->seen[noise_index] && memo->step_index[0][noise_index] == index_m &&
                              memo->step_index[1][noise_index] == index_s;
      if (same_steps && index_m < 0 && index_s < 0) {
        recalled = true;
      } else if (same_steps) {
        const int* seen_m = memo->ix[0] + offset;
        const int* seen_s = memo->ix[1] + offset;
        int differ = 0;
        for (int j = begin; j < end; ++j) {
          const int i = stride * j;
          differ |= (seen_m[i] ^ qm[i]) | (seen_s[i] ^ qs[i]);
        }
        recalled = differ == 0;
      }
      if (recalled) {
        dl = memo->sum_left[noise_index];
        dr = memo->sum_right[noise_index];
        db[0] = memo->db[0][noise_index];
        db[1] = memo->db[1][noise_index];
      } else {
        const double step_m = index_m < 0 ? 0.0 : quant_step_size(index_m);
        const double step_s = index_s < 0 ? 0.0 : quant_step_size(index_s);
        band_sums_storing<stride>(pow43, xm, xs, qm, qs, memo->ix[0] + offset, memo->ix[1] + offset, begin, end,
                                  step_m, step_s, &dl, &dr);
        stored = true;
      }
    } else {
      band_sums<stride>(pow43, xm, xs, qm, qs, begin, end, quant_step_size(index_m), quant_step_size(index_s), &dl,
                        &dr);
    }
    if (!recalled) {
      const double nl = dl * kHalf / (end - begin), nr = dr * kHalf / (end - begin);
      db[0] = 10.0 * std::log10(std::fmax(nl / allowed[0][allowed_index], kLeastNoiseRatio));
      db[1] = 10.0 * std::log10(std::fmax(nr / allowed[1][allowed_index], kLeastNoiseRatio));
    }
    if (stored) {
      memo->seen[noise_index] = true;
      memo->step_index[0][noise_index] = index_m;
      memo->step_index[1][noise_index] = index_s;
      memo->sum_left[noise_index] = dl;
      memo->sum_right[noise_index] = dr;
      memo->db[0][noise_index] = db[0];
      memo->db[1][noise_index] = db[1];
    }
    account_band(noise_index, dl, dr, end - begin, db, flag_only, noise, band_value, over, over_noise);
  };

  if (gm->block_type != kBlockShort) {
    for (int b = 0; b < kLongBands; ++b) {
      const int amp_m = sf[0].scalefac_l[b] + (gm->preflag ? pretab[b] : 0);
      const int amp_s = sf[1].scalefac_l[b] + (gs->preflag ? pretab[b] : 0);
      band(std::integral_constant<int, 1>{}, 0, b, b, bounds.long_starts[b], bounds.long_starts[b + 1],
           gm->global_gain - (amp_m << (1 + gm->scalefac_scale)), gs->global_gain - (amp_s << (1 + gs->scalefac_scale)),
           false);
    }
    return;
  }
  for (int b = 0; b < kShortBands; ++b) {
    for (int w = 0; w < kShortWindows; ++w) {
      const int s_m = gm->global_gain - 8 * gm->subblock_gain[w] - (sf[0].scalefac_s[b][w] << (1 + gm->scalefac_scale));
      const int s_s = gs->global_gain - 8 * gs->subblock_gain[w] - (sf[1].scalefac_s[b][w] << (1 + gs->scalefac_scale));
      band(std::integral_constant<int, kShortWindows>{}, w, noise_index_short(b, w), allowed_index_short(b, w),
           bounds.short_starts[b], bounds.short_starts[b + 1], s_m, s_s, true);
    }
  }
}

void quant_joint_ms_loop(quant_state* st, const encoder_settings* s, const frame_header* header,
                         double xr_ms_out[kMaxChannels][kGranuleLines], const double xr[kMaxChannels][kGranuleLines],
                         int mean_bits, int quant_values_gr[kMaxChannels][kGranuleLines],
                         scalefac_set sf_gr[kMaxChannels], int gr, frame_side_info* si,
                         const band_masking masking_gr[kMaxChannels], const double pe_gr[kMaxChannels],
                         const double ms_switch_ratio[kMaxGranules], frame_analysis* observer) {
  granule_info* gi[kMaxChannels] = {&si->gr[gr][0], &si->gr[gr][1]};
  int targets[kMaxChannels];
  quant_joint_targets(&st->reservoir, targets, mean_bits, gi[0], gi[1], pe_gr, ms_switch_ratio[gr]);
  quant_ms_transform(xr_ms_out, xr);

  mag34_lines* mag34 = st->joint.mag34;
  int(*ix)[kGranuleLines] = st->joint.ix;
  double(*noise)[kBandNoiseSize] = st->joint.noise;
  double(*band_value)[kBandNoiseSize] = st->joint.band_value;
  // The granule's lines, layout and allowances stay through its passes: one memo serves them.
  joint_noise_memo& noise_seen = st->joint.noise_seen;
  noise_seen = joint_noise_memo{};
  double allowed[kMaxChannels][kAllowedBands];
  scalefac_set sf[kMaxChannels];
  granule_info retained[kMaxChannels];
  bool has_retained[kMaxChannels] = {false, false};
  int nonzero[kMaxChannels] = {0, 0};
  bool active[kMaxChannels] = {false, false};
  int first_bits[kMaxChannels] = {0, 0};
  int best_over[kMaxChannels] = {0, 0};
  double best_over_noise[kMaxChannels] = {0.0, 0.0};
  // A channel active after the first pass was amplified at the end of the last one, whose
  // values ix still holds at the gain its rate loop begins with, but for the lines amplified.
  mag34_changes amplified_lines[kMaxChannels];

  for (int ch = 0; ch < kMaxChannels; ++ch) {
    (void)quant_allowed_distortion(st, s, xr[ch], &masking_gr[ch], gi[ch], allowed[ch]);
    quant_init_granule_joint(s, xr_ms_out[ch], &sf[ch], gi[ch]);
    quant_compute_mag34(xr_ms_out[ch], gi[ch], &mag34[ch]);
    std::memset(ix[ch], 0, sizeof ix[ch]);
    for (int i = 0; i < kGranuleLines; ++i) nonzero[ch] += xr_ms_out[ch][i] != 0.0;
    if (nonzero[ch] == 0) continue;
    best_over[ch] = kNoPassYet;
    active[ch] = true;
    first_bits[ch] = quant_step_search(st, s, targets[ch], st->start_gain_joint[ch], ix[ch], &mag34[ch], gi[ch]);
    st->start_gain_joint[ch] = gi[ch]->global_gain;
  }

  for (int pass = 1; active[0] || active[1]; ++pass) {
    bool fits[kMaxChannels] = {false, false};
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      if (!active[ch]) continue;
      const int budget = targets[ch] - gi[ch]->scalefac_bits;
      if (budget < 0) {
        active[ch] = false;
        continue;
      }
      int bits;
      if (pass == 1 && first_bits[ch] <= budget) {
        bits = first_bits[ch];
      } else {
        if (pass == 1 && gi[ch]->global_gain < kMaxGlobalGain) ++gi[ch]->global_gain;
        bits = quant_rate_loop(st, s, &mag34[ch], ix[ch], budget, gi[ch], nullptr,
                               pass > 1 ? &amplified_lines[ch] : nullptr);
      }
      // Even the coarsest step does not fit: the channel keeps what it has retained.
      if (bits > budget) {
        active[ch] = false;
        continue;
      }
      gi[ch]->part2_3_length = bits;
      fits[ch] = true;
    }

    int over[kMaxChannels] = {0, 0};
    double over_noise[kMaxChannels] = {0.0, 0.0};
    if (s->measure_noise) {
      quant_measure_noise_joint(st, xr_ms_out, ix, gi, noise, band_value, allowed, sf, over, over_noise,
                                &noise_seen);
    }

    const int over_sum = over[0] + over[1], best_sum = best_over[0] + best_over[1];
    const bool better = pass == 1 || over_sum < best_sum ||
                        (over_sum == best_sum && over_noise[0] + over_noise[1] < best_over_noise[0] + best_over_noise[1]);
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      if (!better || (pass > 1 && !active[ch])) continue;
      best_over[ch] = over[ch];
      best_over_noise[ch] = over_noise[ch];
      if (!active[ch] || !fits[ch]) continue;
      sf_gr[ch] = sf[ch];
      std::memcpy(quant_values_gr[ch], ix[ch], sizeof ix[ch]);
      retained[ch] = *gi[ch];
      has_retained[ch] = true;
      fill_joint_analyzer(observer, gr, ch, gi[ch], noise[ch], allowed[ch], over[ch], over_noise[ch]);
    }

    if (over[0] == 0 && over[1] == 0) active[0] = active[1] = false;
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      if (!active[ch]) continue;
      amplified_lines[ch].count = 0;
      if (quant_amplify(st, &mag34[ch], gi[ch], &sf[ch], band_value[ch], &amplified_lines[ch]) == 0 ||
          quant_all_amplified(&sf[ch], gi[ch]) || quant_scalefac_bits(&sf[ch], gi[ch], header) != 0) {
        active[ch] = false;
      }
    }
  }

  for (int ch = 0; ch < kMaxChannels; ++ch) {
    if (nonzero[ch] == 0) continue;
    if (!has_retained[ch]) {
      quant_code_as_zeros(gi[ch], quant_values_gr[ch], &sf_gr[ch]);
      continue;
    }
    *gi[ch] = retained[ch];
    gi[ch]->part2_3_length += gi[ch]->scalefac_bits;
  }
}
