// What a run shows on the terminal while it encodes: the progress line and, for VBR, the
// bitrate histogram below it. Owned by the program's entry; the frame driver and the flush
// reach it through the encoder's record and call progress_show_frame every 50th frame
// (200th for MPEG-2) and, through progress_show_encoder_end, progress_show_end once at the
// end.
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

// Interim, for the flush until the front end's loop draws the end itself:
// progress_show_end on the display and the counts of the encoder's record, when it has a
// display.
void progress_show_encoder_end(const frame_header* header, int frame_number, int total_frames);
