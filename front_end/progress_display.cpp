#include "front_end/progress_display.h"

#include <cstdio>

void progress_show_frame(progress_display* display, const frame_header* header, int frame_number, int total_frames,
                         int* bitrate_frame_counts) {
  status_print_line(&display->status, header, frame_number, total_frames);
  if (display->histogram_enabled) {
    histogram_accumulate(&display->histogram, bitrate_frame_counts);
    histogram_draw(&display->histogram);
  }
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
}
