// The progress line on standard error: frames, processor and wall-clock time used and
// estimated, speed and time to go. Entry: status_print_line, called by the frame driver
// every 50th frame (200th for MPEG-2) and by the final flush; reads the frame header and
// the frame counters, keeps the start times in a static `status_state`.
#pragma once

#include "layer3/frame_header.h"

// Prints the heading and starts the clocks at frame 0, else one status line that
// overwrites the previous one.
void status_print_line(const frame_header* header, int frame_number, int total_frames);

// Times of one clock, in seconds.
struct status_times {
  float so_far;     // used since frame 0
  float estimated;  // the whole run, extrapolated from the frames done
  float speed;      // playing time of the input / estimated time
  float eta;        // estimated - so_far
};

// Wall-clock and processor seconds since frame 0; a call with frame 0 restarts the clock.
float status_real_time(int frame_number);
float status_cpu_time(int frame_number);
// Fills estimated, speed and eta from so_far.
void status_estimate(status_times* times, int samplerate_khz, int frame_number, int total_frames,
                     int samples_per_frame);
// The status line itself, from times already measured (status_print_line's last step).
void status_write_line(int frame_number, int total_frames, const status_times& cpu, const status_times& wall);
