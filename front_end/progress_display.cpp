#include "front_end/progress_display.h"

#include <cstdio>

void progress_show_frame(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                         int* bitrate_frame_counts) {
  status_print_line(&display->status, header, frame_number, total_frames);
  if (display->histogram_enabled) {
    histogram_accumulate(&display->histogram, bitrate_frame_counts);
    histogram_draw(&display->histogram);
  }
  // A status line leaves the cursor on it. The heading of frame 0 ends its line, but bars
  // drawn under it bring the cursor back up to the line after it.
  display->line_open = frame_number != 0 || display->histogram_enabled;
}

void progress_show_end(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                       int* bitrate_frame_counts) {
  status_print_line(&display->status, header, frame_number, total_frames);
  if (display->histogram_enabled) {
    histogram_accumulate(&display->histogram, bitrate_frame_counts);
    histogram_draw(&display->histogram);
    histogram_print_average(&display->histogram, header, total_frames);
  }
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  display->line_open = false;
}

void progress_make_room(progress_display* display) {
  if (!display->line_open) return;
  // Off a terminal the bars' cursor-up moves nothing: what was written stays in order, so
  // one line end is enough to start the message on a line of its own (a log read with grep).
  if (display->on_terminal && display->histogram_enabled) {
    histogram_move_below(&display->histogram);
  } else {
    std::fputs("\n", stderr);
  }
  display->line_open = false;
}
