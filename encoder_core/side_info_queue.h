// Side-information queue of the bit reservoir: headers and side information wait until
// the main data of earlier frames has filled their space; computes main_data_begin.
#pragma once

// Resets the counters of the frame being filled; called before the first frame.
void bs_reset_formatter();
