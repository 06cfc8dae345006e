#include "quantization/quant_vbr.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "layer3/frame_analysis.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_frame.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"
#include "quantization/reservoir.h"
#include "quantization/scalefac_store.h"

void kept_analysis_deleter::operator()(frame_analysis* record) const { delete record; }

namespace {

constexpr int kLargestBitrateIndex = kBitrateIndexes - 1;
// The masking-level ramp runs from 125 bits (4 dB lower) to 2500 bits.
constexpr double kMaskingRampBits = kVbrMostBits - kVbrLeastBits;  // 2375
constexpr float kMaskingRampDb = 4.0f;
// dB of the allowance per quality step, and the offset that puts quality 3 at 0 dB.
constexpr int kDbPerQuality = 2;
constexpr int kQualityOffsetDb = 6;
// Side channel's bits from the mid channel's: the share of the switch ratio below 0.5.

// The kept trial of a granule and channel, restored when the search ends.
struct vbr_trial {
  granule_info gi;
  scalefac_set sf;
  int ix[kGranuleLines];
};

// 10^(db / 10) in the single precision the allowances are scaled in; the division by 10 is a
// multiplication by the single-precision 0.1.
float masking_level_of_db(float db) { return static_cast<float>(std::pow(10.0, db * 0.1f)); }

int quality_db(const encoder_settings* s) { return kDbPerQuality * s->vbr_quality - kQualityOffsetDb; }

// The observer's record as it stood after the kept trial, so that the later, rejected trials
// of the search, which overwrite its fields, leave no trace.
void keep_analysis(quant_state* st, frame_analysis* observer) {
  if (observer == nullptr) return;
  if (!st->kept_analysis) st->kept_analysis.reset(new frame_analysis);
  *st->kept_analysis = *observer;
}

void restore_analysis(const quant_state* st, frame_analysis* observer) {
  if (observer != nullptr && st->kept_analysis) *observer = *st->kept_analysis;
}

void clear_channel(scalefac_set* sf, int ix[kGranuleLines]) {
  *sf = scalefac_set{};
  std::memset(ix, 0, sizeof(int) * kGranuleLines);
}

// Bisection over the bit count of granule gr, channel ch for the fewest bits whose
// quantisation is accepted. gi holds the reset granule; on return it, sf and ix hold the
// kept trial (or the last one when none was accepted). Returns part2_3_length.
int search_channel_bits(quant_state* st, const encoder_settings* s, const frame_header* header,
                        const double xr[kGranuleLines], const band_masking* masking, int min_bits, int max_bits,
                        granule_info* gi, scalefac_set* sf, int ix[kGranuleLines], int gr, int ch,
                        frame_analysis* observer) {
  const granule_info reset = *gi;
  vbr_trial kept{};
  double allowed[kAllowedBands];
  double band_noise[kBandNoiseSize] = {};
  const noise_summary zero{0.0, 0.0, 0.0, 0.0};

  // Every trial starts from the reset granule, whose magnitudes are the same each time.
  mag34_lines& first_mag34 = st->vbr_mag34;
  quant_compute_mag34(xr, &reset, &first_mag34);
  noise_memo& noise_seen = st->vbr_noise;
  noise_seen = noise_memo{};
  huff_count_memo_begin(&st->vbr_counts);

  int bits = (min_bits + max_bits) / 2;
  int delta = (max_bits - min_bits) / 4;
  int best = max_bits + 1;
  do {
    if (bits >= best) {
      bits -= delta;
    } else {
      *gi = reset;
      quant_vbr_masking_level(st, s, bits);
      (void)quant_allowed_distortion(st, s, xr, masking, gi, allowed);
      noise_summary noise{};
      quant_noise_loop(st, s, header, xr, bits, &noise, allowed, ix, sf, gi, band_noise, ch, &first_mag34, &noise_seen,
                       &st->vbr_counts);
      quant_fill_analyzer(observer, st, gi, masking, sf, xr, band_noise, &noise, gr, ch);
      if (quant_vbr_accept(zero, noise)) {
        best = gi->part2_3_length;
        kept.gi = *gi;
        kept.sf = *sf;
        std::memcpy(kept.ix, ix, sizeof kept.ix);
        keep_analysis(st, observer);
        bits -= delta;
      } else {
        bits += delta;
      }
    }
    delta /= 2;
  } while (delta > kVbrSearchResolution);

  if (best <= max_bits) {
    *gi = kept.gi;
    *sf = kept.sf;
    std::memcpy(ix, kept.ix, sizeof kept.ix);
    restore_analysis(st, observer);
  }
  return gi->part2_3_length;
}

// Quantises granule gr, channel ch once more under `target` bits.
void requantise_channel(quant_state* st, const encoder_settings* s, const frame_header* header,
                        const double xr[kGranuleLines], const band_masking* masking, int target, granule_info* gi,
                        scalefac_set* sf, int ix[kGranuleLines], int gr, int ch, frame_analysis* observer) {
  noise_summary noise{0.0, 0.0, 0.0, 0.0};
  double band_noise[kBandNoiseSize] = {};
  if (!quant_init_granule(s, xr, gi)) {
    clear_channel(sf, ix);
  } else {
    double allowed[kAllowedBands];
    quant_vbr_masking_level(st, s, target);
    (void)quant_allowed_distortion(st, s, xr, masking, gi, allowed);
    quant_noise_loop(st, s, header, xr, target, &noise, allowed, ix, sf, gi, band_noise, ch);
  }
  quant_fill_analyzer(observer, st, gi, masking, sf, xr, band_noise, &noise, gr, ch);
}

}  // namespace

int quant_vbr_accept(const noise_summary& reference, const noise_summary& candidate) {
  return candidate.over_count <= reference.over_count && candidate.over_noise <= reference.over_noise &&
                 candidate.total_noise <= reference.total_noise && candidate.max_noise <= reference.max_noise
             ? 1
             : 0;
}

void quant_vbr_masking_level(quant_state* st, const encoder_settings* s, int bits) {
  const float f = static_cast<float>((bits - kVbrLeastBits) / kMaskingRampBits);
  st->masking_scale = masking_level_of_db(static_cast<float>(quality_db(s)) + kMaskingRampDb * (f - 1.0f));
}

void quant_vbr_frame(quant_state* st, const encoder_settings* s, frame_header* header, pe_frame pe,
                     const double ms_ratio[2], mdct_spectrum spectrum, band_masking_frame masking,
                     frame_side_info* side_info, quant_values ix, scalefac_frame scalefacs, frame_analysis* observer) {
  quant_frame_init(st, s, header, side_info, ix);

  // Only indexes 1 .. max_index get a capacity below, so the range is held to them even if
  // the settings ever arrive out of order.
  const int max_index = std::clamp(s->vbr_max_index, 1, kLargestBitrateIndex);
  const int min_index = std::clamp(s->vbr_min_index, 1, max_index);

  int capacity[kBitrateIndexes] = {};
  int min_share = 0;
  for (int i = 1; i <= max_index; ++i) {
    header->bitrate_index = i;
    int frame_bits = 0, mean_bits = 0;
    compute_frame_bits(s, header, &frame_bits, &mean_bits);
    if (i == min_index) min_share = mean_bits / s->out_channels;
    capacity[i] = resv_open_frame(&st->reservoir, s, header, mean_bits, frame_bits, observer);
  }
  header->bitrate_index = max_index;

  int used[kMaxGranules][kMaxChannels] = {};
  int frame_total = 0;
  bool low_level = false;
  const int searched_channels = st->ms_shift_bits_flag ? 1 : s->out_channels;
  const int share_of_largest = capacity[max_index] / (s->out_channels * s->granules);

  for (int gr = 0; gr < s->granules; ++gr) {
    if (st->ms_transform_flag) quant_ms_transform(spectrum[gr], spectrum[gr]);
    for (int ch = 0; ch < searched_channels; ++ch) {
      granule_info* gi = &side_info->gr[gr][ch];
      const double* xr = spectrum[gr][ch];
      const band_masking* band_mask = &masking[gr][ch];
      // A mono frame at a high minimum bitrate and a low sample rate shares out more bits per
      // granule than the 12-bit part2_3_length holds; every search stays within it.
      int min_bits = std::min(std::max(min_share, kVbrLeastBits), kMaxGranuleBits);

      if (!quant_init_granule(s, xr, gi)) {
        clear_channel(&scalefacs[gr][ch], ix[gr][ch]);
        used[gr][ch] = 0;
        low_level = true;
        const noise_summary zero{0.0, 0.0, 0.0, 0.0};
        const double band_noise[kBandNoiseSize] = {};
        quant_fill_analyzer(observer, st, gi, band_mask, &scalefacs[gr][ch], xr, band_noise, &zero, gr, ch);
        continue;
      }

      double allowed[kAllowedBands];
      st->masking_scale = masking_level_of_db(static_cast<float>(quality_db(s)));
      if (quant_allowed_distortion(st, s, xr, band_mask, gi, allowed) == 0) {
        // Nothing audible above the threshold of hearing: the search may go down to the floor.
        low_level = true;
        min_bits = kVbrLeastBits;
      }
      if (gi->block_type == kBlockShort) {
        min_bits = std::min(quant_trunc_bits(min_bits + std::max(pe[gr][ch], static_cast<double>(kVbrShortLeastPe))),
                            kVbrShortMostBits);
      }
      const int max_bits = std::max(std::min(kVbrMostBits, share_of_largest + kVbrHeadroomBits), min_bits);

      used[gr][ch] = search_channel_bits(st, s, header, xr, band_mask, min_bits, max_bits, gi, &scalefacs[gr][ch],
                                         ix[gr][ch], gr, ch, observer);
      frame_total += used[gr][ch];
    }
  }

  if (st->ms_shift_bits_flag) {
    // The side channel is not searched: it gets the mid channel's bits scaled by how much
    // the model favoured mid/side.
    for (int gr = 0; gr < s->granules; ++gr) {
      const double f = 2.0 * kSideToMidShare * (kSwitchRatioMidpoint - ms_ratio[gr]);
      used[gr][1] = std::max(quant_trunc_bits(used[gr][0] * (1.0 - f) / (1.0 + f)), kVbrLeastBits);
      frame_total += used[gr][1];
    }
  }

  int index = low_level ? 1 : min_index;
  while (index < max_index && capacity[index] < frame_total) ++index;
  header->bitrate_index = index;

  int frame_bits = 0, mean_bits = 0;
  compute_frame_bits(s, header, &frame_bits, &mean_bits);
  const int available_bits = resv_open_frame(&st->reservoir, s, header, mean_bits, frame_bits, observer);

  const bool requantise_all = frame_total > available_bits && frame_total > 0;
  if (requantise_all) {
    for (int gr = 0; gr < s->granules; ++gr) {
      for (int ch = 0; ch < s->out_channels; ++ch) {
        used[gr][ch] = static_cast<int>(static_cast<long long>(used[gr][ch]) * capacity[index] / frame_total);
      }
    }
  }
  for (int gr = 0; gr < s->granules; ++gr) {
    for (int ch = 0; ch < s->out_channels; ++ch) {
      if (!requantise_all && !(st->ms_shift_bits_flag && ch == 1)) continue;
      requantise_channel(st, s, header, spectrum[gr][ch], &masking[gr][ch], used[gr][ch], &side_info->gr[gr][ch],
                         &scalefacs[gr][ch], ix[gr][ch], gr, ch, observer);
    }
  }

  int spent_bits = 0;
  for (int gr = 0; gr < s->granules; ++gr) {
    for (int ch = 0; ch < s->out_channels; ++ch) {
      granule_info* gi = &side_info->gr[gr][ch];
      huff_finish_scalefacs(s, gr, ch, side_info, scalefacs);
      // Every VBR granule gets the best split, whatever the quality switches say.
      if (gi->block_type == 0) huff_best_region_split(&st->sfb_bounds, gi, ix[gr][ch]);
      if (observer != nullptr) observer->encoder_part2_3_length[gr][ch] = gi->part2_3_length;
      resv_charge_granule(&st->reservoir, s, gi, mean_bits);
      spent_bits += gi->part2_3_length;
    }
  }
  for (int gr = 0; gr < s->granules; ++gr) {
    for (int ch = 0; ch < s->out_channels; ++ch) {
      quant_apply_signs(spectrum[gr][ch], ix[gr][ch]);
    }
  }
  // The main data never exceeds what the chosen frame and the reservoir granted.
  assert(spent_bits <= available_bits);
  (void)spent_bits;
  (void)available_bits;
  resv_close_frame(&st->reservoir, s, side_info, mean_bits);
}
