// The frame-by-frame drive: the idle callback makes the analyzer's frames one at a time
// (encode a frame of the input and decode the new bytes again, or decode the next frame of
// MP3 input) and moves the shown record; the step buttons start, extend and end advances.
// Entry procedures: analyzer_idle_step, analyzer_step_button, analyzer_step,
// analyzer_stop_and_redraw, analyzer_make_frame. Records: the analyzer's ring (shift, slot 0),
// drive and statistics, and the encoder's state and counters.
#pragma once

#include <gtk/gtk.h>

#include "layer3/frame_records.h"

struct analyzer_state;

// The part of the last read that the encoder has not taken yet: an up-sampled input makes
// more than one frame of a read (hundreds at a tiny input rate), and every step makes one.
struct pending_input {
  int offset;     // first sample per channel not yet encoded
  int remaining;  // samples per channel still to encode
  int last_read;  // what the read returned
};

struct analyzer_drive_state {
  int advancing;         // an advance is in progress; the idle callback does nothing while 0
  int advance_target;    // steps requested in the current advance
  int advance_count;     // steps done in the current advance
  int finish_requested;  // "finish mp3": advance until the input is exhausted, then quit
  int frames_back;       // how far the shown record lies behind slot READ_AHEAD, 0..6
  int end_reached;       // the shown frame is the last frame of the input
  int end_frame_total;   // frame_number + 2 of the first record whose read returned no samples
  int decoder_lag;       // frames between the encoder's frame counter and the decoder's output
  pcm_frame_buffer analyzer_pcm;  // the input frame read for the encoder
  pending_input pending;
  guint idle_source;     // the registered idle step; 0 while none is
};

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

// The key under which each step button carries its step text: "-1", "1", "10", "100" or
// "finish".
constexpr const char kStepButtonDataKey[] = "velk-step";

// Resets the drive and the statistics for a new run: no advance, nothing shown back, no
// end, no lag, no idle step registered. For MP3 input it estimates the run's total frames in
// the input's frames, which the drive counts.
void analyzer_drive_reset(analyzer_state* a);

// Requests an advance of `steps` steps (added to one in progress) and makes sure the idle
// callback runs.
void analyzer_request_advance(analyzer_state* a, int steps);

// Makes one frame into the active record; returns the samples per channel of the last input
// read (0 once the input is exhausted). A read that an up-sampled input turns into more than
// one frame serves the following calls too, so that every frame has a record of its own.
int analyzer_make_frame(analyzer_state* a);

// The idle callback; its data is the analyzer's record.
gboolean analyzer_idle_step(gpointer analyzer);
// What a step button does, by its step text.
void analyzer_step(analyzer_state* a, const char* what);
// "clicked" callback of the five step buttons; data is the analyzer's record, the step text
// is the button's own (kStepButtonDataKey).
void analyzer_step_button(GtkWidget* button, gpointer analyzer);
void analyzer_stop_and_redraw(analyzer_state* a);
// Unregisters the idle step, so that nothing calls into the record any more.
void analyzer_drive_stop(analyzer_state* a);
