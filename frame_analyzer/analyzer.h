// The frame analyzer's entry: initialises GTK, builds the window and runs the GTK main loop;
// ends the process with status 2 when the loop ends before the last frame was shown, and
// otherwise returns so that the entry flushes, closes and writes the tags.
#pragma once

#include "input/audio_input.h"

// Reads the frames it shows from `input`, which the entry has opened.
void analyzer_run(int* argc, char*** argv, input_state* input);
