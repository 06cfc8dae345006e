// The audio input layer: opens the input named on the command line, reports its rate,
// channels and length to the settings, and delivers it one output frame at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "layer3/frame_records.h"

struct input_state_record {
  FILE* mp3_file;
  int history_frame_size;
  uint32_t samples_read;
  uint32_t total_samples;
  int mp3_sample_rate;
  int mp3_bitrate;
  int mp3_channels;
  int count_exactly;
  int byte_order;       // built-in reader: 0 unknown, 1 big-endian, 2 little-endian
};

extern input_state_record input_state;

void input_init();
int input_read_frame(pcm_frame_buffer pcm);
void input_close();
