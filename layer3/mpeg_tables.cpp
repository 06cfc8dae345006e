/*
 * Computes frame sizes and the per-granule main-data budget from a frame header, maps output
 * sample rates and bitrates to header indexes, and copies one rate's scalefactor-band starts. The
 * header's version_id, samplerate_index and bitrate_index index the tables directly, so they must
 * be valid before the calls that read them.
 */
#include "layer3/mpeg_tables.h"

#include <cstring>

#include "layer3/encoder_settings.h"

namespace {

// Header and side-information bits by [version_id][channels - 1] (11172-3 2.4.1.7,
// 13818-3 2.4.1.7); the CRC word adds 16.
constexpr int kSideInfoBits[2][2] = {{104, 168}, {168, 288}};

}  // namespace

void compute_frame_bits(const encoder_settings* s, const frame_header* header, int* bits_per_frame,
                        int* mean_bits_per_granule) {
  const double khz = samplerate_khz_table[header->version_id][header->samplerate_index];
  const int kbps = kbps_table[header->version_id][header->layer - 1][header->bitrate_index];
  // Truncation of this product equals the exact floor for every legal Layer III combination.
  const int bytes = static_cast<int>((s->granules * 576 / khz) * (kbps / 8.0));
  *bits_per_frame = 8 * (bytes + header->padding_bit);
  // Example: MPEG-1 at 44.1 kHz, 128 kbps, 2 granules, stereo and no padding gives 417 bytes (3336
  // bits), and (3336 - 288) / 2 = 1524 bits per granule.
  int side_bits = kSideInfoBits[header->version_id][s->out_channels == 1 ? 0 : 1];
  if (header->error_protection) side_bits += 16;
  *mean_bits_per_granule = (*bits_per_frame - side_bits) / s->granules;
}

// Version 1 holds the MPEG-1 rates and version 0 the half rates. The index order matches
// samplerate_khz_table.
int SmpFrqIndex(long rate_hz, int* version) {
  *version = 0;
  switch (rate_hz) {
    case 44100: *version = 1; return 0;
    case 48000: *version = 1; return 1;
    case 32000: *version = 1; return 2;
    case 22050: *version = 0; return 0;
    case 24000: *version = 0; return 1;
    case 16000: *version = 0; return 2;
    default:
      return -1;
  }
}

int lookup_bitrate_index(int layer, int kbps, int version) {
  // Because the search returns the first match, a duplicate rate resolves to its lowest index.
  for (int i = 0; i < kBitrateIndexes; ++i) {
    if (kbps_table[version][layer - 1][i] == kbps) return i;
  }
  return -1;
}

void sfb_bounds_for_rate(const frame_header* header, sfb_bounds_record* bounds) {
  // For example, MPEG-1 at 48 kHz reads row 1 * 3 + 1 = 4, so samplerate_index must be below 3.
  const int* row = sfb_boundary_table[header->version_id * 3 + header->samplerate_index];
  std::memcpy(bounds->long_starts, row, sizeof bounds->long_starts);
  // The short starts follow the 23 long starts in the same row.
  std::memcpy(bounds->short_starts, row + kLongBandStarts, sizeof bounds->short_starts);
}
