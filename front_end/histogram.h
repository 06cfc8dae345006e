// The VBR bitrate histogram under the progress line, redrawn in place with the terminal's
// cursor-up capability.
#pragma once

#include "encoder_core/frame_header.h"

extern int histogram_enabled;

// Frames per bitrate index since the histogram last drained them; the frame driver counts
// every frame it encodes.
extern int bitrate_frame_counts[15];

void histogram_init(int first_index, int last_index, const frame_header* header);
void histogram_accumulate();
void histogram_draw();
void histogram_print_average(const frame_header* header);
