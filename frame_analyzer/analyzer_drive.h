// The frame-by-frame drive: the idle callback makes the analyzer's frames one at a time
// (encode a frame of the input and decode the new bytes again, or decode the next frame of
// MP3 input) and moves the shown record; the step buttons start, extend and end advances.
// Entry procedures: analyzer_idle_step, analyzer_step_button, analyzer_stop_and_redraw,
// analyzer_make_frame. Records: frame_analysis_ring (shift, slot 0), analyzer_stats, and the
// encoder's state and counters.
#pragma once

#include <gtk/gtk.h>

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "input/audio_input.h"

struct analyzer_drive_state {
  int advancing;         // an advance is in progress; the idle callback does nothing while 0
  int advance_target;    // steps requested in the current advance
  int advance_count;     // steps done in the current advance
  int finish_requested;  // "finish mp3": advance until the input is exhausted, then quit
  int frames_back;       // how far the shown record lies behind slot READ_AHEAD, 0..6
  int end_reached;       // the shown frame is the last frame of the input
  int end_frame_total;   // frame_number + 2 of the first record whose read returned no samples
  int decoder_lag;       // frames between the encoder's frame counter and the decoder's output
  input_state* input;    // what the frames are read from
  encoder_state* encoder;  // what encodes them; the active record is its observer
  // Prints what the encoder reported of a frame and ends the run on its fault.
  void (*show_encode_result)(const encoder_state* encoder, const encode_result& result);
};
extern analyzer_drive_state analyzer_drive;

// Running statistics of the frames made, shown by the Statistics text.
struct analyzer_statistics {
  double average_bits;   // running mean of decoder_frame_bits over frames 1 and up
  int approx_mean_bits;  // bits per frame the decoded bitrate allows (set by each redraw)
  int max_frame_bits;
  int emphasis_frames;
  int ms_frames;
  int is_frames;
  int short_granules;
  int mixed_granules;
};
extern analyzer_statistics analyzer_stats;

// Resets the drive for a new run: no advance, nothing shown back, no end, no lag.
void analyzer_drive_reset();

// Requests an advance of `steps` steps (added to one in progress) and makes sure the idle
// callback runs.
void analyzer_request_advance(int steps);

// Makes one frame into the active record; returns the samples per channel of the last input
// read (0 once the input is exhausted). A read that an up-sampled input turns into more than
// one frame serves the following calls too, so that every frame has a record of its own.
int analyzer_make_frame();

gboolean analyzer_idle_step(gpointer unused);
// "clicked" callback of the five step buttons; data is "-1", "1", "10", "100" or "finish".
void analyzer_step_button(GtkWidget* button, gpointer data);
void analyzer_stop_and_redraw();

