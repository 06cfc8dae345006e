// The banners printed before the first frame and by the help texts: the version lines, then
// the conversions the run applies and what it encodes to what and how.
#pragma once

#include <cstdio>

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/versions.h"

void print_version_banner(FILE* out);
// A filter edge of the derived settings (a fraction of half the output rate) in Hz, as the
// banner prints it with "%.0f"; the refusals of a highpass name the same numbers.
float filter_edge_hz(const frame_header* header, float edge);
// The whole banner on standard error, from the derived settings and the stream's header.
void print_encoding_banner(const encoder_settings* settings, const frame_header* header);
