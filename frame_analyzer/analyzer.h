// The frame analyzer's entry: initialises GTK, builds the window and runs the GTK main loop;
// ends the process with status 2 when the loop ends before the last frame was shown, and
// otherwise returns so that the entry flushes, closes and writes the tags.
#pragma once

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "input/audio_input.h"

// What the entry hands the analyzer.
struct analyzer_context {
  encoder_state* encoder;  // derived and set up; the analyzer encodes through it
  input_state* input;      // opened by the entry; the frames shown are read from it
  // Prints what the encoder reported of a frame and ends the run on its fault.
  void (*show_encode_result)(const encoder_state* encoder, const encode_result& result);
};

void analyzer_run(int* argc, char*** argv, const analyzer_context* context);
