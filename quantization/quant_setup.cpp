/*
 * Builds the quantiser's shared power tables once on first use, derives each scalefactor band's
 * threshold of hearing from the output sample rate, and resets the per-stream and per-frame state
 * the loops read. quant_init must run before any frame: it copies the band bounds into
 * quant_state, and quant_ath_bands needs those bounds to compute the thresholds. quant_frame_init
 * then runs once per frame, before the loops, to set the mid/side switches and the bands each
 * granule uses.
 */
#include "quantization/quant_setup.h"

#include <cmath>
#include <cstring>

namespace {

// Frequencies below 20 Hz count as 20 Hz: the threshold formula grows without bound at 0.
constexpr double kLowestAthKhz = 0.02;
// The threshold formula gives dB SPL; 114 dB maps its minimum region onto the level of the
// quietest 16-bit sample. --noath moves every threshold 86 dB further down.
constexpr double kAthOffsetDb = 114.0;
constexpr double kNoAthOffsetDb = 200.0;
// Start value of the minimum search; a band with no lines keeps it, and so allows any energy.
constexpr double kAthStart = 1e99;

// Returns the threshold as a power rather than in dB, matching the per-line mean squares it is
// compared with.
double ath_level_of(double khz, int no_ath) {
  const double f = khz < kLowestAthKhz ? kLowestAthKhz : khz;
  const double db = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4.0);
  const double offset = no_ath ? kNoAthOffsetDb : kAthOffsetDb;
  return std::pow(10.0, (db - offset) / 10.0);
}

quant_power_tables build_power_tables() {
  quant_power_tables t;
  for (int i = 0; i < kPow43TableSize; ++i) t.pow43_table[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
  // The offset that carries v in [i, i + 1) up to i + 1 exactly when v^(4/3) reaches the
  // midpoint of i^(4/3) and (i + 1)^(4/3).
  for (int i = 0; i < kPow43TableSize - 1; ++i) {
    // For example, at i = 0 the midpoint of 0 and 1 is 0.5, and 0.5^0.75 is about 0.595, so the
    // offset is about 0.405.
    t.rounding_offset_table[i] = (i + 1) - std::pow((t.pow43_table[i] + t.pow43_table[i + 1]) / 2.0, 0.75);
  }
  // The last entry has no next power to form a midpoint with.
  t.rounding_offset_table[kPow43TableSize - 1] = 0.5;
  for (int i = 0; i < kStepTableSize; ++i) {
    // 0.1875 is 0.25 times 3/4, so this entry is the step raised to -3/4; at gain 214 the step is
    // 2 and this is 2^-0.75.
    t.inverse_step_table[i] = std::pow(2.0, -0.1875 * (i - kGainOfUnitStep));
    t.step_table[i] = std::pow(2.0, 0.25 * (i - kGainOfUnitStep));
  }
  return t;
}

}  // namespace

const quant_power_tables& quant_tables() {
  // A function-local static, so the tables are built on the first call and every later call
  // returns the same object.
  static const quant_power_tables tables = build_power_tables();
  return tables;
}

void quant_ath_bands(const encoder_settings* s, const frame_header* header, const sfb_bounds_record* bounds,
                     double long_out[kLongBands], double short_out[kShortBands]) {
  const double rate_khz = samplerate_khz_table[header->version_id][header->samplerate_index];
  // Long lines span half the rate in 576 lines, short lines in 192.
  for (int b = 0; b < kLongBands; ++b) {
    double lowest = kAthStart;
    for (int j = bounds->long_starts[b]; j < bounds->long_starts[b + 1]; ++j) {
      const double level = ath_level_of(rate_khz * j / 1152.0, s->no_ath);
      if (level < lowest) lowest = level;
    }
    long_out[b] = lowest;
  }
  for (int b = 0; b < kShortBands; ++b) {
    double lowest = kAthStart;
    for (int k = bounds->short_starts[b]; k < bounds->short_starts[b + 1]; ++k) {
      const double level = ath_level_of(rate_khz * k / 384.0, s->no_ath);
      if (level < lowest) lowest = level;
    }
    short_out[b] = lowest;
  }
}

double quant_step_size(int index) {
  if (index >= 0 && index < kStepTableSize) return quant_tables().step_table[index];
  // Gives the same value the table would, so callers may pass any index.
  return std::pow(2.0, 0.25 * (index - kGainOfUnitStep));
}

void quant_init(quant_state* st, const encoder_settings* s, const frame_header* header, frame_side_info* side_info) {
  // Each row holds the long band starts followed by the short band starts, which begin at
  // kLongBandStarts.
  const int* row = sfb_boundary_table[header->version_id * 3 + header->samplerate_index];
  std::memcpy(st->sfb_bounds.long_starts, row, sizeof st->sfb_bounds.long_starts);
  std::memcpy(st->sfb_bounds.short_starts, row + kLongBandStarts, sizeof st->sfb_bounds.short_starts);
  quant_ath_bands(s, header, &st->sfb_bounds, st->ath_long, st->ath_short);
  (void)quant_tables();

  st->ms_transform_flag = 0;
  st->ms_shift_bits_flag = 0;
  st->ms_joint_loop_flag = 0;
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    st->start_gain[ch] = kInitialStartGain;
    st->start_gain_joint[ch] = kInitialStartGain;
  }
  st->step_search_size = kInitialStepSize;
  st->masking_scale = 1.0f;
  st->reservoir = reservoir_state{};
  side_info->main_data_begin = 0;
}

void quant_frame_init(quant_state* st, const encoder_settings* s, const frame_header* header,
                      frame_side_info* side_info, quant_values ix) {
  side_info->stuffing_bits = 0;

  st->ms_transform_flag = 0;
  st->ms_shift_bits_flag = 0;
  st->ms_joint_loop_flag = 0;
  if (header->mode_extension == kModeExtensionMidSide) {
    st->ms_transform_flag = 1;
    st->ms_shift_bits_flag = 1;
    // The joint loop runs only when mid/side frames do not use separate thresholds.
    st->ms_joint_loop_flag = s->ms_thresholds == 0 ? 1 : 0;
  }

  // The joint loop writes no values for an all-zero channel.
  if (st->ms_joint_loop_flag) std::memset(ix, 0, sizeof(quant_values));

  for (int gr = 0; gr < s->granules; ++gr) {
    for (int ch = 0; ch < s->out_channels; ++ch) {
      granule_info& gi = side_info->gr[gr][ch];
      // A short-block granule measures every short band and no long band; any other granule
      // measures all long bands, and its short loops, starting at kShortBands, run zero times.
      const bool short_blocks = gi.window_switching_flag && gi.block_type == kBlockShort;
      gi.long_sfb_count = short_blocks ? 0 : kLongBands;
      gi.short_sfb_start = short_blocks ? 0 : kShortBands;
    }
  }
  for (int ch = 0; ch < s->out_channels; ++ch) {
    for (int g = 0; g < kScfsiGroups; ++g) side_info->scfsi[ch][g] = 0;
  }
}
