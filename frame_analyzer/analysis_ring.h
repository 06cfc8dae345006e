// The ring of frame-analysis records: slot 0 is being filled, slot READ_AHEAD is normally
// shown, the slots above it are the frames stepping back can show.
#pragma once

#include "frame_analyzer/frame_analysis.h"

constexpr int READ_AHEAD = 10;
constexpr int kAnalysisRingSize = 17;

extern frame_analysis frame_analysis_ring[kAnalysisRingSize];
extern frame_analysis* shown_analysis;
