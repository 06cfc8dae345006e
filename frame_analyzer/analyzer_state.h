// The record of one analyzer run: the ring of analysis records, the drive, the statistics,
// the view flags, the widgets, the plots' colours and the plot areas. The analyzer's entry
// (or a test) creates it on the heap (the ring alone is about 3 MB) and hands it to every
// toolkit callback as its user data; nothing of a run lives at file scope.
#pragma once

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "frame_analyzer/analysis_ring.h"
#include "frame_analyzer/analyzer_drive.h"
#include "frame_analyzer/analyzer_plots.h"
#include "frame_analyzer/analyzer_window.h"
#include "frame_analyzer/plotarea.h"
#include "input/audio_input.h"

struct analyzer_state {
  // What the run shows, from the entry's context: frames are read from the input, encoded by
  // the encoder, and what the encoder reports goes back to the entry.
  encoder_state* encoder = nullptr;
  input_state* input = nullptr;
  void (*show_encode_result)(const encoder_state* encoder, const encode_result& result) = nullptr;

  analysis_ring ring{};
  analyzer_drive_state drive{};
  analyzer_statistics stats{};
  analyzer_view view;
  analyzer_widgets ui;
  plot_state plots{};
  plotarea_registry areas;
};
