/*
 * Builds the records a quantisation test runs on and counts a granule's Huffman bits without the
 * encoder's own counters. The stream constructor fills the frame header and encoder settings from
 * a rate, channel count and quality. restart then passes settings, header and side information to
 * quant_init, so a test that edits settings afterwards must call restart again. pair_bits prices
 * one pair from the code tables, and table_cost and formatter_huffman_bits sum it over the layout
 * a granule_info describes. music_spectrum makes a seeded random spectrum.
 */
#include "tests/quantization/quant_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quantization/quant_setup.h"

namespace quant_test {

// SmpFrqIndex leaves the MPEG version in version, and the granule count, frame size and bitrate
// index below follow from it: version 1 gives 2 granules of 576 lines, any other gives 1.
stream::stream(int rate_hz, int channels, int quality) {
  int version = 1;
  const int sr_index = SmpFrqIndex(rate_hz, &version);
  header.version_id = version;
  header.layer = 3;
  header.samplerate_index = sr_index;
  header.mode = channels == 1 ? MODE_MONO : MODE_JOINT_STEREO;
  header.bitrate_index = version == 1 ? 9 : 8;  // 128 kbps, 64 kbps
  header.original = 1;

  settings.sample_count = kUnknownSampleCount;
  settings.in_channels = channels;
  settings.input_rate_hz = rate_hz;
  settings.output_rate_hz = rate_hz;
  settings.mode = channels == 1 ? MODE_MONO : MODE_JOINT_STEREO;
  settings.original = 1;
  settings.padding_mode = 2;
  settings.vbr_quality = 4;
  settings.vbr_min_index = 1;
  settings.vbr_max_index = 13;
  settings.rate_ratio = 1.0f;
  settings.granules = version == 1 ? 2 : 1;
  settings.frame_size = 576 * settings.granules;
  settings.out_channels = channels;
  settings.quality = quality;
  // Lower quality numbers switch on more. At 4 or below the table quantiser, mid/side thresholds
  // and region search are on. At 8 or below noise measurement and the psychoacoustic model are on.
  // At 9 all of them are off.
  settings.table_quantizer = quality <= 4;
  settings.measure_noise = quality <= 8;
  settings.use_compare = 0;
  settings.use_psy_model = quality <= 8;
  settings.ms_thresholds = quality <= 4;
  settings.region_search = quality <= 4;
  restart();
}

// quant_init reads settings and header, so this runs as the constructor's last step, after every
// field is set.
void stream::restart() { quant_init(&quant, &settings, &header, &side_info); }

namespace {

// Returns the pair's code length with its sign bits, or -1 when the table cannot code it. Table 0
// codes only (0, 0), at no cost. Below 16, size_or_linbits is the table's side length. From 16 on
// it is the linbits count: a magnitude of 15 or more takes entry 15 plus linbits bits. Example: ax
// 20, ay 3, linbits 4 cost lengths[243] + 2 + 4.
int pair_bits(int table, int x, int y) {
  const int ax = std::abs(x), ay = std::abs(y);
  if (table == 0) return (ax == 0 && ay == 0) ? 0 : -1;
  const huff_table_entry& t = huff_code_tables[table];
  const int signs = (ax != 0) + (ay != 0);
  if (table < 16) {
    if (ax >= t.size_or_linbits || ay >= t.size_or_linbits) return -1;
    return t.lengths[16 * ax + ay] + signs;
  }
  const int linbits = t.size_or_linbits;
  if (ax - 15 > t.escape_limit || ay - 15 > t.escape_limit) return -1;
  const int cx = ax < 15 ? ax : 15, cy = ay < 15 ? ay : 15;
  return t.lengths[16 * cx + cy] + signs + (ax >= 15 ? linbits : 0) + (ay >= 15 ? linbits : 0);
}

}  // namespace

// Interleaved groups of six values pair g[k] with g[k+3], so values 0 to 5 form pairs (0,3), (1,4)
// and (2,5). Otherwise neighbours are paired. Any uncodable pair makes the whole result -1.
int table_cost(const int* begin, const int* end, int table, bool interleaved) {
  int bits = 0;
  if (interleaved) {
    for (const int* g = begin; g < end; g += 6) {
      for (int k = 0; k < 3; ++k) {
        const int b = pair_bits(table, g[k], g[k + 3]);
        if (b < 0) return -1;
        bits += b;
      }
    }
    return bits;
  }
  for (const int* p = begin; p < end; p += 2) {
    const int b = pair_bits(table, p[0], p[1]);
    if (b < 0) return -1;
    bits += b;
  }
  return bits;
}

int formatter_huffman_bits(const sfb_bounds_record& bounds, const int ix[kGranuleLines], const granule_info& gi) {
  int bits = 0;
  const int count = 2 * gi.big_values;
  if (gi.window_switching_flag && gi.block_type == 2) {
    for (int b = 0; b < 13; ++b) {
      const int start = bounds.short_starts[b], end = bounds.short_starts[b + 1];
      const int table = start < 12 ? gi.table_select[0] : gi.table_select[1];
      for (int w = 0; w < 3; ++w) {
        for (int k = start; k < end; k += 2) {
          const int b2 = pair_bits(table, ix[3 * k + w], ix[3 * (k + 1) + w]);
          if (b2 < 0) return -1;
          bits += b2;
        }
      }
    }
  } else {
    int r1 = bounds.long_starts[gi.region0_count + 1];
    int r2 = gi.region0_count + gi.region1_count + 2 <= 22 ? bounds.long_starts[gi.region0_count + gi.region1_count + 2] : 576;
    // Window switching without short blocks fixes the split at band 8 and ignores both region
    // counts.
    if (gi.window_switching_flag) {
      r1 = bounds.long_starts[8];
      r2 = 576;
    }
    for (int i = 0; i < count; i += 2) {
      const int table = i < r1 ? gi.table_select[0] : (i < r2 ? gi.table_select[1] : gi.table_select[2]);
      const int b2 = pair_bits(table, ix[i], ix[i + 1]);
      if (b2 < 0) return -1;
      bits += b2;
    }
  }
  // Each quadruple of magnitudes 0 or 1 forms a 4-bit index, first value highest, so 1,0,1,1 gives
  // 11. It costs that length plus one bit per nonzero value.
  const huff_table_entry& quad = huff_code_tables[32 + gi.count1table_select];
  for (int i = count; i < count + 4 * gi.count1; i += 4) {
    int index = 0, signs = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = std::abs(ix[i + k]);
      if (v > 1) return -1;
      index = 2 * index + v;
      signs += v;
    }
    bits += quad.lengths[index] + signs;
  }
  // Everything past the count1 region must be zero.
  for (int i = count + 4 * gi.count1; i < kGranuleLines; ++i) {
    if (ix[i] != 0) return -1;
  }
  return bits;
}

std::vector<double> music_spectrum(uint32_t seed, double level) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> xr(kGranuleLines);
  for (int i = 0; i < kGranuleLines; ++i) {
    const double envelope = level * std::exp(-i / 90.0) * (0.2 + u(rng));
    xr[i] = u(rng) < 0.5 ? -envelope : envelope;
  }
  return xr;
}

}  // namespace quant_test
