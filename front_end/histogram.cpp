#include "front_end/histogram.h"

#include <termcap.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kStderrBufferBytes = 5120;  // one whole redraw in one write
constexpr int kTermcapEntryBytes = 2048;  // what termcap callers traditionally provide
constexpr int kCapabilityBytes = 256;

int bitrate_kbps(const frame_header* header, int index) {
  return kbps_table[header->version_id][header->layer - 1][index];
}

// The buffer standard error writes through while the bars are shown. It belongs to the
// stream, not to a run: the stream outlives every run of the process and may still flush
// through it at exit.
char* stderr_buffer() {
  static char buffer[kStderrBufferBytes];
  return buffer;
}

}  // namespace

bool histogram_init(histogram_state* state, int* bitrate_frame_counts, int first_index, int last_index,
                    const frame_header* header) {
  assert(0 <= first_index && first_index <= last_index && last_index < kBitrateIndexes);
  assert(header->layer >= 1 && header->layer <= 3 && (header->version_id == 0 || header->version_id == 1));
  histogram_state& h = *state;
  for (int i = 0; i < kBitrateIndexes; ++i) {
    std::snprintf(h.labels[i], kHistogramLabelBytes, "%3d:", bitrate_kbps(header, i));
    h.totals[i] = 0;
    bitrate_frame_counts[i] = 0;
  }
  h.first_index = first_index;
  h.last_index = last_index;
  h.largest = 0;
  for (int i = 0; i < kHistogramBarWidth; ++i) {
    h.stars[i] = '*';
    h.blanks[i] = ' ';
  }
  h.stars[kHistogramBarWidth] = h.blanks[kHistogramBarWidth] = '\0';
  h.cursor_up.clear();

  const char* term = std::getenv("TERM");
  if (term == nullptr) {
    std::fprintf(stderr, "can't get TERM environment string.\n");
    return false;
  }
  char entry[kTermcapEntryBytes];
  if (tgetent(entry, term) != 1) {
    std::fprintf(stderr, "can't find termcap entry: %s\n", term);
    return false;
  }
  // The capability is copied out before the work areas go.
  char capability[kCapabilityBytes];
  char* area = capability;
  const char* up = tgetstr("up", &area);
  // Without cursor-up the bars would scroll the screen instead of redrawing in place.
  if (up == nullptr || up[0] == '\0') {
    std::fprintf(stderr, "can't find cursor-up in termcap entry: %s\n", term);
    return false;
  }
  for (int i = 0; i < last_index - first_index + 2; ++i) h.cursor_up += up;

  std::setvbuf(stderr, stderr_buffer(), _IOFBF, kStderrBufferBytes);
  return true;
}

void histogram_accumulate(histogram_state* state, int* bitrate_frame_counts) {
  histogram_state& h = *state;
  for (int i = h.first_index; i <= h.last_index; ++i) {
    h.totals[i] += bitrate_frame_counts[i];
    if (h.totals[i] > h.largest) h.largest = h.totals[i];
    bitrate_frame_counts[i] = 0;
  }
}

void histogram_draw(const histogram_state* state) {
  const histogram_state& h = *state;
  const long long scale = h.largest > kHistogramBarWidth ? h.largest : kHistogramBarWidth;
  std::fputs("\n", stderr);
  for (int i = h.first_index; i <= h.last_index; ++i) {
    // Rounded up, so that a bitrate used at all shows at least one star.
    const int n = static_cast<int>((static_cast<long long>(kHistogramBarWidth) * h.totals[i] + scale - 1) / scale);
    std::fprintf(stderr, "%s%.*s%.*s\n", h.labels[i], n, h.stars, kHistogramBarWidth - n, h.blanks);
  }
  std::fputs(h.cursor_up.c_str(), stderr);
  std::fflush(stderr);
}

void histogram_move_below(const histogram_state* state) {
  // One line end to leave the progress line and one for every bar.
  for (int i = state->first_index; i <= state->last_index + 1; ++i) std::fputs("\n", stderr);
}

void histogram_print_average(const histogram_state* state, const frame_header* header, int total_frames) {
  const histogram_state& h = *state;
  for (int i = h.first_index; i <= h.last_index; ++i) std::fputs("\n", stderr);
  // Divided by the run's frame count (not the frames counted in the bars).
  double sum = 0;
  if (total_frames > 0) {
    for (int i = h.first_index; i <= h.last_index; ++i) {
      sum += static_cast<double>(h.totals[i]) * bitrate_kbps(header, i) / total_frames;
    }
  }
  std::fprintf(stderr, "\naverage: %2.0f kbs\n", sum);
  std::fflush(stderr);
}
