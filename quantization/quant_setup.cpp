#include "quantization/quant_setup.h"

#include <cmath>
#include <cstring>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"

double step_table[kStepTableSize];
double inverse_step_table[kStepTableSize];
double pow43_table[kPow43TableSize];
double rounding_offset_table[kPow43TableSize];
double ath_long[kLongBands];
double ath_short[kShortBands];

int ms_transform_flag;
int ms_shift_bits_flag;
int ms_joint_loop_flag;

namespace {

// Mode extension of a frame coded as mid/side (no intensity stereo).

// Frequencies below 20 Hz count as 20 Hz: the threshold formula grows without bound at 0.
constexpr double kLowestAthKhz = 0.02;
// The threshold formula gives dB SPL; 114 dB maps its minimum region onto the level of the
// quietest 16-bit sample. --noath moves every threshold 86 dB further down.
constexpr double kAthOffsetDb = 114.0;
constexpr double kNoAthOffsetDb = 200.0;
constexpr double kAthStart = 1e99;

double ath_level_of(double khz) {
  const double f = khz < kLowestAthKhz ? kLowestAthKhz : khz;
  const double db = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4.0);
  const double offset = settings.no_ath ? kNoAthOffsetDb : kAthOffsetDb;
  return std::pow(10.0, (db - offset) / 10.0);
}

}  // namespace

void quant_ath_bands(const frame_header* header, double long_out[kLongBands], double short_out[kShortBands]) {
  const double rate_khz = samplerate_khz_table[header->version_id][header->samplerate_index];
  // Long lines span half the rate in 576 lines, short lines in 192.
  for (int b = 0; b < kLongBands; ++b) {
    double lowest = kAthStart;
    for (int j = sfb_bounds.long_starts[b]; j < sfb_bounds.long_starts[b + 1]; ++j) {
      const double level = ath_level_of(rate_khz * j / 1152.0);
      if (level < lowest) lowest = level;
    }
    long_out[b] = lowest;
  }
  for (int b = 0; b < kShortBands; ++b) {
    double lowest = kAthStart;
    for (int k = sfb_bounds.short_starts[b]; k < sfb_bounds.short_starts[b + 1]; ++k) {
      const double level = ath_level_of(rate_khz * k / 384.0);
      if (level < lowest) lowest = level;
    }
    short_out[b] = lowest;
  }
}

void quant_build_tables() {
  for (int i = 0; i < kPow43TableSize; ++i) pow43_table[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
  // The offset that carries v in [i, i + 1) up to i + 1 exactly when v^(4/3) reaches the
  // midpoint of i^(4/3) and (i + 1)^(4/3).
  for (int i = 0; i < kPow43TableSize - 1; ++i) {
    rounding_offset_table[i] = (i + 1) - std::pow((pow43_table[i] + pow43_table[i + 1]) / 2.0, 0.75);
  }
  rounding_offset_table[kPow43TableSize - 1] = 0.5;
  for (int i = 0; i < kStepTableSize; ++i) {
    inverse_step_table[i] = std::pow(2.0, -0.1875 * (i - kGainOfUnitStep));
    step_table[i] = std::pow(2.0, 0.25 * (i - kGainOfUnitStep));
  }
}

double quant_step_size(int index) {
  if (index >= 0 && index < kStepTableSize) return step_table[index];
  return std::pow(2.0, 0.25 * (index - kGainOfUnitStep));
}

void quant_frame_init(frame_side_info* side_info, quant_values ix, frame_context* context) {
  const frame_header* header = context->header;
  side_info->stuffing_bits = 0;

  if (settings.frame_num == 0) {
    const int* row = sfb_boundary_table[header->version_id * 3 + header->samplerate_index];
    std::memcpy(sfb_bounds.long_starts, row, sizeof sfb_bounds.long_starts);
    std::memcpy(sfb_bounds.short_starts, row + kLongBandStarts, sizeof sfb_bounds.short_starts);
    side_info->main_data_begin = 0;
    quant_ath_bands(header, ath_long, ath_short);
    quant_build_tables();
  }

  ms_transform_flag = 0;
  ms_shift_bits_flag = 0;
  ms_joint_loop_flag = 0;
  if (header->mode_extension == kModeExtensionMidSide) {
    ms_transform_flag = 1;
    ms_shift_bits_flag = 1;
    ms_joint_loop_flag = settings.ms_thresholds == 0 ? 1 : 0;
  }

  // The joint loop writes no values for an all-zero channel.
  if (ms_joint_loop_flag) std::memset(ix, 0, sizeof(quant_values));

  for (int gr = 0; gr < settings.granules; ++gr) {
    for (int ch = 0; ch < settings.out_channels; ++ch) {
      granule_info& gi = side_info->gr[gr][ch];
      const bool short_blocks = gi.window_switching_flag && gi.block_type == kBlockShort;
      gi.long_sfb_count = short_blocks ? 0 : kLongBands;
      gi.short_sfb_start = short_blocks ? 0 : kShortBands;
    }
  }
  for (int ch = 0; ch < settings.out_channels; ++ch) {
    for (int g = 0; g < kScfsiGroups; ++g) side_info->scfsi[ch][g] = 0;
  }
}
