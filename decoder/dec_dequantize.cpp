#include "decoder/dec_dequantize.h"

#include <algorithm>
#include <cstring>

#include "decoder/dec_header.h"
#include "decoder/dec_tables.h"

namespace {

constexpr int kMaxBandSlots = 4;  // short windows 0..2, the long part at kDecLongWindow

// Walks the band map while values are written: one map entry per scalefactor band and
// window, with the gain factor of that band.
struct band_walker {
  const dec_band_map_entry* map;
  int entries;
  int next_entry;
  int pairs_left;
  int pos;
  int step;
  int window;
  int band;
  double gain;
  bool exhausted;
  const int* scalefactors;
  const int* pretab;
  const double* gain_pow2;
  const dec_granule_info* gi;
  int shift;
  int max_band[kMaxBandSlots];

  // Takes the next entry when the current one is used up; false once all 576 lines are done.
  bool count_pair() {
    if (pairs_left == 0) {
      if (next_entry >= entries) {
        exhausted = true;
        return false;
      }
      const dec_band_map_entry& e = map[next_entry];
      const int sf = scalefactors[next_entry];
      ++next_entry;
      pairs_left = e.pairs;
      pos = e.first_index;
      window = e.window;
      band = e.band;
      int s;
      int g;
      if (window == kDecLongWindow) {
        s = sf + pretab[std::min(band, kLongBandCount - 1)];
        g = gi->gain_base;
        step = 1;
      } else {
        s = sf;
        g = gi->window_gain[window];
        step = 3;
      }
      const int index = std::clamp(g + (s << shift), 0, kDecGainEntries - 1);
      gain = gain_pow2[index];
    }
    --pairs_left;
    return true;
  }

  void put(double* spectrum, double value, bool nonzero) {
    if (pos >= 0 && pos < kGranuleLines) spectrum[pos] = value;
    if (nonzero) max_band[window] = band;
    pos += step;
  }
};

int walk_tree(dec_bit_reader* br, const int16_t* tree, int* bits_left) {
  int i = 0;
  while (tree[i] < 0) {
    --*bits_left;
    i += dec_get_bit(br) ? 1 - tree[i] : 1;
  }
  return tree[i];
}

// Count1 walk that stops when the granule's bits run out; -1 then.
int walk_tree_bounded(dec_bit_reader* br, const int16_t* tree, int* bits_left) {
  int i = 0;
  while (tree[i] < 0) {
    if (*bits_left <= 0) return -1;
    --*bits_left;
    i += dec_get_bit(br) ? 1 - tree[i] : 1;
  }
  return tree[i];
}

}  // namespace

int dec_dequantize(dec_bit_reader* br, double spectrum[576], const int scalefactors[39], dec_granule_info* gi,
                   int rate_index, int part2_bits) {
  const dec_computed_tables& t = dec_tables();
  std::memset(spectrum, 0, sizeof(double) * kGranuleLines);
  int bits_left = gi->part2_3_length - part2_bits;

  const int bv = gi->big_values;
  const int r1 = gi->region1_start;
  const int r2 = gi->region2_start;
  int region_pairs[3] = {0, 0, 0};
  if (bv <= r1) {
    region_pairs[0] = bv;
  } else {
    region_pairs[0] = r1;
    if (bv <= r2) {
      region_pairs[1] = bv - r1;
    } else {
      region_pairs[1] = r2 - r1;
      region_pairs[2] = bv - r2;
    }
  }
  int quads_left = (kMaxBigValues - bv) / 2;

  const bool short_block = gi->block_type == 2;
  const bool mixed = short_block && gi->mixed_block_flag;
  band_walker bw{};
  if (!short_block) {
    bw.map = t.band_map_long[rate_index];
    bw.entries = kDecMapLong;
  } else if (mixed) {
    bw.map = t.band_map_mixed[rate_index];
    bw.entries = t.band_map_mixed_entries[rate_index];
  } else {
    bw.map = t.band_map_short[rate_index];
    bw.entries = kDecMapShort;
  }
  bw.scalefactors = scalefactors;
  bw.pretab = (!short_block && gi->preflag) ? dec_pretab : dec_pretab_zero;
  bw.gain_pow2 = t.gain_pow2;
  bw.gi = gi;
  bw.shift = 1 + gi->scalefac_scale;
  for (int w = 0; w < 3; ++w) bw.max_band[w] = mixed ? 2 : -1;
  bw.max_band[kDecLongWindow] = -1;

  const int regions = short_block ? 2 : 3;
  for (int region = 0; region < regions && !bw.exhausted; ++region) {
    const dec_huff_table& table = dec_pair_tables[gi->table_select[region] & (kDecPairTables - 1)];
    for (int p = 0; p < region_pairs[region]; ++p) {
      if (!bw.count_pair()) break;
      const int leaf = walk_tree(br, table.tree, &bits_left);
      const int values[2] = {leaf >> 4, leaf & 15};
      for (int v : values) {
        if (v == 0) {
          bw.put(spectrum, 0.0, false);
          continue;
        }
        if (v == 15) {
          bits_left -= 1 + static_cast<int>(table.linbits);
          v += dec_get_bits(br, static_cast<int>(table.linbits));
        } else {
          bits_left -= 1;
        }
        const double magnitude = t.pow43[v] * bw.gain;
        bw.put(spectrum, dec_get_bit(br) ? -magnitude : magnitude, true);
      }
    }
  }

  const int16_t* quad_tree = dec_count1_tables[gi->count1table_select & 1].tree;
  while (quads_left > 0 && bits_left > 0 && !bw.exhausted) {
    --quads_left;
    const int leaf = walk_tree_bounded(br, quad_tree, &bits_left);
    if (leaf < 0) break;
    bool stop = false;
    for (int k = 3; k >= 0 && !stop; --k) {
      if ((k == 3 || k == 1) && !bw.count_pair()) break;
      if ((leaf >> k) & 1) {
        if (bits_left <= 0) {
          stop = true;
          break;
        }
        --bits_left;
        bw.put(spectrum, dec_get_bit(br) ? -bw.gain : bw.gain, true);
      } else {
        bw.put(spectrum, 0.0, false);
      }
    }
    if (stop) break;
  }

  for (int w = 0; w < 3; ++w) gi->last_band_short[w] = bw.max_band[w] + 1;
  gi->last_band_long = bw.max_band[kDecLongWindow] + 1;
  if (!short_block) {
    gi->active_subbands = t.long_limit[rate_index][gi->last_band_long];
  } else {
    const int m = std::max({gi->last_band_short[0], gi->last_band_short[1], gi->last_band_short[2]});
    gi->active_subbands = m > 0 ? t.short_limit[rate_index][m] : t.long_limit[rate_index][gi->last_band_long];
  }

  if (bits_left < 0) return -bits_left;
  dec_skip_bits(br, bits_left);  // stuffing up to the next granule
  return 0;
}

void dec_mid_side(double spectrum[2][576]) {
  for (int i = 0; i < kGranuleLines; ++i) {
    const double mid = spectrum[0][i];
    const double side = spectrum[1][i];
    spectrum[0][i] = mid + side;
    spectrum[1][i] = mid - side;
  }
}

namespace {

// The MPEG-1 position that means "not intensity coded".
constexpr int kIllegalIsPositionMpeg1 = 7;

struct is_ratios {
  const double* left;
  const double* right;
  int entries;
  const dec_granule_info* gi;
  int lsf;
};

// The position that leaves a band alone: 7 in MPEG-1; in MPEG-2 the largest value of the
// band's scalefactor partition, 2^slen - 1 (so 0 in a partition of slen 0).
int illegal_position(const is_ratios& r, int list_index) {
  if (!r.lsf) return kIllegalIsPositionMpeg1;
  for (int i = 0; i < 4; ++i) {
    if (list_index < r.gi->partition_end[i]) return (1 << r.gi->partition_slen[i]) - 1;
  }
  return 0;  // past the last partition no scalefactor was sent
}

// Both channels of the band become the first channel's values times the ratios of `position`.
void apply_position(double spectrum[2][576], const is_ratios& r, int position, int first, int count, int step) {
  const int k = std::clamp(position, 0, r.entries - 1);
  for (int j = 0, i = first; j < count && i < kGranuleLines; ++j, i += step) {
    const double v = spectrum[0][i];
    spectrum[0][i] = v * r.left[k];
    spectrum[1][i] = v * r.right[k];
  }
}

// Processes the band whose position is the second channel's scalefactor at `list_index`.
void intensity_band(double spectrum[2][576], const int* sf, const is_ratios& r, int list_index, int first,
                    int count, int step) {
  const int position = sf[list_index];
  if (position == illegal_position(r, list_index)) return;
  apply_position(spectrum, r, position, first, count, step);
}

// The top band (long 21, short 12) has no scalefactor, so no position is sent for it: it
// takes the position of the band below (`below_index`), "not intensity coded" included.
// In MPEG-2 and 2.5 an intensity region that starts at the top band itself
// (`bound_at_top`) leaves the band below a stereo band, whose scalefactor is a gain and no
// position: the top band then takes position 0, both channels equal to the first
// channel's values. MPEG-1 takes the band below's scalefactor either way.
void intensity_top_band(double spectrum[2][576], const int* sf, const is_ratios& r, int below_index,
                        bool bound_at_top, int first, int count, int step) {
  if (r.lsf && bound_at_top) {
    apply_position(spectrum, r, 0, first, count, step);
    return;
  }
  intensity_band(spectrum, sf, r, below_index, first, count, step);
}

void intensity_long_bands(double spectrum[2][576], const int* sf, const is_ratios& r, const dec_band_info_row& bi,
                          int from_band, int to_band) {
  for (int b = from_band; b <= to_band; ++b) intensity_band(spectrum, sf, r, b, bi.long_start[b], bi.long_width[b], 1);
}

}  // namespace

void dec_intensity_stereo(double spectrum[2][576], const int scalefactors[39], const dec_granule_info* gi,
                          int rate_index, int ms_stereo, int lsf) {
  const dec_computed_tables& t = dec_tables();
  is_ratios r{};
  if (!lsf) {
    r = {ms_stereo ? t.is_tan_left_ms : t.is_tan_left, ms_stereo ? t.is_tan_right_ms : t.is_tan_right,
         kDecIsTanEntries, gi, lsf};
  } else {
    const int scale = gi->scalefac_compress & 1;
    r = {ms_stereo ? t.is_pow_left_ms[scale] : t.is_pow_left[scale],
         ms_stereo ? t.is_pow_right_ms[scale] : t.is_pow_right[scale], kDecIsPowEntries, gi, lsf};
  }
  const dec_band_info_row& bi = dec_band_info[rate_index];

  if (gi->block_type != 2) {
    const int from = gi->last_band_long;
    intensity_long_bands(spectrum, scalefactors, r, bi, from, 20);
    if (from <= 21) {
      intensity_top_band(spectrum, scalefactors, r, 20, from == 21, bi.long_start[21], bi.long_width[21], 1);
    }
    return;
  }

  const bool mixed = gi->mixed_block_flag != 0;
  const int long_bands = mixed ? dec_mixed_long_bands(rate_index) : 0;
  // List index of short band b, window w: 3 b + w, less the short bands 0..2 a mixed
  // block's long part replaces.
  const int offset = mixed ? 9 - long_bands : 0;
  for (int w = 0; w < 3; ++w) {
    const int from = gi->last_band_short[w];
    for (int b = from; b <= 11; ++b) {
      intensity_band(spectrum, scalefactors, r, 3 * b + w - offset, bi.short_start[b] + w, bi.short_width[b], 3);
    }
    if (from <= 12) {
      intensity_top_band(spectrum, scalefactors, r, 33 + w - offset, from == 12, bi.short_start[12] + w,
                         bi.short_width[12], 3);
    }
  }
  if (mixed && std::max({gi->last_band_short[0], gi->last_band_short[1], gi->last_band_short[2]}) <= 3) {
    intensity_long_bands(spectrum, scalefactors, r, bi, gi->last_band_long, long_bands - 1);
  }
}
