// The model's memory from one granule to the next: per model channel (left, right, mid,
// side) the band masking and perceptual entropy still to be output, the spread thresholds
// and phase history, and for the stream the unpredictability and the block-type sequencing.
// Written by psy_analyze_granule; reset by the set-up of a run (psy_state_reset_for_run).
#pragma once

#include "layer3/frame_records.h"
#include "psy_model/psy_tables.h"

constexpr int kPsyModelChannels = 4;
constexpr int kPsyHistoryLines = 6;   // lines predicted from the long spectra of earlier calls

struct psy_channel_state {
  band_masking saved_masking;      // computed by the last call, output by the next
  double saved_pe;
  double spread_history_1[kPsyMaxPartitions];   // spread threshold of the last call
  double spread_history_2[kPsyMaxPartitions];   // ... and of the call before
  float history_radius[2][kPsyHistoryLines];    // [0] last call, [1] the call before
  float history_a[2][kPsyHistoryLines];
  float history_b[2][kPsyHistoryLines];
  float saved_fft_energy[kPsyLongLines];        // analyzer copy of the last long spectrum
};

struct psy_model_state {
  psy_channel_state channel[kPsyModelChannels];
  float unpredictability[kPsyLongLines];
  int block_type_memory[2];          // block type pending for output per encoded channel
  double saved_switch_ratio_long;
  double saved_switch_ratio_short;
  double saved_side_share;
  double saved_window_ratio[kPsyModelChannels];   // analyzer copies of the last call
  double saved_analyzer_pe[kPsyModelChannels];
};

extern psy_model_state psy_state;

// What the set-up of a run resets: stop blocks pending, no masking saved, no history, and
// the unpredictability of every line at its neutral 0.4.
void psy_state_reset_for_run();

// Tests only: the state of a process that has not analysed anything yet, so that the next
// call with frame_num 0 and granule 0 starts a new stream.
void psy_model_reset_for_testing();
