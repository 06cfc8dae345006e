// The frame loops: quantise one frame at the constant bitrate of the header, or at the
// lowest bitrate that meets the VBR quality.
#pragma once

#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

void quant_cbr_frame(pe_frame pe, const double ms_ratio[2], mdct_spectrum spectrum,
                     band_masking_frame masking, frame_side_info* side_info, quant_values ix,
                     scalefac_frame scalefacs, frame_context* context);

void quant_vbr_frame(pe_frame pe, const double ms_ratio[2], mdct_spectrum spectrum,
                     band_masking_frame masking, frame_side_info* side_info, quant_values ix,
                     scalefac_frame scalefacs, frame_context* context);
