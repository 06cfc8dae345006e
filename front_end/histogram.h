// The VBR bitrate histogram under the progress line, redrawn in place with the terminal's
// cursor-up capability (termcap: tgetent, tgetstr). Entries: histogram_init (from the
// derivation), histogram_accumulate and histogram_draw after each progress line,
// histogram_print_average at the end. Reads the frame header and `bitrate_frame_counts`.
#pragma once

#include "layer3/frame_header.h"

extern int histogram_enabled;

// Frames per bitrate index since the histogram last drained them; the frame driver counts
// every frame it encodes.
extern int bitrate_frame_counts[15];

// Prepares the bars for bitrate indexes first..last and makes standard error fully
// buffered; switches the histogram off, with a message, when the terminal cannot move the
// cursor up.
void histogram_init(int first_index, int last_index, const frame_header* header);
void histogram_accumulate();
void histogram_draw();
void histogram_print_average(const frame_header* header);
