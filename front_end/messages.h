// The messages the front end prints for what the codec reports, and the exit statuses that
// go with them: the codec's units return a codec_status, and only the front end speaks.
// Also the list of legal sample rates and bitrates that the refusals and the full help end
// with.
#pragma once

#include <cstdio>

#include "bitstream/l3_formatter.h"
#include "encoder/derive_settings.h"
#include "encoder/frame_driver.h"
#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"

// Prints the message of a fault the run cannot go on from and ends the process with its
// status. Must not be called with CODEC_OK. A refused bitrate names the output rate of
// `settings`, which must then be given.
[[noreturn]] void exit_on_codec_fault(const codec_status& status, const encoder_settings* settings = nullptr);

// Reports the granules the formatter filled up with stuffing bits in the latest frame; the
// run goes on.
void print_stuffing_fills(const stuffing_fill_report& report);

// What the frame driver reported of a frame: its stuffing fills, then a length that is not
// a whole number of bytes; the run goes on.
void print_frame_report(const frame_report& report);

// Prints what the derivation warns of, then ends the process on what it refused. The
// settings and the header are the ones the derivation filled.
void report_derived_settings(const derive_report& report, const encoder_settings* settings,
                             const frame_header* header);

// The legal output sample rates and Layer III bitrates.
void print_bitrate_list(FILE* out);
