#include "quantization/huff_count.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "layer3/vector_clones.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"

// Region counts by the long band in which the big values end: a fixed proposal that keeps
// region 0 and region 1 about one third of the big values each.
const int region_split_table[kRegionSplitRows][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 3},
    {3, 4}, {3, 4}, {3, 4}, {4, 5}, {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7},
};
static_assert(sizeof region_split_table / sizeof region_split_table[0] == kRegionSplitRows, "one row per long band end");

namespace {

constexpr int kLargestDirectValue = 15;     // tables 1..15 code values up to 15 without linbits
constexpr int kFirstEscapeTable16 = 16;     // tables 16..23 share the lengths of table 16
constexpr int kFirstEscapeTable24 = 24;     // tables 24..31 share the lengths of table 24
constexpr int kMaxPairs = kGranuleLines / 2;
constexpr int kPairRowStride = 16;

// First table to try for a region whose largest value is m (1..15), and the tables that
// share its dimension and are tried after it, in that order (Table B.7).
constexpr int kFirstTableByMax[kLargestDirectValue + 1] = {0, 1, 2, 5, 7, 7, 10, 10, 13, 13, 13, 13, 13, 13, 13, 13};
static_assert(sizeof kFirstTableByMax / sizeof kFirstTableByMax[0] == kLargestDirectValue + 1, "m = 0..15");

struct sibling_tables {
  int count;
  int table[2];
};

sibling_tables siblings_of(int table) {
  switch (table) {
    case 2: return {1, {3, 0}};
    case 5: return {1, {6, 0}};
    case 7: return {2, {8, 9}};
    case 10: return {2, {11, 12}};
    case 13: return {1, {15, 0}};
    default: return {0, {0, 0}};
  }
}

// The code lengths of a family of tables that share a dimension (the first table to try for
// a region and its siblings, or the escape tables 16 and 24), packed side by side in one
// word per pair index, so that one pass over a region's pairs adds up every candidate's bits.
// Each lane holds a pair's code length plus its sign bits, which every candidate pays alike;
// the escape family's third lane counts the pair's values of 15 or more, each of which costs
// the escape table's linbits. A lane holds a region's sum without carrying into the next.
constexpr int kLaneBits = 21;
constexpr uint64_t kLaneMask = (uint64_t{1} << kLaneBits) - 1;
constexpr int kMostPairBits = 255 + 2;  // a code length and two sign bits
static_assert(kMaxPairs * kMostPairBits <= static_cast<int>(kLaneMask), "a lane holds a region's sum");
constexpr int kPairIndexes = kPairRowStride * kPairRowStride;
constexpr int kTableFamilies = kFirstEscapeTable24 + 1;  // indexed by the family's first table
constexpr int kEscapeLane = 2;
// count1 quadruples: the length in table A in the low half, the sign bits in the high half.
constexpr int kQuadruples = 16;
constexpr int kQuadSignShift = 16;

struct packed_length_tables {
  uint64_t family[kTableFamilies][kPairIndexes] = {};
  int count1_a[kQuadruples] = {};
};

int sign_bits_of(int x, int y) { return (x != 0) + (y != 0); }

void pack_family(packed_length_tables* p, const int* tables, int count, int dimension) {
  for (int lane = 0; lane < count; ++lane) {
    const uint8_t* lengths = huff_code_tables[tables[lane]].lengths;
    for (int x = 0; x < dimension; ++x) {
      for (int y = 0; y < dimension; ++y) {
        const int index = kPairRowStride * x + y;
        const uint64_t bits = lengths[index] + sign_bits_of(x, y);
        p->family[tables[0]][index] |= bits << (kLaneBits * lane);
      }
    }
  }
}

packed_length_tables build_packed_lengths() {
  packed_length_tables p;
  for (int first : {1, 2, 5, 7, 10, 13}) {
    const sibling_tables s = siblings_of(first);
    const int tables[3] = {first, s.table[0], s.table[1]};
    pack_family(&p, tables, 1 + s.count, huff_code_tables[first].size_or_linbits);
  }
  const int escape[2] = {kFirstEscapeTable16, kFirstEscapeTable24};
  pack_family(&p, escape, 2, kPairRowStride);
  for (int x = 0; x < kPairRowStride; ++x) {
    for (int y = 0; y < kPairRowStride; ++y) {
      const uint64_t escapes = (x == kLargestDirectValue) + (y == kLargestDirectValue);
      p.family[kFirstEscapeTable16][kPairRowStride * x + y] |= escapes << (kLaneBits * kEscapeLane);
    }
  }
  const uint8_t* count1_a = huff_code_tables[kCount1TableA].lengths;
  for (int q = 0; q < kQuadruples; ++q) {
    const int signs = (q & 1) + ((q >> 1) & 1) + ((q >> 2) & 1) + ((q >> 3) & 1);
    p.count1_a[q] = count1_a[q] + (signs << kQuadSignShift);
  }
  return p;
}

const packed_length_tables& packed_lengths() {
  static const packed_length_tables tables = build_packed_lengths();
  return tables;
}

int lane_of(uint64_t sums, int lane) { return static_cast<int>((sums >> (kLaneBits * lane)) & kLaneMask); }

// One past the last value that is not zero among ix[0..end), 0 when all are zero. The lines
// are looked at eight at a time from the top, where a quantised spectrum's long run of zeros
// lies, and only the block that holds the last value that is not zero line by line.
int nonzero_end(const int* ix, int end) {
  constexpr int kBlock = 8;
  int top = end;
  while (top % kBlock != 0) {
    if (ix[top - 1] != 0) return top;
    --top;
  }
  for (; top > 0; top -= kBlock) {
    int any = 0;
    for (int k = 1; k <= kBlock; ++k) any |= ix[top - k];
    if (any != 0) break;
  }
  while (top > 0 && ix[top - 1] == 0) --top;
  return top;
}

// The largest of the values [begin, end), 0 for none; they are never negative.
VELK_VECTOR_CLONES int largest_value(const int* begin, const int* end) {
  int m = 0;
  for (const int* p = begin; p < end; ++p) m = *p > m ? *p : m;
  return m;
}

// The summed packed lengths of the region's pairs in the family whose first table is
// `first`; `clamp` holds each value at 15 (the escape family's pair index).
template <bool kInterleaved, bool kClamp>
VELK_VECTOR_CLONES uint64_t family_sums(const int* begin, const int* end, int first) {
  const uint64_t* packed = packed_lengths().family[first];
  auto index = [](int x, int y) {
    if (kClamp) {
      x = x < kLargestDirectValue ? x : kLargestDirectValue;
      y = y < kLargestDirectValue ? y : kLargestDirectValue;
    }
    return kPairRowStride * x + y;
  };
  uint64_t sum = 0;
  if (kInterleaved) {
    for (const int* g = begin; g < end; g += 6) {
      sum += packed[index(g[0], g[3])];
      sum += packed[index(g[1], g[4])];
      sum += packed[index(g[2], g[5])];
    }
  } else {
    for (const int* p = begin; p < end; p += 2) sum += packed[index(p[0], p[1])];
  }
  return sum;
}

}  // namespace

namespace {

// Chooses the table of a region whose largest value is m (1..8206) from the summed packed
// lengths of its pairs in a family, which sums_of(first table, clamp) gives.
template <class FamilySums>
int choose_table(int m, FamilySums sums_of, int* bits) {
  if (m <= kLargestDirectValue) {
    int table = kFirstTableByMax[m];
    const uint64_t sums = sums_of(table, false);
    int best = lane_of(sums, 0);
    const sibling_tables s = siblings_of(table);
    for (int i = 0; i < s.count; ++i) {
      const int cost = lane_of(sums, 1 + i);
      if (cost < best) {
        best = cost;
        table = s.table[i];
      }
    }
    *bits += best;
    return table;
  }
  const int excess = m - kLargestDirectValue;
  // The first table of each escape family whose linbits reach the excess.
  int t16 = kFirstEscapeTable16;
  while (huff_code_tables[t16].escape_limit < excess) ++t16;
  int t24 = kFirstEscapeTable24;
  while (huff_code_tables[t24].escape_limit < excess) ++t24;
  const uint64_t sums = sums_of(kFirstEscapeTable16, true);
  const int escapes = lane_of(sums, kEscapeLane);
  const int cost16 = lane_of(sums, 0) + escapes * huff_code_tables[t16].size_or_linbits;
  const int cost24 = lane_of(sums, 1) + escapes * huff_code_tables[t24].size_or_linbits;
  if (cost24 < cost16) {
    *bits += cost24;
    return t24;
  }
  *bits += cost16;
  return t16;
}

// Chooses the table of a region of consecutive pairs, or of window-interleaved short-block
// values whose groups of six hold three pairs: the largest value picks the family, one pass
// over the pairs adds up the bits of all its candidates.
template <bool kInterleaved>
int pick_table(const int* begin, const int* end, int* bits) {
  if (end <= begin) return 0;
  const int m = largest_value(begin, end);
  if (m > kMaxQuantValue) {
    *bits = too_big_bits;
    return -1;
  }
  if (m == 0) return 0;
  auto sums_of = [begin, end](int first, bool clamp) {
    return clamp ? family_sums<kInterleaved, true>(begin, end, first)
                 : family_sums<kInterleaved, false>(begin, end, first);
  };
  return choose_table(m, sums_of, bits);
}

// The slot of a family in huff_band_sums, by its first table.
int family_slot(int first) {
  switch (first) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 7: return 3;
    case 10: return 4;
    case 13: return 5;
    default: return 6;  // the escape tables
  }
}
static_assert(kHuffBandFamilies == 7, "six direct families and the escape family");

}  // namespace

void huff_band_sums_init(huff_band_sums* sums, const sfb_bounds_record* bounds, const int ix[kGranuleLines],
                         int end) {
  sums->ix = ix;
  sums->bands = 0;
  sums->have = 0;
  sums->begin[0] = 0;
  const int* starts = bounds->long_starts;
  for (int b = 0; b < kLongBandStarts - 1 && starts[b] < end; ++b) {
    const int band_end = starts[b + 1] < end ? starts[b + 1] : end;
    sums->begin[b + 1] = band_end;
    sums->largest[b] = largest_value(ix + starts[b], ix + band_end);
    sums->bands = b + 1;
  }
}

int huff_pick_table_bands(huff_band_sums* sums, int first_band, int end_band, int* bits) {
  if (end_band <= first_band) return 0;
  int m = 0;
  for (int b = first_band; b < end_band; ++b) m = sums->largest[b] > m ? sums->largest[b] : m;
  if (m > kMaxQuantValue) {
    *bits = too_big_bits;
    return -1;
  }
  if (m == 0) return 0;
  // The running sums of a family over the bands, made when the family is first asked for.
  // No lane carries, so a region's sums are the difference of two running sums.
  auto sums_of = [sums, first_band, end_band](int first, bool clamp) {
    const int slot = family_slot(first);
    uint64_t* running = sums->running[slot];
    if (!(sums->have & (1 << slot))) {
      running[0] = 0;
      for (int b = 0; b < sums->bands; ++b) {
        const int* begin = sums->ix + sums->begin[b];
        const int* end = sums->ix + sums->begin[b + 1];
        // A band with a value over 15 is never in a region of a family without escapes.
        uint64_t band_sums = 0;
        if (clamp) {
          band_sums = family_sums<false, true>(begin, end, first);
        } else if (sums->largest[b] <= kLargestDirectValue) {
          band_sums = family_sums<false, false>(begin, end, first);
        }
        running[b + 1] = running[b] + band_sums;
      }
      sums->have |= 1 << slot;
    }
    return running[end_band] - running[first_band];
  };
  return choose_table(m, sums_of, bits);
}

int huff_pick_table(const int* begin, const int* end, int* bits) { return pick_table<false>(begin, end, bits); }

int huff_pick_table_short(const int* begin, const int* end, int* bits) { return pick_table<true>(begin, end, bits); }

int huff_bits_long(const sfb_bounds_record* bounds, const int ix[kGranuleLines], granule_info* gi, int zero_from) {
  // Zero tail, by pairs; it reaches at least the even line at or above zero_from.
  int rz = std::min(kGranuleLines, zero_from + (zero_from & 1));
  while (rz > 1 && ix[rz - 1] == 0 && ix[rz - 2] == 0) rz -= 2;
  gi->count1 = rz;

  // Count1 region, by quadruples of values 0 and 1, downwards from the zero tail.
  // Values are never negative: a quadruple is all 0 and 1 when their OR is.
  const int* count1_a = packed_lengths().count1_a;
  int i = rz, packed_sum = 0;
  while (i >= 4) {
    const int a = ix[i - 4], b = ix[i - 3], c = ix[i - 2], d = ix[i - 1];
    if ((a | b | c | d) > 1) break;
    packed_sum += count1_a[8 * a + 4 * b + 2 * c + d];
    i -= 4;
  }
  const int bits_a = packed_sum & ((1 << kQuadSignShift) - 1);
  const int signs = packed_sum >> kQuadSignShift;
  // Table B costs 4 bits per quadruple; it wins ties.
  const int bits_b = rz - i;
  int total;
  if (bits_a < bits_b) {
    gi->count1table_select = 0;
    total = signs + bits_a;
  } else {
    gi->count1table_select = 1;
    total = signs + bits_b;
  }
  gi->count1_region_bits = total;
  gi->big_values = i;
  if (i == 0) return total;

  const int* starts = bounds->long_starts;
  if (gi->block_type == 0) {
    int j = 1;
    while (starts[j] < i) ++j;
    int r0 = region_split_table[j][0];
    int r1 = region_split_table[j][1];
    while (r0 > 0 && starts[r0 + 1] > i) --r0;
    while (r1 > 0 && starts[r0 + r1 + 2] > i) --r1;
    const int a1 = starts[r0 + 1] < i ? starts[r0 + 1] : i;
    const int a2 = starts[r0 + r1 + 2] < i ? starts[r0 + r1 + 2] : i;
    gi->region0_count = r0;
    gi->region1_count = r1;
    gi->table_select[2] = huff_pick_table(ix + a2, ix + i, &total);
    gi->table_select[0] = huff_pick_table(ix, ix + a1, &total);
    gi->table_select[1] = huff_pick_table(ix + a1, ix + a2, &total);
  } else {
    // Start and stop blocks: region 1 begins at long band 8, there is no region 2.
    gi->region0_count = 7;
    gi->region1_count = 13;
    const int a1 = starts[8] < i ? starts[8] : i;
    gi->table_select[0] = huff_pick_table(ix, ix + a1, &total);
    gi->table_select[1] = huff_pick_table(ix + a1, ix + i, &total);
  }
  return total;
}

bool huff_values_codable(const mag34_lines* mag34, int global_gain) {
  const double limit = kMaxQuantValue / quant_tables().inverse_step_table[global_gain];
  // Some line exceeds the limit exactly when the largest does.
  return !(mag34->max > limit);
}

int huff_quantize(const encoder_settings* s, int ix[kGranuleLines], const mag34_lines* mag34, const granule_info* gi,
                  const mag34_changes* changed) {
  return s->table_quantizer == 1 ? quant_quantize_offset(mag34, ix, gi, changed)
                                 : quant_quantize_fixed(mag34, ix, gi, changed);
}

void huff_count_memo_begin(huff_count_memo* memo) {
  if (++memo->generation == 0) {
    // After the counter wrapped, an old entry could pass for a new one.
    for (huff_count_memo_entry& e : memo->at_gain) e.generation = 0;
    memo->generation = 1;
  }
}

void huff_copy_count_fields(const granule_info* from, granule_info* to) {
  // WATCHOUT: exactly the fields huff_quantize_and_count and huff_bits_long write, no more:
  // a field a count leaves alone keeps what the granule held before it.
  if (to->block_type == kBlockShort) {
    to->table_select[0] = from->table_select[0];
    to->table_select[1] = from->table_select[1];
    return;
  }
  to->big_values = from->big_values;
  to->count1 = from->count1;
  to->count1table_select = from->count1table_select;
  to->count1_region_bits = from->count1_region_bits;
  // Without big values the regions and their tables are left as they were.
  if (from->big_values == 0) return;
  to->region0_count = from->region0_count;
  to->region1_count = from->region1_count;
  to->table_select[0] = from->table_select[0];
  to->table_select[1] = from->table_select[1];
  if (to->block_type == 0) to->table_select[2] = from->table_select[2];
}

int huff_quantize_and_count(const quant_state* st, const encoder_settings* s, int ix[kGranuleLines],
                            const mag34_lines* mag34, granule_info* gi, const mag34_changes* changed) {
  assert(gi->global_gain >= 0 && gi->global_gain <= kMaxGlobalGain);
  if (!huff_values_codable(mag34, gi->global_gain)) return too_big_bits;
  const int zero_from = huff_quantize(s, ix, mag34, gi, changed);

  if (gi->block_type == kBlockShort) {
    // The whole granule is big values; the first three short bands of each window (36
    // values) take table_select[0].
    int bits = 0;
    gi->table_select[0] = huff_pick_table_short(ix, ix + 36, &bits);
    gi->table_select[1] = huff_pick_table_short(ix + 36, ix + kGranuleLines, &bits);
    return bits;
  }
  const int bits = huff_bits_long(&st->sfb_bounds, ix, gi, nonzero_end(ix, zero_from));
  gi->count1 = (gi->count1 - gi->big_values) / 4;
  gi->big_values /= 2;
  return bits;
}
