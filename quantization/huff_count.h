// Huffman bit counting of one quantised granule: the zero tail, the count1 region and its
// table, the split of the big values into regions and the cheapest table of each region
// (ISO/IEC 11172-3 2.4.2.7, Table B.7). Entries: huff_quantize_and_count, huff_bits_long,
// huff_pick_table, huff_pick_table_short. Writes the Huffman fields of granule_info that the
// formatter codes with; allocation-free, with its scratch on the stack of each table choice.
#pragma once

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
// too_big_bits when a value cannot be coded.
int huff_quantize_and_count(const quant_state* st, const encoder_settings* s, int ix[kGranuleLines],
                            const mag34_lines* mag34, granule_info* gi);

// Counts a long, start or stop granule of the given band bounds; big_values and count1 are
// left as line numbers.
// Lines from zero_from on are known to be zero (the zero tail is found from there down).
int huff_bits_long(const sfb_bounds_record* bounds, const int ix[kGranuleLines], granule_info* gi,
                   int zero_from = kGranuleLines);

// Chooses the table of the pairs (begin[0], begin[1]), (begin[2], begin[3]) ... before end and
// adds their bits to *bits; -1 with *bits = too_big_bits when a value exceeds 8206.
int huff_pick_table(const int* begin, const int* end, int* bits);

// The same for window-interleaved short-block values: each group of six values holds three
// pairs, the first with the fourth, the second with the fifth, the third with the sixth.
int huff_pick_table_short(const int* begin, const int* end, int* bits);
