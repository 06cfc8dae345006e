// Quantisation set-up: the tables every quantisation loop shares (quantiser steps, x^(4/3),
// rounding offsets, threshold of hearing per scalefactor band), the frame-wide mid/side
// switches and the per-frame reset of the side information. Entries: quant_frame_init,
// quant_ath_bands, quant_step_size. Writes frame_side_info, sfb_bounds; reads frame_header
// and settings. Quantiser of ISO/IEC 11172-3 2.4.3.4.7.
#pragma once

#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

constexpr int kStepTableSize = 256;        // global_gain 0..255
constexpr int kPow43TableSize = 8208;      // quantised magnitudes 0..8207
constexpr int kMaxQuantValue = 8206;       // 15 + 8191: the largest value table 23 or 31 codes
constexpr int kGainOfUnitStep = 210;       // global_gain whose step is 1.0
constexpr int kMaxGlobalGain = 255;        // 8-bit side-information field

// Quantiser step of global_gain i: 2^(0.25 (i - 210)).
extern double step_table[kStepTableSize];
// The step raised to -3/4, 2^(-0.1875 (i - 210)): scales |xr|^(3/4) into magnitudes.
extern double inverse_step_table[kStepTableSize];
// i^(4/3).
extern double pow43_table[kPow43TableSize];
// (i + 1) - ((i^(4/3) + (i + 1)^(4/3)) / 2)^(3/4); the last entry 0.5.
extern double rounding_offset_table[kPow43TableSize];
// Absolute threshold of hearing per long and short scalefactor band, as a power.
extern double ath_long[kLongBands];
extern double ath_short[kShortBands];

// Frame-wide switches, rewritten by every quant_frame_init: quantise the frame as mid/side,
// move bits from the side to the mid channel, quantise both channels in the joint loop.
extern int ms_transform_flag;
extern int ms_shift_bits_flag;
extern int ms_joint_loop_flag;

// Prepares one frame for the loops; on the run's first frame also builds the tables.
void quant_frame_init(frame_side_info* side_info, quant_values ix, frame_context* context);

// The threshold of hearing of every band of the header's sample rate (settings.no_ath lowers
// it by 86 dB). Reads sfb_bounds.
void quant_ath_bands(const frame_header* header, double long_out[kLongBands], double short_out[kShortBands]);

// Builds the step, power and rounding tables (quant_frame_init does it on the first frame).
void quant_build_tables();

// Step of any step index: the table inside 0..255, the same formula outside (a quiet band
// with large scalefactors or subblock gains can form a negative index).
double quant_step_size(int index);
