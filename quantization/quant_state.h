// The quantisation layer's record of one run: the band bounds and thresholds of hearing of
// the output rate, what the loops carry from granule to granule (start gains, first step,
// masking scale), the frame's mid/side switches, the bit reservoir, and the scratch of the
// joint mid/side loop. The caller creates it and prepares it for a run with quant_init
// (quant_setup.h); every loop takes it by pointer.
#pragma once

#include <memory>

#include "layer3/layer3_constants.h"
#include "layer3/mpeg_tables.h"
#include "quantization/huff_count.h"
#include "quantization/mag34_lines.h"
#include "quantization/quant_joint.h"
#include "quantization/quant_noise.h"
#include "quantization/reservoir.h"

struct frame_analysis;

constexpr int kInitialStartGain = 180;
constexpr int kInitialStepSize = 4;

// Scratch of the joint mid/side loop, rewritten for every granule: too large for the stack
// of each call, and no use between calls.
struct quant_joint_scratch {
  // The granule's mid/side lines, from which the frame loop takes the signs.
  double xr_ms[kMaxChannels][kGranuleLines];
  mag34_lines mag34[kMaxChannels];
  int ix[kMaxChannels][kGranuleLines];
  double noise[kMaxChannels][kBandNoiseSize];
  double band_value[kMaxChannels][kBandNoiseSize];
  joint_noise_memo noise_seen;
};

// The analyzer's copy of the record as the kept VBR trial left it; made only for a run with
// an observer.
struct kept_analysis_deleter {
  void operator()(frame_analysis* record) const;
};

struct quant_state {
  // Band starts of the output rate and the threshold of hearing of each band, as a power.
  sfb_bounds_record sfb_bounds{};
  double ath_long[kLongBands] = {};
  double ath_short[kShortBands] = {};

  // Frame-wide switches, rewritten by every quant_frame_init: quantise the frame as mid/side,
  // move bits from the side to the mid channel, quantise both channels in the joint loop.
  int ms_transform_flag = 0;
  int ms_shift_bits_flag = 0;
  int ms_joint_loop_flag = 0;

  // global_gain at which the next step search of each channel begins: it follows the signal
  // from granule to granule. The joint loop keeps its own.
  int start_gain[kMaxChannels] = {kInitialStartGain, kInitialStartGain};
  int start_gain_joint[kMaxChannels] = {kInitialStartGain, kInitialStartGain};
  // First step of the next step search (2 or 4), shared by both loops.
  int step_search_size = kInitialStepSize;
  // Multiplies every allowance derived from the model; 1.0 outside the VBR loop.
  float masking_scale = 1.0f;

  reservoir_state reservoir;
  quant_joint_scratch joint{};
  std::unique_ptr<frame_analysis, kept_analysis_deleter> kept_analysis;
  // The VBR search's magnitudes of the granule it is searching: scratch of one search.
  mag34_lines vbr_mag34;
  // The noise its trials measured on that granule, band by band, and the counts their step
  // searches made on those magnitudes.
  noise_memo vbr_noise;
  huff_count_memo vbr_counts;
};
