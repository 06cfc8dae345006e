// Polyphase analysis filterbank (ISO/IEC 11172-3 Annex C), band-edge weighting, MDCT with
// the window of each granule's block type, and alias reduction (2.4.3.4).
#pragma once

#include <cstdint>

#include "psy_model/frame_records.h"

// Turns one frame of PCM (granule gr reads samples 576 gr .. 576 gr + 1055 of each channel)
// into the frame's MDCT lines, using the block types already in `side_info`.
void compute_spectrum(const int16_t* left, const int16_t* right, mdct_spectrum spectrum,
                      const frame_side_info* side_info);
