/*
 * Quantises one frame at the constant bitrate of its header, granule by granule, and writes the
 * side information, scalefactors and signed values of each channel. A granule goes either wholly
 * to the joint mid/side loop, or through a per-channel path: an optional mid/side transform, bit
 * targets from the reservoir budget and perceptual entropy, an optional move of side bits to mid,
 * then the reset and noise loop of each channel. Both paths then finish the scalefactors, report
 * to the observer, charge the reservoir and only then sign the values. The reservoir must be
 * opened before the first granule and closed after the last.
 */
#include "quantization/quant_cbr.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "layer3/frame_analysis.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_frame.h"
#include "quantization/quant_joint.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"
#include "quantization/reservoir.h"
#include "quantization/scalefac_store.h"

namespace {

// Lines whose magnitude is at most this count as silence in quant_init_granule.
constexpr double kSilenceLimit = 1e-99;
// Floor for window energies, so the ratio below never divides by zero or takes the log of zero.
constexpr double kLeastWindowEnergy = 1e-12;
constexpr double kHalfInverseLn2 = 0.7213475204444817;  // 1 / (2 ln 2)
constexpr int kMaxSubblockGain = 2;

// Worked example: a perceptual entropy of 1525 earns (1525 - 750) / 1.55 = 500 bits, and any
// entropy below 750 earns a negative add.
constexpr double kPeFloor = 750.0;
constexpr double kPeBitsPerUnit = 0.6451612903225806;  // 1 / 1.55
// With mean_bits 1000, a mid or side target is capped at 500 + 1200 = 1700.
constexpr int kTargetHeadroomBits = 1200;

constexpr double kInverseSqrt2 = 0.7071067811865476;
constexpr double kLeastBandEnergy = 1e-20;

// Mean square of the lines begin .. end - 1 taken every stride values; with xr + v and stride 3 it
// reads window v of interleaved short-block lines. end must exceed begin.
double band_mean_square(const double* xr, int begin, int end, int stride) {
  double sum = 0.0;
  for (int i = begin; i < end; ++i) sum += xr[i * stride] * xr[i * stride];
  return sum / (end - begin);
}

}  // namespace

// A NaN fails both comparisons and saturates to the positive limit, and values beyond it are
// clamped, so the conversion to int always stays in range.
int quant_trunc_bits(double value) {
  constexpr double kSaturation = 1e9;
  if (!(value < kSaturation)) return static_cast<int>(kSaturation);
  if (!(value > -kSaturation)) return -static_cast<int>(kSaturation);
  return static_cast<int>(value);
}

int quant_pe_bits(double pe) { return quant_trunc_bits((pe - kPeFloor) * kPeBitsPerUnit); }

// Worked example: ratio 0.3 gives 2 x 0.33 x 0.2 = 0.132; a ratio of 0.5 or more gives 0.
float quant_side_share(double ms_ratio) {
  const float f = static_cast<float>(2.0 * kSideToMidShare * (kSwitchRatioMidpoint - ms_ratio));
  return f < 0.0f ? 0.0f : f;
}

int quant_ms_target_limit(int mean_bits) {
  const int limit = mean_bits / 2 + kTargetHeadroomBits;
  return limit > kMaxGranuleBits ? kMaxGranuleBits : limit;
}

void quant_subblock_gains(const double xr[kGranuleLines], granule_info* gi) {
  double energy[kShortWindows] = {0.0, 0.0, 0.0};
  for (int i = 0; i < kGranuleLines / kShortWindows; ++i) {
    for (int w = 0; w < kShortWindows; ++w) energy[w] += xr[3 * i + w] * xr[3 * i + w];
  }
  // Starting from the floor makes an all-silent granule give ratio 1 and gain 0 in every window.
  double largest = kLeastWindowEnergy;
  for (double e : energy) largest = std::fmax(largest, e);
  for (int w = 0; w < kShortWindows; ++w) {
    const double ratio = std::fmax(energy[w], kLeastWindowEnergy) / largest;
    int gain = static_cast<int>(0.5 - kHalfInverseLn2 * std::log(ratio));
    gi->subblock_gain[w] = gain < 0 ? 0 : (gain > kMaxSubblockGain ? kMaxSubblockGain : gain);
  }
}

int quant_init_granule(const encoder_settings* s, const double xr[kGranuleLines], granule_info* gi) {
  gi->part2_3_length = 0;
  gi->big_values = gi->block_type == kBlockShort ? kGranuleLines / 2 : 0;
  gi->count1 = 0;
  gi->global_gain = kGainOfUnitStep;
  gi->scalefac_compress = 0;
  for (int r = 0; r < 3; ++r) {
    gi->table_select[r] = 0;
    gi->subblock_gain[r] = 0;
  }
  gi->region0_count = 0;
  gi->region1_count = 0;
  gi->preflag = 0;
  gi->scalefac_scale = 0;
  gi->count1table_select = 0;
  gi->scalefac_bits = 0;
  gi->count1_region_bits = 0;
  gi->lsf_partition_row = lsf_partition_table[0][0];
  for (int p = 0; p < 4; ++p) gi->slen[p] = 0;

  // Subblock gains are set before the silence check, so a silent short granule keeps them too.
  if (s->use_subblock_gain && gi->block_type == kBlockShort) quant_subblock_gains(xr, gi);
  // Silence is judged on the lines themselves for every block type: a granule without
  // signal must not reach the step search.
  for (int i = 0; i < kGranuleLines; ++i) {
    if (std::fabs(xr[i]) > kSilenceLimit) return 1;
  }
  return 0;
}

void quant_cbr_targets(const reservoir_state* rv, const encoder_settings* s, const pe_frame pe,
                       const frame_side_info* si, int target_bits[kMaxChannels], int mean_bits, int gr) {
  int budget = 0, extra = 0;
  // The reservoir supplies the granule's base budget and the extra bits the adds may draw on.
  resv_granule_budget(rv, mean_bits, &budget, &extra);
  for (int ch = 0; ch < s->out_channels; ++ch) {
    // Even split with integer division: a budget of 1001 over two channels gives 500 each.
    target_bits[ch] = budget / s->out_channels;
    int add = quant_pe_bits(pe[gr][ch]);
    // The clamps run in order: short-block floor, no negative add, no more than the extra left,
    // then the part2_3_length cap. Since channel 0 draws on the extra first, extra 600 with adds
    // of 500 each leaves channel 1 only 100.
    if (si->gr[gr][ch].block_type == kBlockShort && add < kShortBlockLeastAdd) add = kShortBlockLeastAdd;
    if (add < 0) add = 0;
    if (add > extra) add = extra;
    // When the even share alone exceeds 4095 this makes add negative, pulling the target down to
    // 4095 and returning the difference to extra.
    if (target_bits[ch] + add > kMaxGranuleBits) add = kMaxGranuleBits - target_bits[ch];
    target_bits[ch] += add;
    extra -= add;
  }
}

// Both inputs of a line are read before either output is written, which is what lets out alias in.
void quant_ms_transform(double out[kMaxChannels][kGranuleLines], const double in[kMaxChannels][kGranuleLines]) {
  for (int i = 0; i < kGranuleLines; ++i) {
    const double l = in[0][i], r = in[1][i];
    out[0][i] = (l + r) * kInverseSqrt2;
    out[1][i] = (l - r) * kInverseSqrt2;
  }
}

void quant_shift_side_bits(int target_bits[kMaxChannels], double ms_ratio, int mean_bits) {
  const float f = quant_side_share(ms_ratio);
  int& mid = target_bits[0];
  int& side = target_bits[1];
  // A side target below 125 is left as it is. Example: side 1000 with share 0.132 moves 132 bits;
  // side 140 with share 0.2 would drop to 112, so mid gains 15 and side stops at 125.
  if (side >= kLeastSideBits) {
    const double moved = static_cast<double>(f) * side;
    if (side - moved > kLeastSideBits) {
      mid = quant_trunc_bits(mid + moved);
      side = quant_trunc_bits(side - moved);
    } else {
      mid += side - kLeastSideBits;
      side = kLeastSideBits;
    }
  }
  // The cap comes after the move, so bits moved to a mid target above the limit are lost rather
  // than returned to the side.
  const int limit = quant_ms_target_limit(mean_bits);
  if (mid > limit) mid = limit;
  if (side > limit) side = limit;
}

namespace {

// The model's thresholds and energies of the granule's bands.
void analyzer_masking(frame_analysis& fa, const granule_info* gi, const band_masking* masking, int gr, int ch) {
  // Short granules store each band's three windows at index 3b + window.
  if (gi->block_type != kBlockShort) {
    for (int b = 0; b < kLongBands; ++b) {
      fa.sfb_threshold[gr][ch][b] = masking->threshold_l[b];
      fa.sfb_energy[gr][ch][b] = masking->energy_l[b];
    }
  } else {
    for (int b = 0; b < kShortBands; ++b) {
      for (int v = 0; v < kShortWindows; ++v) {
        fa.sfb_threshold_short[gr][ch][3 * b + v] = masking->threshold_s[b][v];
        fa.sfb_energy_short[gr][ch][3 * b + v] = masking->energy_s[b][v];
      }
    }
  }
}

// The quantisation chosen: global gain, bits, and each band's amplification.
void analyzer_amplification(frame_analysis& fa, const granule_info* gi, const scalefac_set* sf, int gr, int ch) {
  // Each scalefactor step amplifies by 1 with scalefac_scale set and by 0.5 without: scalefactor 3
  // at scale 0 reports -1.5.
  const double w = gi->scalefac_scale ? 1.0 : 0.5;
  fa.encoder_global_gain[gr][ch] = gi->global_gain;
  fa.encoder_part2_3_length[gr][ch] = gi->part2_3_length;
  if (gi->block_type != kBlockShort) {
    for (int b = 0; b < kLongBands; ++b) {
      // A band granule 1 shares with granule 0 holds -1 once its scalefactors are stored;
      // sharing needs the same scale and preflag, so its amplification is granule 0's.
      fa.encoder_sfb_amp[gr][ch][b] = sf->scalefac_l[b] < 0 && gr == 1
                                          ? fa.encoder_sfb_amp[0][ch][b]
                                          : -w * (sf->scalefac_l[b] + gi->preflag * pretab[b]);
    }
  } else {
    for (int b = 0; b < kShortBands; ++b) {
      for (int v = 0; v < kShortWindows; ++v) {
        // Each subblock gain step counts 2, on top of the window's scaled scalefactor.
        fa.encoder_sfb_amp_short[gr][ch][3 * b + v] = -2.0 * gi->subblock_gain[v] - w * sf->scalefac_s[b][v];
      }
    }
  }
}

}  // namespace

void quant_fill_analyzer(frame_analysis* observer, const quant_state* st, const granule_info* gi,
                         const band_masking* masking, const scalefac_set* sf, const double xr[kGranuleLines],
                         const double band_noise[kBandNoiseSize], const noise_summary* noise, int gr, int ch) {
  if (frame_analysis* fa = observer) {
    const sfb_bounds_record& bounds = st->sfb_bounds;
    analyzer_masking(*fa, gi, masking, gr, ch);
    analyzer_amplification(*fa, gi, sf, gr, ch);
    fa->distorted_bands[gr][ch] = static_cast<int>(noise->over_count);
    fa->max_noise[gr][ch] = noise->max_noise;
    fa->over_noise[gr][ch] = noise->over_noise;
    fa->total_noise[gr][ch] = noise->total_noise;
    if (gi->block_type != kBlockShort) {
      for (int b = 0; b < kLongBands; ++b) {
        // Distortion is the band's model energy over its mean square, times its measured noise;
        // the floor keeps a silent band finite.
        const double en = band_mean_square(xr, bounds.long_starts[b], bounds.long_starts[b + 1], 1);
        fa->sfb_distortion[gr][ch][b] = masking->energy_l[b] / std::fmax(en, kLeastBandEnergy) * band_noise[b];
      }
    } else {
      for (int b = 0; b < kShortBands; ++b) {
        for (int v = 0; v < kShortWindows; ++v) {
          const double en =
              band_mean_square(xr + v, bounds.short_starts[b], bounds.short_starts[b + 1], kShortWindows);
          fa->sfb_distortion_short[gr][ch][3 * b + v] =
              masking->energy_s[b][v] / std::fmax(en, kLeastBandEnergy) * band_noise[noise_index_short(b, v)];
        }
      }
    }
  }
}

void quant_fill_analyzer_joint_start(frame_analysis* observer, const frame_side_info* si,
                                     const band_masking masking_gr[kMaxChannels], int gr) {
  if (frame_analysis* fa = observer) {
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      // The joint loop scales its noise by these thresholds, so they must be this frame's;
      // it writes the noise only for the channels it quantised, and measures no maximum or
      // mean, so nothing of the previous frame may stay behind in them.
      analyzer_masking(*fa, &si->gr[gr][ch], &masking_gr[ch], gr, ch);
      // Cleared because the joint loop writes distortion only for channels it quantised.
      std::memset(fa->sfb_distortion[gr][ch], 0, sizeof fa->sfb_distortion[gr][ch]);
      std::memset(fa->sfb_distortion_short[gr][ch], 0, sizeof fa->sfb_distortion_short[gr][ch]);
      fa->distorted_bands[gr][ch] = 0;
      fa->over_noise[gr][ch] = 0.0;
      fa->max_noise[gr][ch] = 0.0;
      fa->total_noise[gr][ch] = 0.0;
    }
  }
}

void quant_fill_analyzer_joint_end(frame_analysis* observer, const granule_info* gi, const scalefac_set* sf, int gr,
                                   int ch) {
  if (frame_analysis* fa = observer) analyzer_amplification(*fa, gi, sf, gr, ch);
}

void quant_cbr_frame(quant_state* st, const encoder_settings* s, const frame_header* header, pe_frame pe,
                     const double ms_ratio[2], mdct_spectrum spectrum, band_masking_frame masking,
                     frame_side_info* side_info, quant_values ix, scalefac_frame scalefacs, frame_analysis* observer) {
  // Frame setup and the frame's bit counts must come before the reservoir is opened with them.
  quant_frame_init(st, s, header, side_info, ix);
  int frame_bits = 0, mean_bits = 0;
  compute_frame_bits(s, header, &frame_bits, &mean_bits);
  // available_bits and used_bits serve only the closing assertion.
  const int available_bits = resv_open_frame(&st->reservoir, s, header, mean_bits, frame_bits, observer);
  int used_bits = 0;

  for (int gr = 0; gr < s->granules; ++gr) {
    // The joint loop sets targets, quantises both channels and writes ix itself; here only
    // scalefactor finishing, reporting and charging remain.
    if (st->ms_joint_loop_flag) {
      double(*xr_ms)[kGranuleLines] = st->joint.xr_ms;
      quant_fill_analyzer_joint_start(observer, side_info, masking[gr], gr);
      quant_joint_ms_loop(st, s, header, xr_ms, spectrum[gr], mean_bits, ix[gr], scalefacs[gr], gr, side_info,
                          masking[gr], pe[gr], ms_ratio, observer);
      for (int ch = 0; ch < s->out_channels; ++ch) {
        granule_info* gi = &side_info->gr[gr][ch];
        huff_finish_scalefacs(s, gr, ch, side_info, scalefacs);
        quant_fill_analyzer_joint_end(observer, gi, &scalefacs[gr][ch], gr, ch);
        resv_charge_granule(&st->reservoir, s, gi, mean_bits);
        used_bits += gi->part2_3_length;
      }
      // Signs come from the mid/side lines the joint loop quantised, not from the unconverted
      // spectrum.
      for (int ch = 0; ch < s->out_channels; ++ch) quant_apply_signs(xr_ms[ch], ix[gr][ch]);
      continue;
    }

    // Converted in place, so the noise loop, the analyzer and the signs all see mid/side lines.
    if (st->ms_transform_flag) quant_ms_transform(spectrum[gr], spectrum[gr]);
    int target_bits[kMaxChannels] = {0, 0};
    quant_cbr_targets(&st->reservoir, s, pe, side_info, target_bits, mean_bits, gr);
    if (st->ms_shift_bits_flag) quant_shift_side_bits(target_bits, ms_ratio[gr], mean_bits);

    for (int ch = 0; ch < s->out_channels; ++ch) {
      granule_info* gi = &side_info->gr[gr][ch];
      const double* xr = spectrum[gr][ch];
      int* values = ix[gr][ch];
      noise_summary noise{0.0, 0.0, 0.0, 0.0};
      double band_noise[kBandNoiseSize] = {};
      // A silent channel gets zero scalefactors and values; its reset side information is still
      // charged below.
      if (!quant_init_granule(s, xr, gi)) {
        scalefacs[gr][ch] = scalefac_set{};
        std::memset(values, 0, sizeof(int) * kGranuleLines);
      } else {
        double allowed[kAllowedBands];
        (void)quant_allowed_distortion(st, s, xr, &masking[gr][ch], gi, allowed);
        quant_noise_loop(st, s, header, xr, target_bits[ch], &noise, allowed, values, &scalefacs[gr][ch], gi,
                         band_noise, ch);
      }
      huff_finish_scalefacs(s, gr, ch, side_info, scalefacs);
      // The region split is searched only with region_search 1 and block type 0.
      if (s->region_search == 1 && gi->block_type == 0) huff_best_region_split(&st->sfb_bounds, gi, values);
      quant_fill_analyzer(observer, st, gi, &masking[gr][ch], &scalefacs[gr][ch], xr, band_noise, &noise, gr, ch);
      resv_charge_granule(&st->reservoir, s, gi, mean_bits);
      used_bits += gi->part2_3_length;
      // Signs go on last, after the values were counted and reported.
      quant_apply_signs(xr, values);
    }
  }
  // The main data never exceeds what the frame and the reservoir granted.
  assert(used_bits <= available_bits);
  (void)available_bits;
  (void)used_bits;
  // Closed once every granule has been charged.
  resv_close_frame(&st->reservoir, s, side_info, mean_bits);
}
