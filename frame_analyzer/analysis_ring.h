// The ring of frame-analysis records and its two pointers: slot 0 is being filled, slot
// READ_AHEAD is normally shown, the slots above it are the frames stepping back can show.
// Entry procedures: analysis_ring_clear (analyzer start), analysis_ring_shift (each new frame).
// Record: analysis_ring, one per analyzer run, inside the analyzer's record.
#pragma once

#include "layer3/frame_analysis.h"

constexpr int READ_AHEAD = 10;
constexpr int kAnalysisRingSize = 17;
// Frames the view can step back behind slot READ_AHEAD.
constexpr int kMaxFramesBack = kAnalysisRingSize - 1 - READ_AHEAD;
static_assert(kMaxFramesBack == 6, "stepping back reaches six frames");

struct analysis_ring {
  frame_analysis frame_analysis_ring[kAnalysisRingSize];
  // The record being filled, which the drive hands the encoder and the decoder as their
  // observer: null until the drive starts the first frame.
  frame_analysis* active_analysis;
  frame_analysis* shown_analysis;  // slot READ_AHEAD + frames_back
};

// Zeroes every record, points shown_analysis at slot READ_AHEAD and deactivates writing.
void analysis_ring_clear(analysis_ring* ring);

// Moves slots 0..15 into 1..16 (slot 16 is dropped) and makes slot 0 the active record;
// slot 0 keeps a copy of the previous frame, so fields nobody writes carry over.
void analysis_ring_shift(analysis_ring* ring);

// Slot number of a record of the ring.
int analysis_ring_slot(const analysis_ring* ring, const frame_analysis* record);
