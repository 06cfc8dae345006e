// The short-block half of the model and its decisions: per model channel the long/short
// choice and the short-band thresholds; after the last channel the mid/side threshold
// adjustment, the mid/side switch ratios, the block-type sequencing (long, start, short,
// stop) and the side energy share. Entry procedures psy_block_channel and psy_block_finish,
// called by psy_analyze_granule; they read the settings and write the model's state.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "psy_model/psy_fft.h"
#include "psy_model/psy_state.h"
#include "psy_model/psy_tables.h"

// Power spectra of the three short sub-blocks of one model channel.
using psy_short_power = float[kPsyShortBlocks][kPsyShortLines];

// Continues model channel c after its long bands, with the perceptual entropy pe just
// computed: the analyzer's window ratio and entropy, the short-band thresholds and energies
// into the channel's saved masking. Returns the channel's choice of short blocks (channels 0
// and 1; false for the others). observer, when not null, receives the window ratio and the
// entropy of the granule being output.
bool psy_block_channel(psy_model_state* model, const encoder_settings* settings, int c, int gr, double pe,
                       const psy_short_power& es, frame_analysis* observer);

// After the last model channel: mid/side thresholds (four model channels), switch ratios
// (0 unless ms_allowed), block types of the encoded channels, side energy share.
// total_energy holds the spectrum energy of each model channel of this call. A block-type
// memory the sequencing cannot continue from is recorded as CODEC_PSY_BLOCK_SELECTING in
// model->fault; that channel's block type is then normal.
void psy_block_finish(psy_model_state* model, const encoder_settings* settings, int model_channels,
                      int ms_allowed, int mode, const bool short_choice[2], const float total_energy[4],
                      double* switch_ratio, double* switch_ratio_ahead, double* side_share, int block_types[2]);
