// Placeholder until the progress line and the histogram land.
#include "front_end/histogram.h"
#include "front_end/status_line.h"

int histogram_enabled = 1;
int bitrate_frame_counts[15];

void histogram_init(int, int, const frame_header*) { histogram_enabled = 0; }
void histogram_accumulate() {}
void histogram_draw() {}
void histogram_print_average(const frame_header*) {}
void status_print_line(const frame_header*, int, int) {}
