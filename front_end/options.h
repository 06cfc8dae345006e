// Command-line options, presets and ID3 tag options into the settings, the tag record, the
// two path buffers and the histogram switch; the rules applied after the scan.
// Entry: parse_command_line, called once after load_default_settings. Writes `settings`,
// `id3_tag`, input_path_buffer, output_path_buffer and `histogram_enabled`.
#pragma once

#include "bitstream/id3_tag.h"

// Longest path name accepted, terminator included: names of this many bytes or more are
// refused rather than cut, since a cut name could name another file.
constexpr int kPathBufferBytes = 300;

extern char input_path_buffer[kPathBufferBytes];
extern char output_path_buffer[kPathBufferBytes];

// The ID3 tag of the run: filled by the tag options, dropped for standard output, written
// by write_file_tags.
extern id3_record id3_tag;

// ID3v1 genres by number; id3_genre_max is the highest valid number, 255 means none.
constexpr int id3_genre_max = 147;
extern const char* const id3_genre_names[id3_genre_max + 1];

// Ends the process after a help text (status 0) or an error (status 1).
void parse_command_line(int argc, char** argv);
