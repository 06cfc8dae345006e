#include "frame_analyzer/analysis_ring.h"

#include <cassert>
#include <cstring>
#include <type_traits>

// The VBR loop keeps and restores whole records, and the shift moves them as blocks.
static_assert(std::is_trivially_copyable_v<frame_analysis>, "analysis records are plain values");

void analysis_ring_clear(analysis_ring* ring) {
  std::memset(static_cast<void*>(ring->frame_analysis_ring), 0, sizeof ring->frame_analysis_ring);
  ring->active_analysis = nullptr;
  ring->shown_analysis = &ring->frame_analysis_ring[READ_AHEAD];
}

void analysis_ring_shift(analysis_ring* ring) {
  // One overlapping block move: slot 16 is overwritten first, so no record is lost before
  // it has been copied on.
  std::memmove(static_cast<void*>(&ring->frame_analysis_ring[1]), &ring->frame_analysis_ring[0],
               sizeof(frame_analysis) * (kAnalysisRingSize - 1));
  ring->active_analysis = &ring->frame_analysis_ring[0];
}

int analysis_ring_slot(const analysis_ring* ring, const frame_analysis* record) {
  const int slot = static_cast<int>(record - ring->frame_analysis_ring);
  assert(slot >= 0 && slot < kAnalysisRingSize);
  return slot;
}
