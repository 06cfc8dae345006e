#include "frame_analyzer/analysis_ring.h"

frame_analysis frame_analysis_ring[kAnalysisRingSize];
frame_analysis* active_analysis = nullptr;
frame_analysis* shown_analysis = &frame_analysis_ring[READ_AHEAD];
