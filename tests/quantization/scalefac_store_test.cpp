// Final scalefactor storage: the coarse step, scfsi sharing, and the region-split search that
// finds the cheapest split and codes exactly what it counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/huff_count.h"
#include "quantization/quant_loop.h"
#include "quantization/scalefac_store.h"
#include "tests/quantization/quant_fixture.h"

namespace {

struct frame {
  // Side info and scalefactor sets indexed [granule][channel], as huff_finish_scalefacs takes
  // them.
  frame_side_info si{};
  scalefac_set sf[2][2]{};
};

// The settings of an MPEG-1 (2 granules) or MPEG-2 (1 granule) stream.
encoder_settings stream_of(int granules) {
  encoder_settings s{};
  s.granules = granules;
  s.out_channels = 1;
  return s;
}

const encoder_settings kMpeg1 = stream_of(2);

// Gives granule (gr, ch) of an MPEG-1 stream its cheapest scalefactor coding and a
// part2_3_length of 1000 Huffman bits plus those scalefactor bits.
void code(frame& f, int gr, int ch) {
  granule_info& gi = f.si.gr[gr][ch];
  // ASSERT_EQ returns from this void helper on failure, so a nonzero result leaves part2_3_length
  // unset.
  ASSERT_EQ(quant_scalefac_bits_mpeg1(&f.sf[gr][ch], &gi), 0);
  gi.part2_3_length = 1000 + gi.scalefac_bits;
}

granule_info long_info() {
  // A long-block granule with 21 long bands; no scalefactor is set.
  granule_info gi{};
  gi.long_sfb_count = 21;
  gi.short_sfb_start = 12;
  return gi;
}

TEST(FinishScalefacs, CoarseStepHalvesAllEvenScalefactors) {
  frame f;
  f.si.gr[0][0] = long_info();
  f.sf[0][0].scalefac_l[0] = 2;
  f.sf[0][0].scalefac_l[1] = 4;
  code(f, 0, 0);
  // Bands 0 and 1 hold 2 and 4, the rest 0, which costs 33 bits at the fine step.
  EXPECT_EQ(f.si.gr[0][0].scalefac_bits, 33);
  huff_finish_scalefacs(&kMpeg1, 0, 0, &f.si, f.sf);
  EXPECT_EQ(f.sf[0][0].scalefac_l[0], 1);
  EXPECT_EQ(f.sf[0][0].scalefac_l[1], 2);
  EXPECT_EQ(f.si.gr[0][0].scalefac_scale, 1);
  // Halving to 1 and 2 saves one bit, and part2_3_length is recomputed from the new count while
  // the 1000 Huffman bits stay as they were.
  EXPECT_EQ(f.si.gr[0][0].scalefac_bits, 32);
  EXPECT_EQ(f.si.gr[0][0].part2_3_length, 1000 + 32);

  struct case_row {
    const char* what;
    int odd_band, preflag, scale;
    bool all_zero;
  };
  // Each row blocks the coarse step: an all-zero set, one odd value (band 17 = 1), a preflag, or a
  // scale that is already coarse.
  const case_row unchanged[] = {{"all zero", -1, 0, 0, true}, {"one odd", 17, 0, 0, false},
                                {"preflag", -1, 1, 0, false}, {"coarse already", -1, 0, 1, false}};
  for (const case_row& r : unchanged) {
    frame g;
    g.si.gr[0][0] = long_info();
    // Band 3 = 2 makes the set nonzero and even, so only the row's own condition can keep it from
    // halving.
    if (!r.all_zero) g.sf[0][0].scalefac_l[3] = 2;
    if (r.odd_band >= 0) g.sf[0][0].scalefac_l[r.odd_band] = 1;
    code(g, 0, 0);
    g.si.gr[0][0].preflag = r.preflag;
    g.si.gr[0][0].scalefac_scale = r.scale;
    const scalefac_set before = g.sf[0][0];
    huff_finish_scalefacs(&kMpeg1, 0, 0, &g.si, g.sf);
    EXPECT_EQ(g.si.gr[0][0].scalefac_scale, r.scale) << r.what;
    // The whole set is compared byte for byte, so any band that is touched fails the row.
    EXPECT_EQ(0, std::memcmp(&before, &g.sf[0][0], sizeof before)) << r.what;
  }
}

TEST(FinishScalefacs, ShortBlocksHalveEveryWindowUnlessOneIsOdd) {
  for (int odd_window : {-1, 1, 2}) {
    frame f;
    granule_info& gi = f.si.gr[0][0];
    gi.block_type = 2;
    gi.window_switching_flag = 1;
    for (int b = 0; b < 12; ++b) {
      // Values are 2 * ((b + w) % 3), that is 0, 2 or 4, all even; one odd value in any single
      // window must stop the halving of all windows.
      for (int w = 0; w < 3; ++w) f.sf[0][0].scalefac_s[b][w] = 2 * ((b + w) % 3);
    }
    if (odd_window >= 0) f.sf[0][0].scalefac_s[4][odd_window] = 3;
    code(f, 0, 0);
    huff_finish_scalefacs(&kMpeg1, 0, 0, &f.si, f.sf);
    EXPECT_EQ(gi.scalefac_scale, odd_window < 0 ? 1 : 0) << odd_window;
    // Band 1, window 1 holds 2 * ((1 + 1) % 3) = 4, so it reads 2 after halving and 4 when one
    // window is odd.
    EXPECT_EQ(f.sf[0][0].scalefac_s[1][1], odd_window < 0 ? 2 : 4) << odd_window;
  }
}

TEST(Scfsi, SharesTheGroupsThatEqualGranule0) {
  frame f;
  for (int gr = 0; gr < 2; ++gr) {
    f.si.gr[gr][0] = long_info();
    // Both granules start equal, then one band in each of groups 1 to 3 (bands 6-10, 11-15 and
    // 16-20) is changed, so only group 0 (bands 0-5) can be shared.
    for (int b = 0; b < 21; ++b) f.sf[gr][0].scalefac_l[b] = b % 3;
  }
  f.sf[1][0].scalefac_l[7] = 3;   // group 1 differs
  f.sf[1][0].scalefac_l[12] = 2;  // group 2 differs
  f.sf[1][0].scalefac_l[20] = 1;  // group 3 differs
  code(f, 0, 0);
  code(f, 1, 0);
  huff_finish_scalefacs(&kMpeg1, 0, 0, &f.si, f.sf);
  // Granule 1 is finished after granule 0, since its sharing compares against granule 0's final
  // values.
  huff_finish_scalefacs(&kMpeg1, 1, 0, &f.si, f.sf);
  EXPECT_EQ(f.si.scfsi[0][0], 1);
  EXPECT_EQ(f.si.scfsi[0][1], 0);
  EXPECT_EQ(f.si.scfsi[0][2], 0);
  EXPECT_EQ(f.si.scfsi[0][3], 0);
  // Shared bands are marked -1 in granule 1 so that they are not sent again.
  for (int b = 0; b < 6; ++b) EXPECT_EQ(f.sf[1][0].scalefac_l[b], -1);
  // 5 low bands of 2 bits (max 3) and 10 high bands of 2 bits: slen 2, 2 = compress 9.
  EXPECT_EQ(f.si.gr[1][0].scalefac_compress, 9);
  EXPECT_EQ(f.si.gr[1][0].scalefac_bits, 5 * 2 + 10 * 2);
  EXPECT_EQ(f.si.gr[1][0].part2_3_length, 1000 + 30);

  // All four groups equal: nothing is sent, compress 1 with no bits.
  frame g;
  for (int gr = 0; gr < 2; ++gr) {
    g.si.gr[gr][0] = long_info();
    for (int b = 0; b < 21; ++b) g.sf[gr][0].scalefac_l[b] = b % 2;
    code(g, gr, 0);
  }
  // Only granule 1 is finished here; granule 0's values already equal it in every group.
  huff_finish_scalefacs(&kMpeg1, 1, 0, &g.si, g.sf);
  EXPECT_EQ(g.si.gr[1][0].scalefac_compress, 1);
  EXPECT_EQ(g.si.gr[1][0].scalefac_bits, 0);
  EXPECT_EQ(g.si.gr[1][0].part2_3_length, 1000);
}

TEST(Scfsi, NoSharingAcrossShortBlocksScalesPreflagOrInMpeg2) {
  struct case_row {
    const char* what;
    int granules, block_type0, scale1, preflag1;
  };
  const case_row rows[] = {{"short granule 0", 2, 2, 0, 0},
                           {"different scale", 2, 0, 1, 0},
                           {"different preflag", 2, 0, 0, 1},
                           {"MPEG-2", 1, 0, 0, 0}};
  for (const case_row& r : rows) {
    const encoder_settings s = stream_of(r.granules);
    frame f;
    for (int gr = 0; gr < 2; ++gr) {
      f.si.gr[gr][0] = long_info();
      // All values are 1, which is odd, so the coarse step cannot alter them and any -1 would come
      // from sharing alone.
      for (int b = 0; b < 21; ++b) f.sf[gr][0].scalefac_l[b] = 1;
    }
    f.si.gr[0][0].block_type = r.block_type0;
    f.si.gr[1][0].scalefac_scale = r.scale1;
    f.si.gr[1][0].preflag = r.preflag1;
    // No code() call is made here, so scalefac_bits and part2_3_length stay zero; only scfsi and
    // the values are checked.
    huff_finish_scalefacs(&s, 1, 0, &f.si, f.sf);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(f.si.scfsi[0][g], 0) << r.what;
    EXPECT_EQ(f.sf[1][0].scalefac_l[0], 1) << r.what;
  }
}

// The cost of the split (r0, r1) of a long granule, as the formatter would code it.
int split_cost(const sfb_bounds_record& sfb, const int* ix, granule_info gi, int r0, int r1) {
  // Region 0 ends at the start of long band r0 + 1, region 1 at long band r0 + r1 + 2, and region
  // 2 at the end of the big values, two lines per big value.
  const int* s = sfb.long_starts;
  const int end = 2 * gi.big_values;
  int total = gi.scalefac_bits + gi.count1_region_bits;
  const int bounds[4] = {0, s[r0 + 1], s[r0 + r1 + 2], end};
  for (int r = 0; r < 3; ++r) {
    int bits = 0;
    // Each region is costed with whichever table huff_pick_table finds cheapest for it.
    huff_pick_table(ix + bounds[r], ix + bounds[r + 1], &bits);
    total += bits;
  }
  return total;
}

TEST(RegionSplit, FindsTheCheapestSplitAndCodesWhatItCounts) {
  for (int rate : {44100, 32000, 24000}) {
    quant_test::stream q(rate, 1);
    const sfb_bounds_record& bounds = q.quant.sfb_bounds;
    // Forty spectra at levels 0.02 to 0.8 and gains 151 to 190 at each of three rates give many
    // different big-value lengths.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      const std::vector<double> xr = quant_test::music_spectrum(seed, 0.02 * seed);
      double mag34[kGranuleLines];
      for (int i = 0; i < kGranuleLines; ++i) mag34[i] = std::pow(std::fabs(xr[i]), 0.75);
      granule_info gi{};
      gi.global_gain = 150 + static_cast<int>(seed);
      int ix[kGranuleLines];
      const mag34_lines lines = quant_test::mag34_of_values(mag34);
      const int bits = huff_quantize_and_count(&q.quant, &q.settings, ix, &lines, &gi);
      // A spectrum that cannot be coded at this gain is skipped, since it has no split to search.
      if (bits >= too_big_bits) continue;
      // Any fixed scalefactor cost works here, because the split search must carry it through
      // unchanged.
      gi.scalefac_bits = 17;
      gi.part2_3_length = bits + gi.scalefac_bits;
      const int before = gi.part2_3_length;

      // best starts at the current length, so a search that finds no cheaper split must leave
      // part2_3_length as it was.
      int best = before;
      const int end = 2 * gi.big_values;
      // r0 runs over 0..15 and r1 over 0..7; a split is skipped when its boundary band passes 22
      // or lies beyond the big values, and the first test runs before long_starts is indexed.
      for (int r0 = 0; r0 <= 15; ++r0) {
        for (int r1 = 0; r1 <= 7; ++r1) {
          if (r0 + r1 + 2 > 22 || bounds.long_starts[r0 + r1 + 2] > end) continue;
          best = std::min(best, split_cost(bounds, ix, gi, r0, r1));
        }
      }
      huff_best_region_split(&bounds, &gi, ix);
      ASSERT_EQ(gi.part2_3_length, best) << "rate " << rate << " seed " << seed;
      ASSERT_LE(gi.part2_3_length, before);
      // The formatter's own count must agree with the stored length, so the split chosen is the
      // split that gets coded.
      ASSERT_EQ(gi.part2_3_length - gi.scalefac_bits, quant_test::formatter_huffman_bits(bounds, ix, gi));
    }
  }
  // No big values: nothing changes.
  const quant_test::stream q(44100, 1);
  granule_info gi{};
  gi.region0_count = 3;
  gi.part2_3_length = 12;
  // All-zero lines and no big values give no region to split.
  int ix[kGranuleLines] = {};
  huff_best_region_split(&q.quant.sfb_bounds, &gi, ix);
  EXPECT_EQ(gi.region0_count, 3);
  EXPECT_EQ(gi.part2_3_length, 12);
}

}  // namespace
