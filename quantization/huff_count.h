// Huffman bit counting of one quantised granule: the zero tail, the count1 region and its
// table, the split of the big values into regions and the cheapest table of each region
// (ISO/IEC 11172-3 2.4.2.7, Table B.7). Entries: huff_quantize_and_count, huff_bits_long,
// huff_pick_table, huff_pick_table_short, and the memo of counts a VBR search keeps. Writes
// the Huffman fields of granule_info that the formatter codes with; allocation-free, with its
// scratch on the stack of each table choice.
#pragma once

#include <cstdint>

#include "quantization/mag34_lines.h"

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"

struct quant_state;

constexpr int kRegionSplitRows = 23;
// Proposed region0_count and region1_count of a big-value region ending in long band j.
extern const int region_split_table[kRegionSplitRows][2];

// Quantises mag34 (|xr|^(3/4), amplified) at gi->global_gain into ix, with the quantiser
// s->table_quantizer chooses, and returns the bits of the big-value and count1 regions, or
// too_big_bits when a value cannot be coded. When huff_values_codable says no, neither ix
// nor gi is touched; else ix and the Huffman fields huff_copy_count_fields copies are written.
// changed, when given, says that ix holds the quantisation at gi->global_gain of mag34 but for
// the blocks marked: only those are quantised again.
int huff_quantize_and_count(const quant_state* st, const encoder_settings* s, int ix[kGranuleLines],
                            const mag34_lines* mag34, granule_info* gi, const mag34_changes* changed = nullptr);

// false when some value of mag34 quantises at global_gain above what the tables code.
bool huff_values_codable(const mag34_lines* mag34, int global_gain);

// The quantisation alone of huff_quantize_and_count: ix as it leaves it; returns the multiple
// of eight from which every value is zero.
int huff_quantize(const encoder_settings* s, int ix[kGranuleLines], const mag34_lines* mag34, const granule_info* gi,
                  const mag34_changes* changed = nullptr);

// The counts of one VBR search at each global_gain on the magnitudes every trial starts from:
// the step search of each trial counts them at many of the gains an earlier trial counted.
// An entry holds for the search (generation) that made it.
constexpr int kGlobalGains = 256;
struct huff_count_memo_entry {
  unsigned generation = 0;
  int bits = 0;
  granule_info counted{};  // the granule as the count left it
};
struct huff_count_memo {
  unsigned generation = 0;
  huff_count_memo_entry at_gain[kGlobalGains];
};

// Forgets every count: the next search's magnitudes are others.
void huff_count_memo_begin(huff_count_memo* memo);

// Copies the fields of granule_info that huff_quantize_and_count writes for the block type
// of `to` from a granule it counted (`from`).
void huff_copy_count_fields(const granule_info* from, granule_info* to);

// Counts a long, start or stop granule of the given band bounds; big_values and count1 are
// left as line numbers.
// Lines from zero_from on are known to be zero (the zero tail is found from there down).
int huff_bits_long(const sfb_bounds_record* bounds, const int ix[kGranuleLines], granule_info* gi,
                   int zero_from = kGranuleLines);

// Chooses the table of the pairs (begin[0], begin[1]), (begin[2], begin[3]) ... before end and
// adds their bits to *bits; -1 with *bits = too_big_bits when a value exceeds 8206.
int huff_pick_table(const int* begin, const int* end, int* bits);

// A granule's big values [0, end) cut at the long band bounds, for choosing the tables of
// many regions whose bounds are band bounds or end: each band's largest value and, once asked
// for, the running sums of the pairs in a table family, so that a region's sums are one
// difference instead of a pass over its pairs.
constexpr int kHuffBandFamilies = 7;
struct huff_band_sums {
  const int* ix;
  int bands;                   // bands that begin below end
  int begin[kLongBandStarts];  // band b holds lines [begin[b], begin[b + 1]), cut at end
  int largest[kLongBandStarts - 1];
  int have;  // bit f: running[f] is filled
  // Family f's sums of the pairs of bands 0 .. b - 1 at b.
  uint64_t running[kHuffBandFamilies][kLongBandStarts];
};

// Prepares sums for ix, whose big values end at the even line end; sums keeps ix.
void huff_band_sums_init(huff_band_sums* sums, const sfb_bounds_record* bounds, const int ix[kGranuleLines], int end);

// huff_pick_table of the region from the start of band first_band to the start of band
// end_band (end where end_band is sums->bands), the same table and bits.
int huff_pick_table_bands(huff_band_sums* sums, int first_band, int end_band, int* bits);

// The same for window-interleaved short-block values: each group of six values holds three
// pairs, the first with the fourth, the second with the fifth, the third with the sixth.
int huff_pick_table_short(const int* begin, const int* end, int* bits);
