// The tags written into the closed output file at the end of a run: the Xing VBR header
// over the reserved first frame and the appended ID3v1 tag, each when enabled.
#pragma once

#include "bitstream/id3_tag.h"
#include "bitstream/xing_header.h"
#include "layer3/encoder_settings.h"

// `xing` holds the frame positions the encoder recorded. Ends the process with status 2
// when a tag cannot be written.
void write_file_tags(const encoder_settings* settings, xing_state* xing, id3_record* id3);
