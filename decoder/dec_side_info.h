// Layer III side information and scalefactors: the MPEG-1 (two granules, scfsi) and
// MPEG-2/2.5 (one granule, slen codes from scalefac_compress) readers of the side
// information record and of each granule's scalefactors (ISO/IEC 11172-3 2.4.1.7,
// 2.4.2.7; 13818-3 2.4.1.7, 2.4.3.2).
#pragma once

#include "layer3/layer3_constants.h"

struct dec_bit_reader;
struct dec_state;

// big_values beyond this would run past the granule's 576 lines.
constexpr int kMaxBigValues = kGranuleLines / 2;

struct dec_granule_info {
  int scfsi;                       // -1 for granule 0: read every scalefactor
  int part2_3_length;
  int big_values;
  int global_gain;
  int scalefac_compress;
  int window_switching;
  int block_type;
  int mixed_block_flag;
  int table_select[3];
  int subblock_gain[3];
  int last_band_short[3];
  int last_band_long;
  int active_subbands;
  int region1_start;               // line pairs
  int region2_start;
  int preflag;
  int scalefac_scale;
  int count1table_select;
  int gain_base;                   // index into dec_gain_pow2 for the long bands
  int window_gain[3];              // per short window
  // MPEG-2 scalefactor partitions as read: list index after each and its slen. Intensity
  // stereo needs them: a band's largest position marks it as not intensity coded.
  int partition_end[4];
  int partition_slen[4];
};

struct dec_side_info {
  int main_data_begin;
  int private_bits;
  dec_granule_info ch[2][2];       // [channel][granule]
};

// Bytes of side information: MPEG-1 17 (one channel) or 32, MPEG-2 and 2.5 9 or 17.
int dec_side_info_bytes(int lsf, int channels);
// Read the frame's side information into state->side_info. Both return false after
// reporting "Blocktype == 0 and window-switching == 1 not allowed.", with the bit position
// behind the side information: the frame's granules cannot be decoded, its main data can
// still serve later frames' reservoir.
[[nodiscard]] bool dec_read_side_info_mpeg1(dec_state* state, int channels, int ms_stereo, int rate_index);
[[nodiscard]] bool dec_read_side_info_mpeg2(dec_state* state, int channels, int ms_stereo, int rate_index);
// Read one granule's scalefactors of one channel into the 39-entry list; return the bits read.
int dec_read_scalefactors_mpeg1(dec_bit_reader* br, int scalefactors[39], dec_granule_info* gi);
int dec_read_scalefactors_mpeg2(dec_bit_reader* br, int scalefactors[39], dec_granule_info* gi, int intensity_right);
