// The frame driver: one Layer III frame from the buffered samples (padding, model,
// filterbank, mid/side decision, quantisation loop, formatting, copy-out), and the tags
// written into the finished output file.
#pragma once

#include <cstdint>

// Frames per bitrate index since the histogram last drained them.
extern int bitrate_frame_counts[15];

// The model's mid/side switch ratio per granule of the current frame.
extern double ms_switch_ratio[2];

// Encodes the first frame_size + 752 samples of each channel; returns the bytes copied to out.
int encode_frame(const int16_t* left, const int16_t* right, uint8_t* out);

// Xing header and ID3 tag into the closed output file, each when enabled.
void write_file_tags();
