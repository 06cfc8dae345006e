// What a run shows on the terminal while it encodes: the progress line and, for VBR, the
// bitrate histogram below it. Owned by the program's entry, whose loop calls
// progress_show_frame whenever the encoder says a frame is due (every 50th frame, 200th for
// MPEG-2) and progress_show_end once when the flush says the end is.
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
};

// The progress line, then the bars with the frames counted since the last update.
void progress_show_frame(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                         int* bitrate_frame_counts);
// The last progress line, the bars and the average bitrate, then the line end that leaves
// the progress line standing.
void progress_show_end(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                       int* bitrate_frame_counts);
