// Quantisation set-up: the power tables every quantisation loop shares (quantiser steps,
// x^(4/3), rounding offsets; built once), the run's band bounds and threshold of hearing per
// scalefactor band, the frame-wide mid/side switches and the per-frame reset of the side
// information. Entries: quant_init, quant_frame_init, quant_tables, quant_ath_bands,
// quant_step_size. Writes quant_state and frame_side_info. Quantiser of ISO/IEC 11172-3 2.4.3.4.7.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_state.h"

constexpr int kStepTableSize = 256;        // global_gain 0..255
constexpr int kPow43TableSize = 8208;      // quantised magnitudes 0..8207
constexpr int kMaxQuantValue = 8206;       // 15 + 8191: the largest value table 23 or 31 codes
constexpr int kGainOfUnitStep = 210;       // global_gain whose step is 1.0
constexpr int kMaxGlobalGain = 255;        // 8-bit side-information field

// The tables of the quantiser, the same for every run.
struct quant_power_tables {
  // Quantiser step of global_gain i: 2^(0.25 (i - 210)).
  double step_table[kStepTableSize];
  // The step raised to -3/4, 2^(-0.1875 (i - 210)): scales |xr|^(3/4) into magnitudes.
  double inverse_step_table[kStepTableSize];
  // i^(4/3).
  double pow43_table[kPow43TableSize];
  // (i + 1) - ((i^(4/3) + (i + 1)^(4/3)) / 2)^(3/4); the last entry 0.5.
  double rounding_offset_table[kPow43TableSize];
};

// The power tables, built on the first call (safe from any thread) and never written again.
const quant_power_tables& quant_tables();

// Prepares st for a run of the header's version and sample rate: band bounds, threshold of
// hearing (s->no_ath lowers it by 86 dB), the start gains, step size and masking scale of a
// new stream, an empty reservoir; and starts the stream's side information with
// main_data_begin 0, as the empty reservoir has nothing to point back to.
void quant_init(quant_state* st, const encoder_settings* s, const frame_header* header, frame_side_info* side_info);

// Prepares one frame for the loops: the mid/side switches of its mode extension, the bands in
// use of every granule and channel, no scfsi and no stuffing yet.
void quant_frame_init(quant_state* st, const encoder_settings* s, const frame_header* header,
                      frame_side_info* side_info, quant_values ix);

// The threshold of hearing of every band of the header's sample rate, for the band bounds of
// that rate (s->no_ath lowers it by 86 dB).
void quant_ath_bands(const encoder_settings* s, const frame_header* header, const sfb_bounds_record* bounds,
                     double long_out[kLongBands], double short_out[kShortBands]);

// Step of any step index: the table inside 0..255, the same formula outside (a quiet band
// with large scalefactors or subblock gains can form a negative index).
double quant_step_size(int index);
