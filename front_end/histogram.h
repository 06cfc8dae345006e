// The VBR bitrate histogram under the progress line, redrawn in place with the terminal's
// cursor-up capability (termcap: tgetent, tgetstr). Entries: histogram_init once the
// settings are derived, histogram_accumulate and histogram_draw after each progress line,
// histogram_print_average at the end. Keeps its bars in the run's `histogram_state`; reads
// the frame header and the encoder's frames per bitrate index.
#pragma once

#include <string>

#include "layer3/frame_header.h"
#include "layer3/mpeg_tables.h"

constexpr int kHistogramBarWidth = 50;
constexpr int kHistogramLabelBytes = 5;  // "%3d:" and its terminator

struct histogram_state {
  int totals[kBitrateIndexes] = {};  // frames per bitrate index since histogram_init
  char labels[kBitrateIndexes][kHistogramLabelBytes] = {};
  int largest = 0;                   // the largest total seen so far
  char stars[kHistogramBarWidth + 1] = {};
  char blanks[kHistogramBarWidth + 1] = {};
  int first_index = 1;               // bitrate indexes shown
  int last_index = 0;
  std::string cursor_up;             // the capability once per bar and once for the line above them
};

// Prepares the bars for bitrate indexes first..last, clears the encoder's counts and makes
// standard error fully buffered. False, with a message, when the terminal cannot move the
// cursor up: the caller then switches the histogram off.
[[nodiscard]] bool histogram_init(histogram_state* state, int* bitrate_frame_counts, int first_index, int last_index,
                                  const frame_header* header);
// Moves the encoder's counts of the shown indexes into the totals and clears them.
void histogram_accumulate(histogram_state* state, int* bitrate_frame_counts);
void histogram_draw(const histogram_state* state);
// Moves the cursor from the progress line to the line below the bars.
void histogram_move_below(const histogram_state* state);
// Moves below the bars and prints the average bitrate over the run's `total_frames`.
void histogram_print_average(const histogram_state* state, const frame_header* header, int total_frames);
