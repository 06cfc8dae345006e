// The magnitudes the quantisers take: |xr|^(3/4) of a granule's lines (amplified bands
// scaled up), with two facts about all of them kept beside the values, so that the search,
// which quantises one granule many times, does not scan the 576 lines again each time for
// them: the largest value (does any line exceed what the Huffman tables can code?) and the
// end of the lines that are not zero (the zero tail above the lowpass quantises to zeros).
#pragma once

#include "layer3/layer3_constants.h"

struct mag34_lines {
  double value[kGranuleLines];
  double max;  // the largest value
  int end;     // one past the last value that is not zero; 0 when all are
};

// Recomputes max and end after the values were written.
inline void mag34_summarize(mag34_lines* m) {
  double max = 0.0;
  int end = 0;
  for (int i = 0; i < kGranuleLines; ++i) {
    const double v = m->value[i];
    if (v > max) max = v;
    if (v != 0.0) end = i + 1;
  }
  m->max = max;
  m->end = end;
}
