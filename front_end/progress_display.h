// What a run shows on the terminal while it encodes: the progress line and, for VBR, the
// bitrate histogram below it. Owned by the program's entry, whose loop calls
// progress_show_frame whenever the encoder says a frame is due (every 50th frame, 200th for
// MPEG-2) and progress_show_end once when the flush says the end is. Every message printed
// while the run encodes goes after progress_make_room, the one place that knows what the
// screen shows.
#pragma once

#include "front_end/histogram.h"
#include "front_end/status_line.h"
#include "layer3/frame_header.h"

struct progress_display {
  status_state status;
  histogram_state histogram;
  // Cleared by --nohist, for a silent or constant-bitrate run, and when the terminal
  // cannot redraw the bars.
  bool histogram_enabled = true;
  // Standard error is a terminal, where the bars are redrawn in place. Elsewhere (a file,
  // a pipe) what is written stays in order, the bars' cursor movements included.
  bool on_terminal = false;
  // The cursor stands on the progress line, after its text or, with the bars below it, at
  // its start: a message printed now would run into the line or over the bars.
  bool line_open = false;
};

// The progress line, then the bars with the frames counted since the last update.
void progress_show_frame(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                         int* bitrate_frame_counts);
// The last progress line, the bars and the average bitrate, then the line end that leaves
// the progress line standing.
void progress_show_end(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                       int* bitrate_frame_counts);
// Readies standard error for a message while the progress line is open: ends the line
// (on a terminal below the bars when they are shown), so that the message starts a line of
// its own and the next progress line is drawn below it. Nothing when no line is open.
void progress_make_room(progress_display* display);
