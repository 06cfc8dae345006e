// Command-line options, presets and ID3 tag options into the settings, the tag record, the
// two path buffers and the histogram switch; the rules applied after the scan.
// Entry: parse_command_line, called once after load_default_settings, with the records the
// program's entry owns.
#pragma once

#include "bitstream/id3_tag.h"
#include "layer3/encoder_settings.h"

// Longest path name accepted, terminator included: names of this many bytes or more are
// refused rather than cut, since a cut name could name another file.
constexpr int kPathBufferBytes = 300;

// The input and output names; an empty buffer means no name was given, "-" stands for
// standard input or output.
struct path_buffers {
  char input_path_buffer[kPathBufferBytes] = {};
  char output_path_buffer[kPathBufferBytes] = {};
};

// ID3v1 genres by number; id3_genre_max is the highest valid number, 255 means none.
constexpr int id3_genre_max = 147;
extern const char* const id3_genre_names[id3_genre_max + 1];

// Fills `settings` (whose in_path and out_path then point into `paths`, which must outlive
// them), `id3` and the histogram switch from the arguments. Ends the process after a help
// text (status 0) or an error (status 1).
void parse_command_line(int argc, char** argv, encoder_settings* settings, id3_record* id3, path_buffers* paths,
                        bool* histogram_enabled);
