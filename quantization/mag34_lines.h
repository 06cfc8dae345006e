// The magnitudes the quantisers take: |xr|^(3/4) of a granule's lines (amplified bands
// scaled up), with facts about them kept beside the values, so that the search, which
// quantises one granule many times, does not scan the 576 lines again each time for them:
// the largest value (does any line exceed what the Huffman tables can code?) and the
// largest value of every tail of eight-line blocks (from which line on does a step
// quantise everything to zero?).
#pragma once

#include <cassert>

#include "layer3/layer3_constants.h"

constexpr int kMag34BlockLines = 8;
constexpr int kMag34Blocks = kGranuleLines / kMag34BlockLines;  // 72
static_assert(kGranuleLines % kMag34BlockLines == 0, "whole blocks");

struct mag34_lines {
  double value[kGranuleLines];
  double max;  // the largest value
  // The largest value of block b (lines 8b .. 8b + 7), and of all lines from 8b on. Both
  // quantisers are monotone, so once tail_max[b] quantises to zero every line from 8b does.
  double block_max[kMag34Blocks];
  double tail_max[kMag34Blocks];
};

// The lines of a record whose values changed (amplified bands) since the values ix holds
// were quantised from it, as ranges [begin[r], end[r]): a quantisation at the same step need
// only quantise those again. Every long band and every short band's window fits.
constexpr int kMag34MaxChanges = 64;
struct mag34_changes {
  int count = 0;
  int begin[kMag34MaxChanges];
  int end[kMag34MaxChanges];
};

// Adds lines [begin, end); a range that continues or lies in the last one extends it.
inline void mag34_mark_changed(mag34_changes* c, int begin, int end) {
  if (c == nullptr || end <= begin) return;
  if (c->count > 0 && c->begin[c->count - 1] <= begin && begin <= c->end[c->count - 1]) {
    if (end > c->end[c->count - 1]) c->end[c->count - 1] = end;
    return;
  }
  assert(c->count < kMag34MaxChanges);
  c->begin[c->count] = begin;
  c->end[c->count] = end;
  ++c->count;
}

// Recomputes the maxima of the blocks that hold lines [begin, end) after those values
// changed; mag34_finish_tails must follow before the record is read.
inline void mag34_rescan_blocks(mag34_lines* m, int begin, int end) {
  if (end <= begin) return;
  for (int b = begin / kMag34BlockLines; b <= (end - 1) / kMag34BlockLines; ++b) {
    const double* v = m->value + kMag34BlockLines * b;
    double largest = 0.0;
    for (int k = 0; k < kMag34BlockLines; ++k) largest = v[k] > largest ? v[k] : largest;
    m->block_max[b] = largest;
  }
}

// Recomputes the tail maxima and the largest value from the block maxima, where no block
// above block top changed since the tails were last made (the tails above top stand, and the
// running maximum goes on from the first of them).
inline void mag34_finish_tails(mag34_lines* m, int top = kMag34Blocks - 1) {
  double largest = top + 1 < kMag34Blocks ? m->tail_max[top + 1] : 0.0;
  for (int b = top; b >= 0; --b) {
    largest = m->block_max[b] > largest ? m->block_max[b] : largest;
    m->tail_max[b] = largest;
  }
  m->max = largest;
}

// Recomputes every maximum after the values were written.
inline void mag34_summarize(mag34_lines* m) {
  mag34_rescan_blocks(m, 0, kGranuleLines);
  mag34_finish_tails(m);
}
