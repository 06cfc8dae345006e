// The state of one encoding run: every layer's own record, gathered so that the caller
// creates one encoder_state, owns it and hands it to the encoder by pointer. Each layer
// defines its record in its own headers and adds it here.
#pragma once

#include "layer3/mpeg_tables.h"

// The front end's progress line and histogram (front_end/progress_display.h).
struct progress_display;

struct encoder_state {
  // Frames encoded per bitrate index since the histogram last took them.
  int bitrate_frame_counts[kBitrateIndexes] = {};
  // Interim: what the frame driver and the flush draw the progress line and the histogram
  // on, until the front end's loop draws them itself; null draws nothing. Set by the
  // program's entry for the length of its run.
  progress_display* progress = nullptr;
};

// Interim: the one instance the frame driver and the derivation reach directly while the
// layers move their state into the record; it goes when the encoder's calls take the state
// by pointer.
extern encoder_state the_encoder;
