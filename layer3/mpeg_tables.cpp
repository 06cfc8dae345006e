#include "layer3/mpeg_tables.h"

#include "layer3/encoder_settings.h"

sfb_bounds_record sfb_bounds;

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
  int side_bits = kSideInfoBits[header->version_id][s->out_channels == 1 ? 0 : 1];
  if (header->error_protection) side_bits += 16;
  *mean_bits_per_granule = (*bits_per_frame - side_bits) / s->granules;
}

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
      std::fprintf(stderr, "SmpFrqIndex: %ldHz is not a legal sample rate\n", rate_hz);
      return -1;
  }
}

int lookup_bitrate_index(int layer, int kbps, int version, int output_rate_hz) {
  for (int i = 0; i < kBitrateIndexes; ++i) {
    if (kbps_table[version][layer - 1][i] == kbps) return i;
  }
  std::fprintf(stderr, "Bitrate %dkbs not legal for %iHz output sampling.\n", kbps, output_rate_hz);
  return -1;
}

void print_bitrate_list(FILE* out) {
  std::fprintf(out, "\n");
  std::fprintf(out, "MPEG1 samplerates(kHz): 32 44.1 48 \n");
  std::fprintf(out, "bitrates(kbs): ");
  for (int i = 1; i < kBitrateIndexes; ++i) std::fprintf(out, "%i ", kbps_table[1][2][i]);
  std::fprintf(out, "\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "MPEG2 samplerates(kHz): 16 22.05 24 \n");
  std::fprintf(out, "bitrates(kbs): ");
  for (int i = 1; i < kBitrateIndexes; ++i) std::fprintf(out, "%i ", kbps_table[0][2][i]);
  std::fprintf(out, "\n");
}
