// The frame loops: quantise one frame at the constant bitrate of the header, or at the
// lowest bitrate that meets the VBR quality (which the VBR loop leaves in
// header->bitrate_index). Both run on the caller's quant_state, prepared by quant_init, and
// report to observer when it is not null.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

struct frame_analysis;
struct quant_state;

// Gives each quantised magnitude the sign of its line. Without a branch: a spectrum's signs
// are as good as random, and a branch on them is mispredicted every other line.
inline void quant_apply_signs(const double xr[kGranuleLines], int ix[kGranuleLines]) {
  for (int i = 0; i < kGranuleLines; ++i) ix[i] = xr[i] < 0.0 ? -ix[i] : ix[i];
}

void quant_cbr_frame(quant_state* st, const encoder_settings* s, const frame_header* header, pe_frame pe,
                     const double ms_ratio[2], mdct_spectrum spectrum, band_masking_frame masking,
                     frame_side_info* side_info, quant_values ix, scalefac_frame scalefacs, frame_analysis* observer);

void quant_vbr_frame(quant_state* st, const encoder_settings* s, frame_header* header, pe_frame pe,
                     const double ms_ratio[2], mdct_spectrum spectrum, band_masking_frame masking,
                     frame_side_info* side_info, quant_values ix, scalefac_frame scalefacs, frame_analysis* observer);
