// The front end's one way to the frame analyzer (-g): whether the program has one, and the
// run that shows the input frame by frame. The build links the loader of the GTK analyzer's
// module or the stand-in of the program without it; nothing here names a toolkit type.
#pragma once

#include <string>

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "input/audio_input.h"

// What the entry hands the analyzer for one run.
struct analyzer_context {
  encoder_state* encoder;  // derived and set up; the analyzer encodes through it
  input_state* input;      // opened by the entry; the frames shown are read from it
  // Prints what the encoder reported of a frame and ends the run on its fault.
  void (*show_encode_result)(const encoder_state* encoder, const encode_result& result);
};

// Whether this program has the analyzer: without it -g is refused and the help leaves it out.
bool analyzer_available();

// Makes the analyzer ready before a -g run creates its output. Where the analyzer is a module
// the program opens only on -g (so that a run without -g never loads the toolkit), this loads
// it: an empty string when it is ready, else what went wrong, for the front end to report.
std::string analyzer_load();

// Opens the display the window will show on, after analyzer_load and before a -g run creates
// its output, so that a run that could show nothing leaves an existing output file as it was:
// an empty string when the display is open, else why it is not, for the front end to report.
// The toolkit takes its own options from the command line here.
std::string analyzer_open_display(int* argc, char*** argv);

// Opens the window, on the display analyzer_open_display opened, on the context's input and
// encoder and returns when the user leaves it: true when the shown frame had reached the last
// frame of the input (the caller then goes on with the flush, the close and the tags), false
// when the window was left before. The encoder and the input no longer point into the
// analyzer's records when it returns.
bool analyzer_run(const analyzer_context* context);
