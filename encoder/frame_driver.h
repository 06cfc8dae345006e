// The frame driver: one Layer III frame from the buffered samples (padding, model,
// filterbank, mid/side decision, quantisation loop, formatting, copy-out).
//
// WATCHOUT: encode_frame is kept alone in its translation unit so that tests of the
// sample buffer can link their own frame driver in its place.
#pragma once

#include <cstdint>

// Encodes the first frame_size + 752 samples of each channel; returns the bytes copied to out.
int encode_frame(const int16_t* left, const int16_t* right, uint8_t* out);
