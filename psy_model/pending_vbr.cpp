// Placeholder until the VBR frame loop lands: a VBR run is refused instead of writing a
// stream that is not there.
#include <cstdio>
#include <cstdlib>

#include "psy_model/quant_frame.h"

void quant_vbr_frame(pe_frame, const double[2], mdct_spectrum, band_masking_frame, frame_side_info*, quant_values,
                     scalefac_frame, frame_context*) {
  std::fprintf(stderr, "VBR is not supported by this build yet.\n");
  std::exit(1);
}
