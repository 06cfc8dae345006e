// The decoder's tables: constants generated from the standard's data (Huffman decoding
// trees, band boundaries of the nine rates, antialias coefficients, scalefactor lengths,
// preemphasis) and those dec_build_layer3_tables computes (gain and 4/3 powers, IMDCT
// windows, intensity ratios, band maps, subband limits, MPEG-2 scalefactor-length codes).
// ISO/IEC 11172-3 Annex B, 2.4.3.4; 13818-3 2.4.3.
#pragma once

#include <cstdint>

#include "layer3/layer3_constants.h"

constexpr int kDecRates = 9;             // rate_index 0..8: MPEG-1, MPEG-2, MPEG-2.5
constexpr int kDecAliasLines = 8;        // butterflies per subband boundary
constexpr int kDecPairTables = 32;
constexpr int kDecHuffTreeEntries = 2804;
constexpr int kDecScalefactors = 39;     // one channel's scalefactor list

// A Huffman decoding tree in pre-order (leaf >= 0; branch -n: bit-0 subtree of n entries
// follows, then the bit-1 subtree) and the escape width of its pair table.
struct dec_huff_table {
  unsigned linbits;
  const int16_t* tree;
};
extern const int16_t dec_huff_trees[kDecHuffTreeEntries];
extern const dec_huff_table dec_pair_tables[kDecPairTables];
extern const dec_huff_table dec_count1_tables[2];

// Band boundaries of one rate: long starts (and 576), long widths, short starts counted in
// 576-line positions (3 x the per-window line, and 576), short widths per window.
struct dec_band_info_row {
  int16_t long_start[kLongBandCount + 1];
  int16_t long_width[kLongBandCount];
  int16_t short_start[kShortBandCount + 1];
  int16_t short_width[kShortBandCount];
};
extern const dec_band_info_row dec_band_info[kDecRates];

extern const double dec_aa_coef[kDecAliasLines];
extern const uint8_t dec_slen[2][16];
extern const uint8_t dec_sfb_count[3][6][4];
extern const int dec_pretab[kLongBandCount];
extern const int dec_pretab_zero[kLongBandCount];

// Gain powers 2^(-(j - 46) / 4). The largest index the syntax can produce is
// 258 (gain base with mid/side) + 56 (subblock gain 7) + 124 (a 5-bit intensity-channel
// scalefactor 31 shifted by 2); lookups are clamped to the table all the same.
constexpr int kDecGainEntries = 258 + 8 * 7 + (31 << 2) + 1;
// j^(4/3) for every value a pair can carry: 15 plus the largest 13-bit escape.
constexpr int kDecPow43Entries = 15 + 8191 + 1;

// Intensity ratios: MPEG-1 by position (0..15), MPEG-2 by intensity scale and position.
// MPEG-2 positions reach 31 on the intensity channel's 5-bit scalefactors; the formula is
// carried on up to there.
constexpr int kDecIsTanEntries = 16;
constexpr int kDecIsPowEntries = 32;

// One entry of a band map: line pairs, first spectrum index, window (0..2 short, 3 long)
// and band. The dequantiser walks a map entry by entry, one scalefactor per entry.
struct dec_band_map_entry {
  int pairs;
  int first_index;
  int window;
  int band;
};
constexpr int kDecLongWindow = 3;
constexpr int kDecMapLong = kLongBandCount;
constexpr int kDecMapShort = 3 * kShortBandCount;
// Mixed blocks: MPEG-1 has 8 long bands below short band 3, MPEG-2 and MPEG-2.5 have 6
// (the six long scalefactors of their mixed partitions); both end where short band 3 starts.
constexpr int kDecMapMixedMax = 8 + 3 * (kShortBandCount - 3);
// Long bands of a mixed block by rate_index (8 MPEG-1, 6 MPEG-2 and MPEG-2.5).
int dec_mixed_long_bands(int rate_index);

// The tables computed from formulas, the same for every stream.
struct dec_computed_tables {
  double gain_pow2[kDecGainEntries];
  double pow43[kDecPow43Entries];
  double aa_cs[kDecAliasLines];  // 1 / sqrt(1 + c^2) and c / sqrt(1 + c^2) of dec_aa_coef
  double aa_ca[kDecAliasLines];
  // IMDCT windows by block type, each multiplied by 0.5 / cos(pi (2i + 19) / 72) (36-entry
  // windows) or 0.5 / cos(pi (2i + 7) / 24) (the 12-entry short window); the odd-subband
  // copies have every odd entry negated (the standard's frequency inversion).
  double imdct_win[4][36];
  double imdct_win_odd[4][36];
  // The factors the transforms take back out of the windows, and the DCT-IV kernels of the
  // 36- and 12-point transforms: cos(pi (2m + 1)(2k + 1) / 72) and cos(pi (2m + 1)(2k + 1) / 24).
  double imdct_unscale36[36];
  double imdct_unscale12[12];
  double imdct_kernel36[18][18];
  double imdct_kernel12[6][6];
  double is_tan_left[kDecIsTanEntries];
  double is_tan_right[kDecIsTanEntries];
  double is_tan_left_ms[kDecIsTanEntries];
  double is_tan_right_ms[kDecIsTanEntries];
  double is_pow_left[2][kDecIsPowEntries];
  double is_pow_right[2][kDecIsPowEntries];
  double is_pow_left_ms[2][kDecIsPowEntries];
  double is_pow_right_ms[2][kDecIsPowEntries];
  dec_band_map_entry band_map_long[kDecRates][kDecMapLong];
  dec_band_map_entry band_map_short[kDecRates][kDecMapShort];
  dec_band_map_entry band_map_mixed[kDecRates][kDecMapMixedMax];
  int band_map_mixed_entries[kDecRates];
  // Subbands to process when the last non-zero band is known.
  int long_limit[kDecRates][kLongBandCount + 1];
  int short_limit[kDecRates][kShortBandCount + 1];
  // MPEG-2 scalefactor-length codes: slen1 | slen2 << 3 | slen3 << 6 | slen4 << 9 |
  // row << 12 | preflag << 15.
  int slen2_normal[512];
  int slen2_intensity[256];
};

// Fills every computed table; the result depends on nothing but the limit.
void dec_build_layer3_tables(dec_computed_tables* tables, int subband_limit);
// The tables of every decoder, built on first use (safe from several threads) with the
// limit of all 32 subbands, and never written afterwards.
const dec_computed_tables& dec_tables();
