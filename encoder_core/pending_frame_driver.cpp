// Placeholder until the frame driver lands.
#include "encoder_core/frame_driver.h"

int bitrate_frame_counts[15];
double ms_switch_ratio[2];

void write_file_tags() {}
