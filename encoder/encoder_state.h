// The state of one encoding run: the settings, the run's counters, the stream's frame header
// and side information, and every layer's own record. The caller creates one encoder_state
// (on the heap: it is large), owns it and hands it to the encoder's calls (encoder.h) by
// pointer; two states are two independent encoders.
#pragma once

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/side_info_queue.h"
#include "bitstream/xing_header.h"
#include "encoder/frame_driver.h"
#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"
#include "psy_model/psy_state.h"
#include "quantization/quant_state.h"
#include "signal_path/filterbank.h"
#include "signal_path/sample_buffer.h"

// How far the flush has come; kept between calls of flush_encoder.
struct flush_progress {
  bool started = false;
  bool silent_frames_done = false;  // the frame counter is stepped back; the formatter is next
  int owed = 0;         // samples still owed a frame
  int chunk_left = 0;   // silent input samples of the current chunk not yet taken
};

struct encoder_state {
  // The user's configuration and the parameters derived from it (derive_encoder_settings).
  encoder_settings settings{};
  int frame_num = 0;     // frames encoded so far
  int total_frames = 0;  // estimate, corrected by the input layer at the end of the input
  frame_header header{};       // of the stream: the frame being encoded
  frame_side_info side_info{};  // of the frame being encoded; main_data_begin of the next
  sfb_bounds_record sfb_bounds{};  // band starts of the output rate

  sample_buffer_state samples;
  filterbank_state filterbank;
  psy_model_state psy_model;  // set up when the run uses the model
  quant_state quant;          // quantisation loops and bit reservoir
  frame_driver_state driver;
  // The bit stream: the buffer the frames are written into, the queue that lays their main
  // data into the reservoir, the formatter's parts, and the Xing header's frame positions.
  bit_buffer output_bits;
  side_info_queue_state side_info_queue;
  formatter_state formatter;
  xing_state xing;

  // Frames encoded per bitrate index since the histogram last took them.
  int bitrate_frame_counts[kBitrateIndexes] = {};
  int frames_encoded = 0;  // frames handed to the frame driver, flush included
  // The frame the caller was last told is due for the progress line; it is encoded on the
  // next call.
  int progress_shown_frame = -1;
  flush_progress flush;
  codec_status fault;  // the first fault; every later call returns it and does nothing

  // The analyzer's record of the frame being made, or null: the codec writes its analysis
  // fields only here.
  frame_analysis* observer = nullptr;
};
