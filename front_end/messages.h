// The messages the front end prints for what the codec reports, and the exit statuses that
// go with them: the codec's units return a codec_status, and only the front end speaks.
#pragma once

#include "bitstream/l3_formatter.h"
#include "layer3/codec_status.h"

// Prints the message of a fault the run cannot go on from and ends the process with its
// status. Must not be called with CODEC_OK.
[[noreturn]] void exit_on_codec_fault(const codec_status& status);

// Reports the granules the formatter filled up with stuffing bits in the latest frame; the
// run goes on.
void print_stuffing_fills(const stuffing_fill_report& report);
