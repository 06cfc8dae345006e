#include "front_end/histogram.h"

#include <termcap.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"

int histogram_enabled = 1;
int bitrate_frame_counts[kBitrateIndexes];

namespace {

constexpr int kBarWidth = 50;
constexpr int kLabelBytes = 5;          // "%3d:" and its terminator
constexpr int kStderrBufferBytes = 5120;  // one whole redraw in one write
constexpr int kTermcapEntryBytes = 2048;  // what termcap callers traditionally provide
constexpr int kCapabilityBytes = 256;

struct histogram_state_record {
  int totals[kBitrateIndexes];
  char labels[kBitrateIndexes][kLabelBytes];
  int largest;
  char stars[kBarWidth + 1];
  char blanks[kBarWidth + 1];
  int first_index;
  int last_index;
  std::string cursor_up;  // the capability once per bar and once for the line above them
  char stderr_buffer[kStderrBufferBytes];
};

histogram_state_record histogram_state;

int bitrate_kbps(const frame_header* header, int index) {
  return kbps_table[header->version_id][header->layer - 1][index];
}


}  // namespace

void histogram_init(int first_index, int last_index, const frame_header* header) {
  assert(0 <= first_index && first_index <= last_index && last_index < kBitrateIndexes);
  assert(header->layer >= 1 && header->layer <= 3 && (header->version_id == 0 || header->version_id == 1));
  histogram_state_record& h = histogram_state;
  for (int i = 0; i < kBitrateIndexes; ++i) {
    std::snprintf(h.labels[i], kLabelBytes, "%3d:", bitrate_kbps(header, i));
    h.totals[i] = 0;
    bitrate_frame_counts[i] = 0;
  }
  h.first_index = first_index;
  h.last_index = last_index;
  h.largest = 0;
  for (int i = 0; i < kBarWidth; ++i) {
    h.stars[i] = '*';
    h.blanks[i] = ' ';
  }
  h.stars[kBarWidth] = h.blanks[kBarWidth] = '\0';
  h.cursor_up.clear();

  const char* term = std::getenv("TERM");
  if (term == nullptr) {
    std::fprintf(stderr, "can't get TERM environment string.\n");
    histogram_enabled = 0;
    return;
  }
  static char entry[kTermcapEntryBytes];
  if (tgetent(entry, term) != 1) {
    std::fprintf(stderr, "can't find termcap entry: %s\n", term);
    histogram_enabled = 0;
    return;
  }
  static char capability[kCapabilityBytes];
  char* area = capability;
  const char* up = tgetstr("up", &area);
  // Without cursor-up the bars would scroll the screen instead of redrawing in place.
  if (up == nullptr || up[0] == '\0') {
    std::fprintf(stderr, "can't find cursor-up in termcap entry: %s\n", term);
    histogram_enabled = 0;
    return;
  }
  for (int i = 0; i < last_index - first_index + 2; ++i) h.cursor_up += up;

  std::setvbuf(stderr, h.stderr_buffer, _IOFBF, sizeof h.stderr_buffer);
}

void histogram_accumulate() {
  histogram_state_record& h = histogram_state;
  for (int i = h.first_index; i <= h.last_index; ++i) {
    h.totals[i] += bitrate_frame_counts[i];
    if (h.totals[i] > h.largest) h.largest = h.totals[i];
    bitrate_frame_counts[i] = 0;
  }
}

void histogram_draw() {
  const histogram_state_record& h = histogram_state;
  const long long scale = h.largest > kBarWidth ? h.largest : kBarWidth;
  std::fputs("\n", stderr);
  for (int i = h.first_index; i <= h.last_index; ++i) {
    // Rounded up, so that a bitrate used at all shows at least one star.
    const int n = static_cast<int>((static_cast<long long>(kBarWidth) * h.totals[i] + scale - 1) / scale);
    std::fprintf(stderr, "%s%.*s%.*s\n", h.labels[i], n, h.stars, kBarWidth - n, h.blanks);
  }
  std::fputs(h.cursor_up.c_str(), stderr);
  std::fflush(stderr);
}

void histogram_print_average(const frame_header* header) {
  const histogram_state_record& h = histogram_state;
  for (int i = h.first_index; i <= h.last_index; ++i) std::fputs("\n", stderr);
  // Divided by the run's frame count (not the frames counted in the bars).
  double sum = 0;
  if (settings.total_frames > 0) {
    for (int i = h.first_index; i <= h.last_index; ++i) {
      sum += static_cast<double>(h.totals[i]) * bitrate_kbps(header, i) / settings.total_frames;
    }
  }
  std::fprintf(stderr, "\naverage: %2.0f kbs\n", sum);
  std::fflush(stderr);
}
