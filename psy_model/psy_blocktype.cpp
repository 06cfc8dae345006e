#include "psy_model/psy_blocktype.h"

#include <algorithm>
#include <cmath>

#include "layer3/vector_clones.h"
#include "psy_model/psy_lanes.h"

namespace {

constexpr int kHighLineFirst = 64;           // the upper half of a short spectrum
constexpr double kShortPe = 3000.0;          // entropy that alone asks for short blocks
constexpr double kAttackPe = 1000.0;         // entropy that, with a rising window, does
constexpr double kStrongAttack = 30.0;       // window energy ratios
constexpr double kAttack = 10.0;
constexpr double kMsBalance = 1.58;          // left/right thresholds this close get mid/side masking
constexpr double kDifferentBands = 3.0;      // log10 ratio of thresholds 1000 or more apart
constexpr double kSwitchRatioScale = 0.7;
constexpr double kSwitchRatioCap = 0.5;
constexpr int kFirstRatioLongBand = 5;
constexpr int kFirstRatioShortBand = 3;

// Mid/side masking: where left and right thresholds are alike, the mid threshold may rise
// to what the side signal masks in it and the other way round.
void adjust_pair(double* t_mid, double* t_side, double t_left, double t_right, double e_mid, double e_side,
                 double factor) {
  if (t_left <= kMsBalance * t_right && t_right <= kMsBalance * t_left) {
    const double old_mid = *t_mid;
    *t_mid = std::max(*t_mid, std::min(*t_side, factor * e_side));
    *t_side = std::max(*t_side, std::min(old_mid, factor * e_mid));
  }
}

double band_difference(double a, double b) {
  const double hi = std::max(a, b);
  const double lo = std::min(a, b);
  return 1000.0 * lo > hi ? std::log10(hi / lo) : kDifferentBands;
}

// Line j of the three sub-blocks side by side, lane b for sub-block b (the last lane unused),
// so that each sub-block's sums are made in their own lane with the same operations.
[[gnu::always_inline]] inline psy_double_lanes sub_blocks_of_line(const psy_short_power& es, int j) {
  return psy_double_lanes{es[0][j], es[1][j], es[2][j], 0.0};
}
static_assert(kPsyShortBlocks < kPsyLanes, "one lane per sub-block");

// psy_band_sum of each sub-block's lane.
[[gnu::always_inline]] inline psy_double_lanes band_sum_lanes(const psy_double_lanes part[], int first, int last,
                                                              double w1, double w2) {
  psy_double_lanes sum = w1 * part[first] + w2 * part[last];
  for (int p = first + 1; p < last; ++p) sum += part[p];
  return sum;
}

}  // namespace

VELK_VECTOR_CLONES bool psy_block_channel(psy_model_state* model, const encoder_settings* settings, int c, int gr,
                                          double pe, const psy_short_power& es, frame_analysis* observer) {
  const psy_tables_record& t = model->tables;
  psy_channel_state& st = model->channel[c];

  psy_double_lanes window_lanes = {};
  for (int j = kHighLineFirst; j < kPsyShortLines; ++j) window_lanes += sub_blocks_of_line(es, j);
  double window_sum[kPsyShortBlocks];
  for (int b = 0; b < kPsyShortBlocks; ++b) window_sum[b] = window_lanes[b];
  const double s_max = *std::max_element(window_sum, window_sum + kPsyShortBlocks);
  const double s_min = *std::min_element(window_sum, window_sum + kPsyShortBlocks);

  if (observer != nullptr) {
    observer->window_energy_ratio[gr][c] = model->saved_window_ratio[c];
    model->saved_window_ratio[c] = s_max / (s_min + 1e-12);
    observer->pe[gr][c] = model->saved_analyzer_pe[c];
    model->saved_analyzer_pe[c] = pe;
  }

  bool choose_short = false;
  if (c < 2 && !settings->long_blocks_only) {
    choose_short = pe > kShortPe || s_max > kStrongAttack * s_min || (s_max > kAttack * s_min && pe > kAttackPe);
  }

  psy_double_lanes ebs_lanes[kPsyMaxPartitions];
  for (int i = 0, line = 0; i < t.short_part_count; ++i) {
    psy_double_lanes sum = {};
    for (int k = 0; k < t.short_part_lines[i]; ++k) sum += sub_blocks_of_line(es, line++);
    ebs_lanes[i] = sum;
  }
  psy_double_lanes thr_lanes[kPsyMaxPartitions];
  for (int i = 0; i < t.short_parts_used; ++i) {
    psy_double_lanes spread = {};
    for (int q = t.spread_range_short[i][0]; q <= t.spread_range_short[i][1]; ++q) {
      spread += t.spread_short[i][q] * ebs_lanes[q];
    }
    // std::max(spread, quiet) of each lane.
    const double level = t.quiet_short[i];
    const psy_double_lanes quiet = {level, level, level, level};
    thr_lanes[i] = psy_select_lanes(spread < quiet, quiet, spread);
  }
  for (int s = 0; s < kPsyShortBands; ++s) {
    const psy_double_lanes energy =
        band_sum_lanes(ebs_lanes, t.band_first_short[s], t.band_last_short[s], t.band_w1_short[s], t.band_w2_short[s]);
    const psy_double_lanes threshold =
        band_sum_lanes(thr_lanes, t.band_first_short[s], t.band_last_short[s], t.band_w1_short[s], t.band_w2_short[s]);
    for (int b = 0; b < kPsyShortBlocks; ++b) {
      st.saved_masking.energy_s[s][b] = energy[b];
      st.saved_masking.threshold_s[s][b] = threshold[b];
    }
  }
  return choose_short;
}

void psy_block_finish(psy_model_state* model, const encoder_settings* settings, int model_channels,
                      int ms_allowed, int mode, const bool short_choice[2], const float total_energy[4],
                      double* switch_ratio, double* switch_ratio_ahead, double* side_share, int block_types[2]) {
  const psy_tables_record& t = model->tables;
  band_masking& left = model->channel[0].saved_masking;
  band_masking& right = model->channel[1].saved_masking;

  if (model_channels == kPsyModelChannels) {
    band_masking& mid = model->channel[2].saved_masking;
    band_masking& side = model->channel[3].saved_masking;
    for (int s = 0; s < kPsyLongBands; ++s) {
      adjust_pair(&mid.threshold_l[s], &side.threshold_l[s], left.threshold_l[s], right.threshold_l[s],
                  mid.energy_l[s], side.energy_l[s], t.ms_ld_long[s]);
    }
    for (int s = 0; s < kPsyShortBands; ++s) {
      for (int w = 0; w < kShortWindows; ++w) {
        adjust_pair(&mid.threshold_s[s][w], &side.threshold_s[s][w], left.threshold_s[s][w],
                    right.threshold_s[s][w], mid.energy_s[s][w], side.energy_s[s][w], t.ms_ld_short[s]);
      }
    }
  }

  double ratio_long = 0.0;
  double ratio_short = 0.0;
  if (ms_allowed) {
    double sum = 0.0;
    for (int s = kFirstRatioLongBand; s < kPsyLongBands; ++s) {
      sum += band_difference(left.threshold_l[s], right.threshold_l[s]);
    }
    ratio_long = std::min(kSwitchRatioScale * sum / (kPsyLongBands - kFirstRatioLongBand), kSwitchRatioCap);
    sum = 0.0;
    for (int s = kFirstRatioShortBand; s < kPsyShortBands; ++s) {
      for (int w = 0; w < kShortWindows; ++w) sum += band_difference(left.threshold_s[s][w], right.threshold_s[s][w]);
    }
    ratio_short = std::min(kSwitchRatioScale * sum / ((kPsyShortBands - kFirstRatioShortBand) * kShortWindows),
                           kSwitchRatioCap);
  }

  bool choice[2] = {short_choice[0], short_choice[1]};
  if (settings->out_channels == 2 && (!settings->allow_diff_blocks || mode == MODE_JOINT_STEREO)) {
    if (choice[0] || choice[1]) choice[0] = choice[1] = true;
  }

  // The decision of this call is about the next granule; the block type output belongs to
  // the granule analysed by the previous call, which a short decision turns into a start
  // block (or keeps short instead of stopping).
  for (int c = 0; c < settings->out_channels; ++c) {
    int& memory = model->block_type_memory[c];
    if (choice[c]) {
      block_types[c] = memory == kBlockNormal ? kBlockStart : kBlockShort;
      memory = kBlockShort;
    } else {
      switch (memory) {
        case kBlockNormal: block_types[c] = kBlockNormal; memory = kBlockNormal; break;
        case kBlockStop: block_types[c] = kBlockStop; memory = kBlockNormal; break;
        case kBlockShort: block_types[c] = kBlockShort; memory = kBlockStop; break;
        default:
          // A start block is only ever output, never remembered: the state is broken.
          codec_fail(&model->fault, CODEC_PSY_BLOCK_SELECTING);
          block_types[c] = kBlockNormal;
          memory = kBlockNormal;
          break;
      }
    }
  }

  *switch_ratio = block_types[0] == kBlockShort ? model->saved_switch_ratio_short : model->saved_switch_ratio_long;
  model->saved_switch_ratio_short = ratio_short;
  model->saved_switch_ratio_long = ratio_long;
  *switch_ratio_ahead = ratio_long;

  *side_share = settings->ms_thresholds ? model->saved_side_share : *switch_ratio;
  const double e_mid = total_energy[2];
  const double e_side = total_energy[3];
  model->saved_side_share = e_mid + e_side > 0 ? e_side / (e_mid + e_side) : 0.0;
}
