/*
 * Gives a granule's scalefactors and Huffman regions their final form once its quantisation is
 * done. huff_finish_scalefacs takes the scalefactor bits out of part2_3_length, may switch to the
 * coarse scalefactor step, calls huff_select_scfsi for MPEG-1 granule 1, then adds the new
 * scalefac_bits back. huff_select_scfsi marks long-band groups equal to granule 0 and picks a
 * cheaper scalefac_compress for what is left. huff_best_region_split searches region counts
 * against part2_3_length, which shrinks each time a split is taken.
 */
#include "quantization/scalefac_store.h"

#include "quantization/huff_count.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_setup.h"

// Limits and slen per scalefac_compress (11172-3 2.4.2.7, with limit 0 for value 0).
const int scfsi_limit_table[kScfsiLimitRows][kScalefacCompressValues] = {
    {0, 1, 1, 1, 8, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16},
    {0, 2, 4, 8, 1, 2, 4, 8, 2, 4, 8, 2, 4, 8, 4, 8},
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

namespace {

// First long band of each scfsi group, and the end of the last.
constexpr int kScfsiGroupStart[kScfsiGroups + 1] = {0, 6, 11, 16, 21};
constexpr int kLowBandsEnd = 11;  // bands 0..10 take slen1, 11..20 slen2
// Marks a granule 1 scalefactor taken from granule 0; the scalefac_compress search skips it.
constexpr int kSharedScalefac = -1;
// Region 2 may start at long band 2 .. 22; r0 + r1 + 2 reaches 24.
constexpr int kRegion2Starts = 25;
// region0_count and region1_count are 4-bit and 3-bit side-info fields.
constexpr int kMaxRegion0Count = 15;
constexpr int kMaxRegion1Count = 7;

// OR-ing every scalefactor gives a value whose low bit is 0 exactly when every scalefactor is
// even.
bool coarse_step_saves(const granule_info& gi, const scalefac_set& sf) {
  int all = 0;
  for (int b = 0; b < gi.long_sfb_count; ++b) all |= sf.scalefac_l[b];
  for (int b = gi.short_sfb_start; b < kShortBands; ++b) {
    for (int w = 0; w < kShortWindows; ++w) all |= sf.scalefac_s[b][w];
  }
  // Not all zero, and every one even.
  return all != 0 && (all & 1) == 0;
}

}  // namespace

void huff_finish_scalefacs(const encoder_settings* s, int gr, int ch, frame_side_info* si,
                           scalefac_set sf[kMaxGranules][kMaxChannels]) {
  granule_info& gi = si->gr[gr][ch];
  scalefac_set& g = sf[gr][ch];
  // Removed first so that the scalefac_bits recomputed below can be added back at the end.
  gi.part2_3_length -= gi.scalefac_bits;

  // Halving every scalefactor and doubling the step leaves each band's step index
  // global_gain - ((sf + preflag pretab) << (1 + scalefac_scale)) unchanged.
  if (gi.scalefac_scale == 0 && gi.preflag == 0 && coarse_step_saves(gi, g)) {
    for (int b = 0; b < gi.long_sfb_count; ++b) g.scalefac_l[b] /= 2;
    for (int b = gi.short_sfb_start; b < kShortBands; ++b) {
      for (int w = 0; w < kShortWindows; ++w) g.scalefac_s[b][w] /= 2;
    }
    gi.scalefac_scale = 1;
    if (s->granules == 2) {
      (void)quant_scalefac_bits_mpeg1(&g, &gi);  // halved values always fit
    } else {
      (void)quant_scalefac_bits_lsf(&g, &gi);
    }
  }

  // scfsi exists in MPEG-1 alone and needs both granules in long blocks with the same
  // scalefac_scale and preflag.
  if (s->granules == 2 && gr == 1) {
    const granule_info& g0 = si->gr[0][ch];
    if (g0.block_type != kBlockShort && gi.block_type != kBlockShort &&
        g0.scalefac_scale == gi.scalefac_scale && g0.preflag == gi.preflag) {
      huff_select_scfsi(ch, si, sf);
    }
  }
  gi.part2_3_length += gi.scalefac_bits;
}

void huff_select_scfsi(int ch, frame_side_info* si, scalefac_set sf[kMaxGranules][kMaxChannels]) {
  const scalefac_set& s0 = sf[0][ch];
  scalefac_set& s1 = sf[1][ch];
  granule_info& g1 = si->gr[1][ch];

  // Cleared first, so a group that differs keeps flag 0.
  for (int g = 0; g < kScfsiGroups; ++g) si->scfsi[ch][g] = 0;
  for (int g = 0; g < kScfsiGroups; ++g) {
    bool same = true;
    for (int b = kScfsiGroupStart[g]; b < kScfsiGroupStart[g + 1]; ++b) same = same && s0.scalefac_l[b] == s1.scalefac_l[b];
    if (!same) continue;
    for (int b = kScfsiGroupStart[g]; b < kScfsiGroupStart[g + 1]; ++b) s1.scalefac_l[b] = kSharedScalefac;
    si->scfsi[ch][g] = 1;
  }

  int low_count = 0, low_max = 0, high_count = 0, high_max = 0;
  for (int b = 0; b < kLongBands; ++b) {
    const int v = s1.scalefac_l[b];
    if (v == kSharedScalefac) continue;
    if (b < kLowBandsEnd) {
      ++low_count;
      low_max = v > low_max ? v : low_max;
    } else {
      ++high_count;
      high_max = v > high_max ? v : high_max;
    }
  }
  // Limits are 2^slen, so a band fits when its value is below them. Example: low_max 3, low_count
  // 5, no high bands: k = 8 (limits 4 and 2, slen 2 and 1) costs 5 x 2 = 10 bits. Only a strictly
  // cheaper k replaces the current one.
  for (int k = 0; k < kScalefacCompressValues; ++k) {
    if (low_max >= scfsi_limit_table[0][k] || high_max >= scfsi_limit_table[1][k]) continue;
    const int bits = low_count * scfsi_limit_table[2][k] + high_count * scfsi_limit_table[3][k];
    if (bits < g1.scalefac_bits) {
      g1.scalefac_bits = bits;
      g1.scalefac_compress = k;
    }
  }
}

void huff_best_region_split(const sfb_bounds_record* bounds, granule_info* gi, const int ix[kGranuleLines]) {
  // Only block type 0 carries three regions.
  if (gi->block_type != 0) return;
  const int* starts = bounds->long_starts;
  const int end = 2 * gi->big_values;

  // Every region below begins and ends at a band bound or at the end of the big values.
  huff_band_sums sums;
  huff_band_sums_init(&sums, bounds, ix, end);
  int cost_r2[kRegion2Starts];
  int table_r2[kRegion2Starts];
  for (int k = 0; k < kRegion2Starts; ++k) {
    cost_r2[k] = too_big_bits;
    table_r2[k] = 0;
  }
  // cost_r2[k] is region 2 from band k up to end, plus the scalefactor and count1 bits; starts
  // beyond end keep too_big_bits and are skipped below.
  for (int k = 2; k < kLongBandStarts && starts[k] <= end; ++k) {
    int bits = gi->scalefac_bits + gi->count1_region_bits;
    table_r2[k] = huff_pick_table_bands(&sums, k, sums.bands, &bits);
    cost_r2[k] = bits;
  }

  granule_info candidate = *gi;
  // region0_count r0 covers r0 + 1 bands. With r0 = 3 and r1 = 2, k = 7: region 0 is bands 0..3,
  // region 1 bands 4..6, region 2 from band 7.
  for (int r0 = 0; r0 <= kMaxRegion0Count && starts[r0 + 1] <= end; ++r0) {
    int c0 = 0;
    candidate.region0_count = r0;
    candidate.table_select[0] = huff_pick_table_bands(&sums, 0, r0 + 1, &c0);
    // Region 0 alone already costs more than the best total so far; larger r0 are not tried.
    if (c0 > gi->part2_3_length) break;
    for (int r1 = 0; r1 <= kMaxRegion1Count; ++r1) {
      const int k = r0 + r1 + 2;
      int total = c0 + cost_r2[k];
      if (total > gi->part2_3_length) continue;
      candidate.table_select[1] = huff_pick_table_bands(&sums, r0 + 1, k, &total);
      if (total > gi->part2_3_length) continue;
      candidate.region1_count = r1;
      candidate.table_select[2] = table_r2[k];
      // gi->part2_3_length now holds this total, so later candidates must match or beat it.
      candidate.part2_3_length = total;
      *gi = candidate;
    }
  }
}
