// One frame's analysis data for the frame analyzer, and the one rule for writing it: a codec
// unit fills the record only through the observer pointer it is handed (the encoder's
// encoder_state::observer, the decoder's and the input glue's own), which is null unless an
// analyzer runs and has a record open for the frame.
#pragma once

#include "layer3/frame_analysis_record.h"
