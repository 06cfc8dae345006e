// Command-line options, presets and ID3 tag options into the settings, the tag record, the
// two path buffers and the histogram switch; the rules applied after the scan.
#pragma once

// Longest path name accepted, terminator included.
constexpr int kPathBufferBytes = 300;

extern char input_path_buffer[kPathBufferBytes];
extern char output_path_buffer[kPathBufferBytes];

// Ends the process after a help text (status 0) or an error (status 1).
void parse_command_line(int argc, char** argv);
