// The psychoacoustic model's entry: per granule, the masking thresholds and energies of
// the scalefactor bands, the perceptual entropy, the block types and the mid/side switch
// ratios, all describing the samples of the previous call.
#pragma once

#include <cstdint>

#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

void psy_analyze_granule(const int16_t* const pcm[2], int gr, const frame_header* header,
                         double rate_hz, int ms_allowed, double* switch_ratio,
                         double* switch_ratio_ahead, double* side_share,
                         band_masking masking_lr[kMaxGranules][kMaxChannels],
                         band_masking masking_ms[kMaxGranules][kMaxChannels],
                         double pe_lr[kMaxChannels], double pe_ms[kMaxChannels],
                         int block_types[kMaxChannels]);
