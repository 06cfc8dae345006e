// The final form of a granule's scalefactors and Huffman regions: the coarse scalefactor step
// when it changes nothing but saves bits, scalefactor sharing between the two MPEG-1 granules
// (scfsi, ISO/IEC 11172-3 2.4.2.7), and the cheapest region0/region1 split of the big values.
// Entries: huff_finish_scalefacs, huff_select_scfsi, huff_best_region_split. Writes
// granule_info, scalefac_set and frame_side_info.scfsi.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"

// scalefac_compress 0..15 limits used by the scfsi selection: bands 0-10, bands 11-20, and
// slen1, slen2. The limits are 2^slen except for 0, which the selection never chooses.
constexpr int kScfsiLimitRows = 4;
constexpr int kScalefacCompressValues = 16;
extern const int scfsi_limit_table[kScfsiLimitRows][kScalefacCompressValues];

// Final scalefactor step of granule gr, channel ch of a stream of s->granules granules;
// part2_3_length stays Huffman bits plus the final scalefac_bits.
void huff_finish_scalefacs(const encoder_settings* s, int gr, int ch, frame_side_info* si,
                           scalefac_set sf[kMaxGranules][kMaxChannels]);

// MPEG-1 granule 1: shares the groups of long bands equal to granule 0's (marked -1).
void huff_select_scfsi(int ch, frame_side_info* si, scalefac_set sf[kMaxGranules][kMaxChannels]);

// Normal long blocks of the given band bounds: replaces the region counts, table choices and
// part2_3_length by those of the cheapest split; among equal splits the last one found wins.
void huff_best_region_split(const sfb_bounds_record* bounds, granule_info* gi, const int ix[kGranuleLines]);
