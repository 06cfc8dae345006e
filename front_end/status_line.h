// The progress line on standard error: frames, processor and wall-clock time used and
// estimated, speed and time to go.
#pragma once

#include "encoder_core/frame_header.h"

void status_print_line(const frame_header* header, int frame_number, int total_frames);
