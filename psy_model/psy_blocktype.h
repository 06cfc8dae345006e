// The short-block half of the model and its decisions: per model channel the long/short
// choice and the short-band thresholds; after the last channel the mid/side threshold
// adjustment, the mid/side switch ratios, the block-type sequencing (long, start, short,
// stop) and the side energy share. Entry procedures psy_block_channel and psy_block_finish,
// called by psy_analyze_granule; they read the settings and write psy_state.
#pragma once

#include "psy_model/psy_fft.h"
#include "psy_model/psy_tables.h"

// Power spectra of the three short sub-blocks of one model channel.
using psy_short_power = float[kPsyShortBlocks][kPsyShortLines];

// Continues model channel c after its long bands, with the perceptual entropy pe just
// computed: the analyzer's window ratio and entropy, the short-band thresholds and energies
// into the channel's saved masking. Returns the channel's choice of short blocks (channels 0
// and 1; false for the others).
bool psy_block_channel(int c, int gr, double pe, const psy_short_power& es);

// After the last model channel: mid/side thresholds (four model channels), switch ratios
// (0 unless ms_allowed), block types of the encoded channels, side energy share.
// total_energy holds the spectrum energy of each model channel of this call.
void psy_block_finish(int model_channels, int ms_allowed, int mode, const bool short_choice[2],
                      const float total_energy[4], double* switch_ratio, double* switch_ratio_ahead,
                      double* side_share, int block_types[2]);
