// The progress line on standard error: frames, processor and wall-clock time used and
// estimated, speed and time to go. Entry: status_print_line, every 50th frame (200th for
// MPEG-2) and once more at the end of the run; reads the frame header and the frame
// counters, keeps the start times in the run's `status_state`.
#pragma once

#include <ctime>

#include "layer3/frame_header.h"

// The clocks' readings at frame 0, written only by a call with frame 0.
struct status_state {
  std::time_t start_time = 0;    // whole seconds
  std::clock_t start_clock = 0;
};

// Prints the heading and starts the clocks at frame 0, else one status line that
// overwrites the previous one.
void status_print_line(status_state* state, const frame_header* header, int frame_number, int total_frames);

// Times of one clock, in seconds.
struct status_times {
  float so_far;     // used since frame 0
  float estimated;  // the whole run, extrapolated from the frames done
  float speed;      // playing time of the input / estimated time
  float eta;        // estimated - so_far
};

// Wall-clock and processor seconds since frame 0; a call with frame 0 restarts the clock.
float status_real_time(status_state* state, int frame_number);
float status_cpu_time(status_state* state, int frame_number);
// Fills estimated, speed and eta from so_far.
void status_estimate(status_times* times, int samplerate_khz, int frame_number, int total_frames,
                     int samples_per_frame);
// The status line itself, from times already measured (status_print_line's last step).
void status_write_line(int frame_number, int total_frames, const status_times& cpu, const status_times& wall);
