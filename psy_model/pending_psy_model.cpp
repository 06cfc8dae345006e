// Placeholder until the psychoacoustic model lands: the frame driver links, and a run that
// reaches the model is refused.
#include <cstdio>
#include <cstdlib>

#include "psy_model/psy_model.h"

void psy_analyze_granule(const int16_t* const[2], int, const frame_header*, double, int, double*, double*, double*,
                         band_masking[kMaxGranules][kMaxChannels], band_masking[kMaxGranules][kMaxChannels],
                         double[kMaxChannels], double[kMaxChannels], int[kMaxChannels]) {
  std::fprintf(stderr, "The psychoacoustic model is not supported by this build yet.\n");
  std::exit(1);
}
