// The model's record of one run (psy_model_state): the working tables of the output rate;
// per model channel (left, right, mid, side) the band masking and perceptual entropy still
// to be output, the spread thresholds and phase history; for the stream the
// unpredictability and the block-type sequencing; the spectra of one call; the first fault.
// Created by the caller, set up by psy_model_init (psy_model.h), written by psy_analyze_granule.
#pragma once

#include "layer3/codec_status.h"
#include "layer3/frame_records.h"
#include "psy_model/psy_fft.h"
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

// The working spectra of one call: two buffers (left or mid, right or side). Scratch only,
// kept here because it is too large for the stack of every call.
struct psy_spectra {
  float long_fft[2][kPsyLongFft];
  float short_fft[2][kPsyShortBlocks][kPsyShortFft];
};

struct psy_model_state {
  psy_tables_record tables;          // of the run's output rate
  psy_channel_state channel[kPsyModelChannels];
  float unpredictability[kPsyLongLines];
  int block_type_memory[2];          // block type pending for output per encoded channel
  double saved_switch_ratio_long;
  double saved_switch_ratio_short;
  double saved_side_share;
  double saved_window_ratio[kPsyModelChannels];   // analyzer copies of the last call
  double saved_analyzer_pe[kPsyModelChannels];
  psy_spectra spectra;
  codec_status fault;                // the first fault; a model with a fault analyses nothing
  psy_fault_text fault_text;         // the message of a table fault (fault.what points here)
};
