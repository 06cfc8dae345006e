// The state of one encoding run: every layer's own record, gathered so that the caller
// creates one encoder_state, owns it and hands it to the encoder by pointer. Each layer
// defines its record in its own headers and adds it here.
#pragma once

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/side_info_queue.h"
#include "bitstream/xing_header.h"
#include "layer3/mpeg_tables.h"
#include "psy_model/psy_state.h"
#include "quantization/quant_state.h"

// The front end's progress line and histogram (front_end/progress_display.h).
struct progress_display;

struct encoder_state {
  psy_model_state psy_model;   // set up by the derivation when the run uses the model
  quant_state quant;           // quantisation loops and bit reservoir
  // The bit stream: the buffer the frames are written into, the queue that lays their main
  // data into the reservoir, the formatter's parts, and the Xing header's frame positions.
  bit_buffer output_bits;
  side_info_queue_state side_info_queue;
  formatter_state formatter;
  xing_state xing;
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
