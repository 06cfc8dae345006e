// Layer III records of the frame being encoded: side information (ISO/IEC 11172-3
// 2.4.1.7), scalefactors, quantised values and MDCT lines, and the model's masking and
// perceptual-entropy records. Written by the model and the quantisation loops, serialised
// by the frame formatter.
#pragma once

#include <cstdint>

#include "layer3/layer3_constants.h"

// Two channels of up to one frame of 16-bit samples, channel after channel; the second
// channel is all zero for mono encodings.
using pcm_frame_buffer = int16_t[kMaxChannels][kMaxFrameSamples];

// Granule_info of one granule and channel.
struct granule_info {
  int part2_3_length;
  int big_values;
  int count1;
  int global_gain;          // 0..255; step = 2^((global_gain - 210) / 4)
  int scalefac_compress;    // MPEG-1 4 bits, MPEG-2 9 bits
  int window_switching_flag;
  int block_type;           // 0 normal, 1 start, 2 short, 3 stop
  int mixed_block_flag;     // always 0 in this encoder
  int table_select[3];
  int subblock_gain[3];
  int region0_count;
  int region1_count;
  int preflag;
  int scalefac_scale;
  int count1table_select;
  int scalefac_bits;        // part 2 bits; 10000 = no scalefac_compress can hold them
  int long_sfb_count;       // 21, or 0 for short blocks
  int short_sfb_start;      // 0 for short blocks, 12 (none) otherwise
  int count1_region_bits;
  const int* lsf_partition_row;  // MPEG-2: row of lsf_partition_table (4 counts)
  int slen[4];              // MPEG-2 scalefactor lengths per partition
};

struct frame_side_info {
  int main_data_begin;      // bytes; set for the next frame by the formatter
  int private_bits;
  int stuffing_bits;        // zero bits after the main data, from the reservoir
  int scfsi[kMaxChannels][kScfsiGroups];
  granule_info gr[kMaxGranules][kMaxChannels];
};

// Scalefactors of one granule and channel. In MPEG-1 granule 1, -1 in scalefac_l marks a
// value shared with granule 0 through scfsi.
struct scalefac_set {
  int scalefac_l[22];
  int scalefac_s[13][3];
};

using scalefac_frame = scalefac_set[kMaxGranules][kMaxChannels];

// Quantised spectrum with signs; short granules window-interleaved (line 3f + w).
using quant_values = int[kMaxGranules][kMaxChannels][kGranuleLines];

// MDCT lines in full-scale units (input 32768 = 1.0); short granules window-interleaved.
using mdct_spectrum = double[kMaxGranules][kMaxChannels][kGranuleLines];

// Thresholds and energies per scalefactor band, in the units of the model's transform.
struct band_masking {
  double threshold_l[kLongBands];
  double threshold_s[kShortBands][kShortWindows];
  double energy_l[kLongBands];
  double energy_s[kShortBands][kShortWindows];
};

using band_masking_frame = band_masking[kMaxGranules][kMaxChannels];

// Perceptual entropy per granule and channel.
using pe_frame = double[kMaxGranules][kMaxChannels];

// A granule or region that cannot be coded costs this many bits: more than any budget.
constexpr int too_big_bits = 100000;
