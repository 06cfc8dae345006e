#include "frame_analyzer/analysis_ring.h"

#include <cassert>
#include <cstring>
#include <type_traits>

// The VBR loop keeps and restores whole records, and the shift moves them as blocks.
static_assert(std::is_trivially_copyable_v<frame_analysis>, "analysis records are plain values");

frame_analysis frame_analysis_ring[kAnalysisRingSize];
frame_analysis* active_analysis = nullptr;
frame_analysis* shown_analysis = &frame_analysis_ring[READ_AHEAD];

void analysis_ring_clear() {
  std::memset(static_cast<void*>(frame_analysis_ring), 0, sizeof frame_analysis_ring);
  active_analysis = nullptr;
  shown_analysis = &frame_analysis_ring[READ_AHEAD];
}

void analysis_ring_shift() {
  // One overlapping block move: slot 16 is overwritten first, so no record is lost before
  // it has been copied on.
  std::memmove(static_cast<void*>(&frame_analysis_ring[1]), &frame_analysis_ring[0],
               sizeof(frame_analysis) * (kAnalysisRingSize - 1));
  active_analysis = &frame_analysis_ring[0];
}

int analysis_ring_slot(const frame_analysis* record) {
  const int slot = static_cast<int>(record - frame_analysis_ring);
  assert(slot >= 0 && slot < kAnalysisRingSize);
  return slot;
}
