// Polyphase analysis filterbank (ISO/IEC 11172-3 Annex C), band-edge weighting, MDCT with
// the window of each granule's block type, and alias reduction (2.4.3.4). Entry points
// filterbank_init and compute_spectrum; reads the block types of frame_side_info and the
// filter settings, writes mdct_spectrum; keeps the last granule's subband samples per
// channel in the caller's filterbank_state. The transform tables are built once and shared.
#pragma once

#include <cstdint>

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"

constexpr int kSlotsPerGranule = 18;
constexpr int kPolyphaseWindow = 512;
constexpr int kShortLines = 6;  // MDCT lines of one short window per subband

// Subband samples of the latest granule per channel, two halves alternating with the
// granule index; [channel][half][slot][subband]. The MDCT of a granule reads its
// predecessor's half.
struct filterbank_state {
  double subband_samples[kMaxChannels][2][kSlotsPerGranule][kSubbands];
};

// Starts a stream: no granule before the first one (all subband samples zero).
void filterbank_init(filterbank_state* fb);

// Turns one frame of PCM (granule gr reads samples 576 gr .. 576 gr + 1055 of each channel)
// into the frame's MDCT lines, using the block types already in `side_info`.
void compute_spectrum(filterbank_state* fb, const encoder_settings* settings, const int16_t* left,
                      const int16_t* right, mdct_spectrum spectrum, const frame_side_info* side_info);

// The 32 subband samples of one time slot from the 512 samples starting at `window` (the
// last one the newest), without the frequency inversion of odd slots.
void polyphase_window(const int16_t* window, double out[kSubbands]);

// 18 MDCT lines of one subband from its 36 samples (predecessor slots, then this granule's),
// for block type 0, 1 or 3, scaled to full-scale units.
void mdct_long_block(const double z[2 * kSlotsPerGranule], int block_type, double out[kSlotsPerGranule]);

// The three 6-line MDCTs of a short block, interleaved: line 3 i + w of window w.
void mdct_short_block(const double z[2 * kSlotsPerGranule], double out[kSlotsPerGranule]);
