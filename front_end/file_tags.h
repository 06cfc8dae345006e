// The tags written into the closed output file at the end of a run: the Xing VBR header
// over the reserved first frame and the appended ID3v1 tag, each when enabled. Both reopen
// the output by name and take its end for the stream's end, which holds for a regular file
// only; whether an output is one is decided here too.
#pragma once

#include <cstdio>

#include "bitstream/id3_tag.h"
#include "bitstream/xing_header.h"
#include "layer3/encoder_settings.h"

// Whether the named output, before it is created, will be a regular file: true when nothing
// is there yet (it is created as one) or a regular file is, false for a pipe, a named pipe,
// a terminal or a device. Decides the Xing header, whose frame is reserved before the output
// is opened.
[[nodiscard]] bool output_path_takes_file_tags(const char* path);

// Whether the opened output is a regular file and so takes its tags by name once it is
// closed. Any other output cannot be rewritten, and a named pipe must never be opened again:
// it takes the ID3 tag at the end of its stream, as the frames went, and no Xing header.
[[nodiscard]] bool output_stream_takes_file_tags(FILE* out);

// `xing` holds the frame positions the encoder recorded. Ends the process with status 2
// when a tag cannot be written.
void write_file_tags(const encoder_settings* settings, xing_state* xing, id3_record* id3);
