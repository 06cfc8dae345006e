// The variable-bitrate frame loop: for every granule and channel a bisection over the bit
// count finds the fewest bits whose quantisation keeps every band within the allowed
// distortion of the VBR quality; the frame then takes the smallest bitrate index between the
// minimum and the maximum that holds those bits with the reservoir. Entry: quant_vbr_frame
// (quant_frame.h). Writes frame_side_info, scalefac_set, the signed quant_values,
// frame_header.bitrate_index and quant_state::masking_scale; charges the reservoir.
#pragma once

#include "layer3/encoder_settings.h"
#include "quantization/quant_noise.h"

struct quant_state;

// Fewest bits any searched channel is given, and the ceiling of a granule's search.
constexpr int kVbrLeastBits = 125;
constexpr int kVbrMostBits = 2500;
// A short block's least bits: its perceptual entropy, at least this, ...
constexpr int kVbrShortLeastPe = 1100;
// ... and no more than this in all.
constexpr int kVbrShortMostBits = 1800;
// Added to the largest frame's share per granule and channel to give the search's ceiling.
constexpr int kVbrHeadroomBits = 1200;
// The bisection stops once its step has shrunk to this.
constexpr int kVbrSearchResolution = 10;

// 1 when the new summary is nowhere worse than the reference: over_count, over_noise,
// total_noise and max_noise each at most the reference's.
int quant_vbr_accept(const noise_summary& reference, const noise_summary& candidate);

// Sets st->masking_scale for a trial of `bits`: 10^((2q - 6 + 4 (f - 1)) / 10) with q the
// VBR quality and f = (bits - 125) / 2375, so the allowance tightens by up to 4 dB as the bit
// count falls towards 125.
void quant_vbr_masking_level(quant_state* st, const encoder_settings* s, int bits);
