// One frame's analysis data for the frame analyzer, and the one rule for writing it: the
// codec units of the encoder, the model, the front end and the decoder fill the record that
// analysis_target() returns, which is null unless the analyzer runs and a record is active.
// Programs built without the analyzer (VELK_ANALYZER 0) compile every such write out.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis_record.h"

#ifndef VELK_ANALYZER
#error "VELK_ANALYZER must be defined to 0 or 1 by the build"
#endif

#if VELK_ANALYZER
// The record being filled: null until the analyzer's drive starts the first frame.
extern frame_analysis* active_analysis;

inline frame_analysis* analysis_target() {
  if (!settings.run_analyzer || active_analysis == nullptr) return nullptr;
  return active_analysis;
}
#else
constexpr frame_analysis* analysis_target() { return nullptr; }
#endif
