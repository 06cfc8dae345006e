// Huffman bit counting: the regions and table choices of the counting agree with the bits
// the frame layout codes, the cheapest candidate table wins (ties to the earlier one), and
// the region and count1 edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/huff_count.h"
#include "quantization/quant_setup.h"
#include "tests/quantization/quant_fixture.h"

namespace {

using quant_test::formatter_huffman_bits;
using quant_test::table_cost;

// Candidate tables by largest value, in the order they are tried (Table B.7 families).
std::vector<int> candidates(int m) {
  if (m == 0) return {0};
  if (m == 1) return {1};
  if (m == 2) return {2, 3};
  if (m == 3) return {5, 6};
  if (m <= 5) return {7, 8, 9};
  if (m <= 7) return {10, 11, 12};
  if (m <= 15) return {13, 15};
  std::vector<int> escape;
  for (int t = 16; t < 24; ++t) {
    if (huff_code_tables[t].escape_limit >= m - 15) {
      escape.push_back(t);
      break;
    }
  }
  for (int t = 24; t < 32; ++t) {
    if (huff_code_tables[t].escape_limit >= m - 15) {
      escape.push_back(t);
      break;
    }
  }
  return escape;
}

TEST(HuffCount, AllZeroGranuleCostsNothingAndTakesTableB) {
  quant_test::stream q(44100, 1);
  const double zeros[kGranuleLines] = {};
  const mag34_lines mag34 = quant_test::mag34_of_values(zeros);
  int ix[kGranuleLines];
  granule_info gi{};
  gi.global_gain = 180;
  EXPECT_EQ(huff_quantize_and_count(&q.quant, &q.settings, ix, &mag34, &gi), 0);
  EXPECT_EQ(gi.big_values, 0);
  EXPECT_EQ(gi.count1, 0);
  EXPECT_EQ(gi.count1table_select, 1);
}

TEST(HuffCount, Count1RegionAndZeroTail) {
  quant_test::stream q(44100, 1);
  const sfb_bounds_record* bounds = &q.quant.sfb_bounds;
  granule_info gi{};
  gi.region0_count = 5;  // must stay: no big values
  int ix[kGranuleLines] = {1, 0, 1, 1, 0, 0, 1, 0};
  int bits = huff_bits_long(bounds, ix, &gi);
  EXPECT_EQ(gi.count1, 8);  // line numbers until the caller converts them
  EXPECT_EQ(gi.big_values, 0);
  EXPECT_EQ(gi.region0_count, 5);
  EXPECT_EQ(bits, formatter_huffman_bits(*bounds, ix, granule_info{0, 0, 2, 0, 0, 0, 0, 0, {}, {}, 0, 0, 0, 0,
                                                                    gi.count1table_select, 0, 21, 12, 0, nullptr, {}}));

  // Zero tail at line 6: lines 2..5 form one quadruple, lines 0..1 one pair of big values.
  int ix2[kGranuleLines] = {1, 1, 1, 0, 1, 1};
  bits = huff_bits_long(bounds, ix2, &gi);
  EXPECT_EQ(gi.count1, 6);
  EXPECT_EQ(gi.big_values, 2);
  EXPECT_EQ(gi.region0_count, 0);
  EXPECT_EQ(gi.region1_count, 0);
  EXPECT_EQ(gi.table_select[0], 1);
  EXPECT_EQ(gi.table_select[1], 0);
  EXPECT_EQ(gi.table_select[2], 0);

  // (1, 0, 0, 1) is index 9, 5 bits in table A: table B (4 bits) wins.
  int ix3[kGranuleLines] = {1, 0, 0, 1};
  bits = huff_bits_long(bounds, ix3, &gi);
  EXPECT_EQ(gi.count1table_select, 1);
  EXPECT_EQ(bits, 4 + 2);
  // A zero quadruple below a one costs 1 bit in table A: A is strictly cheaper.
  int ix4[kGranuleLines] = {0, 0, 0, 0, 0, 0, 0, 1};
  bits = huff_bits_long(bounds, ix4, &gi);
  EXPECT_EQ(gi.count1table_select, 0);
  EXPECT_EQ(bits, huff_code_tables[32].lengths[0] + huff_code_tables[32].lengths[1] + 1);
}

TEST(HuffCount, RegionsOfShortBigValueRuns) {
  quant_test::stream q(44100, 1);
  const sfb_bounds_record* bounds = &q.quant.sfb_bounds;
  granule_info gi{};
  int ix[kGranuleLines] = {2};
  huff_bits_long(bounds, ix, &gi);
  EXPECT_EQ(gi.big_values, 2);
  EXPECT_EQ(gi.region0_count, 0);
  EXPECT_EQ(gi.region1_count, 0);
  EXPECT_TRUE(gi.table_select[0] == 2 || gi.table_select[0] == 3);
  EXPECT_EQ(gi.table_select[1], 0);
  EXPECT_EQ(gi.table_select[2], 0);

  // A start block whose big values end below long band 8 (line 36): region 1 is empty.
  granule_info start{};
  start.block_type = 1;
  start.window_switching_flag = 1;
  int iy[kGranuleLines] = {};
  iy[20] = 3;
  huff_bits_long(bounds, iy, &start);
  EXPECT_EQ(start.big_values, 22);
  EXPECT_EQ(start.region0_count, 7);
  EXPECT_EQ(start.region1_count, 13);
  EXPECT_EQ(start.table_select[1], 0);
}

TEST(HuffPickTable, LargestValuesChooseTheFamiliesAndOverflowIsTooBig) {
  struct case_row {
    int m;
    std::vector<int> tables;
  };
  const case_row rows[] = {{15, {13, 15}}, {16, {16, 24}}, {8206, {23, 31}}};
  for (const case_row& r : rows) {
    int pair[2] = {r.m, 1};
    int bits = 7;
    const int t = huff_pick_table(pair, pair + 2, &bits);
    EXPECT_TRUE(t == r.tables[0] || t == r.tables[1]) << r.m << " -> " << t;
    EXPECT_EQ(bits, 7 + table_cost(pair, pair + 2, t, false)) << r.m;
  }
  int pair[2] = {8207, 0};
  int bits = 7;
  EXPECT_EQ(huff_pick_table(pair, pair + 2, &bits), -1);
  EXPECT_EQ(bits, too_big_bits);
  EXPECT_EQ(huff_pick_table(pair, pair, &bits), 0);  // an empty region counts nothing
  EXPECT_EQ(bits, too_big_bits);
}

TEST(HuffPickTable, TakesTheCheapestCandidateAndTheEarlierOneOnTies) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    const int limit = std::vector<int>{1, 2, 3, 5, 7, 15, 16, 40, 300, 8206}[trial % 10];
    const int pairs = 1 + static_cast<int>(rng() % 60);
    std::vector<int> v(2 * pairs);
    for (int& x : v) x = (rng() % 3 == 0) ? 0 : static_cast<int>(rng() % (limit + 1));
    v[rng() % v.size()] = limit;
    const bool interleaved = trial % 2 && v.size() % 6 == 0;
    int best_table = -1, best_cost = 0;
    for (int t : candidates(limit)) {
      const int c = table_cost(v.data(), v.data() + v.size(), t, interleaved);
      ASSERT_GE(c, 0) << t;
      if (best_table < 0 || c < best_cost) {
        best_table = t;
        best_cost = c;
      }
    }
    int bits = 0;
    const int t = interleaved ? huff_pick_table_short(v.data(), v.data() + v.size(), &bits)
                              : huff_pick_table(v.data(), v.data() + v.size(), &bits);
    ASSERT_EQ(t, best_table) << "trial " << trial;
    ASSERT_EQ(bits, best_cost) << "trial " << trial;
  }
}

// Choosing by bands must give what choosing over the region's pairs gives, for every region
// between band bounds and the end of the big values, whatever the values' sizes.
TEST(HuffPickTable, ChoosingByBandsAgreesWithChoosingOverThePairs) {
  quant_test::stream q(44100, 1);
  const int* starts = q.quant.sfb_bounds.long_starts;
  std::mt19937 rng(11);
  const std::vector<int> limits = {0, 1, 2, 3, 5, 7, 15, 40, 8206, 9000};
  for (int trial = 0; trial < 60; ++trial) {
    int ix[kGranuleLines] = {};
    const int end = 2 * static_cast<int>(rng() % (kGranuleLines / 2 + 1));
    // Bands of very different sizes next to each other, so that regions take every family.
    for (int band = 0; starts[band] < end; ++band) {
      const int limit = limits[rng() % (trial % 2 ? limits.size() : limits.size() - 1)];
      for (int i = starts[band]; i < std::min(starts[band + 1], end); ++i) {
        ix[i] = rng() % 4 == 0 ? 0 : static_cast<int>(rng() % (limit + 1));
      }
    }
    huff_band_sums sums;
    huff_band_sums_init(&sums, &q.quant.sfb_bounds, ix, end);
    auto line_of = [&](int band) { return band < sums.bands ? starts[band] : end; };
    for (int a = 0; a <= sums.bands; ++a) {
      for (int b = a; b <= sums.bands; ++b) {
        int by_pairs = 5, by_bands = 5;
        const int t = huff_pick_table(ix + line_of(a), ix + line_of(b), &by_pairs);
        ASSERT_EQ(huff_pick_table_bands(&sums, a, b, &by_bands), t) << trial << ": " << a << ".." << b;
        ASSERT_EQ(by_bands, by_pairs) << trial << ": " << a << ".." << b;
      }
    }
  }
}

// The counting must agree with what the formatter writes, for every block type and rate.
TEST(HuffCount, CountEqualsTheBitsTheFrameLayoutCodes) {
  for (int rate : {44100, 22050, 16000, 48000}) {
    quant_test::stream q(rate, 1);
    for (int table_quantizer = 0; table_quantizer < 2; ++table_quantizer) {
      q.settings.table_quantizer = table_quantizer;
      for (int block_type = 0; block_type < 4; ++block_type) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
          const std::vector<double> xr = quant_test::music_spectrum(seed * 31 + block_type, 0.05 * seed);
          double mag34[kGranuleLines];
          for (int i = 0; i < kGranuleLines; ++i) mag34[i] = std::pow(std::fabs(xr[i]), 0.75);
          granule_info gi{};
          gi.block_type = block_type;
          gi.window_switching_flag = block_type != 0;
          gi.big_values = block_type == 2 ? 288 : 0;
          for (int gain = 100; gain <= 220; gain += 15) {
            gi.global_gain = gain;
            int ix[kGranuleLines];
            const mag34_lines lines = quant_test::mag34_of_values(mag34);
            const int bits = huff_quantize_and_count(&q.quant, &q.settings, ix, &lines, &gi);
            if (bits >= too_big_bits) continue;
            ASSERT_EQ(bits, formatter_huffman_bits(q.quant.sfb_bounds, ix, gi))
                << "rate " << rate << " block " << block_type << " seed " << seed << " gain " << gain;
            if (block_type == 2) {
              EXPECT_EQ(gi.big_values, 288);
              EXPECT_EQ(gi.count1, 0);
            }
          }
        }
      }
    }
  }
}

TEST(HuffCount, ValuesBeyondTheLargestTableAreTooBigBeforeQuantising) {
  quant_test::stream q(44100, 1);
  double mag34[kGranuleLines] = {};
  int ix[kGranuleLines] = {};
  ix[0] = 77;
  granule_info gi{};
  gi.global_gain = 210;  // step 1: the limit is 8206
  mag34[3] = 8206.0;
  const mag34_lines at_limit = quant_test::mag34_of_values(mag34);
  EXPECT_LT(huff_quantize_and_count(&q.quant, &q.settings, ix, &at_limit, &gi), too_big_bits);
  mag34[3] = 8206.001;
  ix[0] = 77;
  const mag34_lines beyond = quant_test::mag34_of_values(mag34);
  EXPECT_EQ(huff_quantize_and_count(&q.quant, &q.settings, ix, &beyond, &gi), too_big_bits);
  EXPECT_EQ(ix[0], 77);  // untouched
}

}  // namespace
