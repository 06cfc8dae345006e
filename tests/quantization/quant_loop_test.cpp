// The step-size search, the rate loop, the scalefactor bit coders and the outer loop: the
// worked search sequence, the gain bounds, and a loop that ends on every input within its
// bits and in agreement with the frame layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/huff_count.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"
#include "tests/quantization/quant_fixture.h"

namespace {

// Raises each magnitude, sign dropped, to the power 3/4. mag34_of_values then summarises the
// lines, so xr must hold kGranuleLines values.
mag34_lines mag34_of(const std::vector<double>& xr) {
  std::vector<double> m(xr.size());
  for (size_t i = 0; i < xr.size(); ++i) m[i] = std::pow(std::fabs(xr[i]), 0.75);
  return quant_test::mag34_of_values(m.data());
}

// Reference count at one gain on a fresh granule_info; the search tests compare against it and
// discard ix.
int count_at(const quant_test::stream& q, const mag34_lines& mag34, int gain) {
  granule_info gi{};
  gi.global_gain = gain;
  int ix[kGranuleLines];
  return huff_quantize_and_count(&q.quant, &q.settings, ix, &mag34, &gi);
}

// The expected course: the gain climbs by 4 from 180 while the count exceeds the target. Unless
// the count then hits the target exactly, it goes back 2 and settles one step either way.
TEST(StepSearch, ClimbsBySteps4ThenHalvesTowardsTheTarget) {
  quant_test::stream q(44100, 1);
  const mag34_lines mag34 = mag34_of(quant_test::music_spectrum(3, 0.4));
  // A target that the counts at 180, 184, ... pass only some steps up.
  for (int target_gain = 190; target_gain <= 214; target_gain += 3) {
    // The target lies one bit above the count at target_gain.
    const int desired = count_at(q, mag34, target_gain) + 1;
    int g1 = 180;
    while (count_at(q, mag34, g1) > desired) g1 += 4;
    // Example: if the count first drops to or below desired at g1 = 196 without equalling it, the
    // expected gain is 194. It becomes 195 if the count there is still above desired, or 193 if it
    // is below.
    int expected = g1;
    if (count_at(q, mag34, g1) != desired) {
      expected = g1 - 2;
      const int c = count_at(q, mag34, expected);
      if (c > desired) expected += 1;
      if (c < desired) expected -= 1;
    }
    q.quant.step_search_size = 4;
    granule_info gi{};
    int ix[kGranuleLines];
    const int bits = quant_step_search(&q.quant, &q.settings, desired, 180, ix, &mag34, &gi);
    EXPECT_EQ(gi.global_gain, expected) << "target gain " << target_gain;
    EXPECT_EQ(bits, count_at(q, mag34, expected));
    // The search should leave step size 4 when it ended more than 3 from 180, else 2: 183 leaves
    // 2, 184 leaves 4.
    EXPECT_EQ(q.quant.step_search_size, std::abs(expected - 180) > 3 ? 4 : 2);
  }
}

TEST(StepSearch, StopsAtOnceOnAnExactCountAndAtTheGainBounds) {
  quant_test::stream q(44100, 1);
  quant_state* st = &q.quant;
  const mag34_lines mag34 = mag34_of(quant_test::music_spectrum(4, 0.4));
  granule_info gi{};
  int ix[kGranuleLines];
  // A fresh stream starts at step size 4. An exact count at the first gain ends the search there,
  // having moved 0, so size 2 is left.
  EXPECT_EQ(q.quant.step_search_size, 4);
  EXPECT_EQ(quant_step_search(st, &q.settings, count_at(q, mag34, 180), 180, ix, &mag34, &gi),
            count_at(q, mag34, 180));
  EXPECT_EQ(gi.global_gain, 180);
  EXPECT_EQ(q.quant.step_search_size, 2);

  // All lines zero: the count never reaches the target; the search ends at gain 0.
  const std::vector<double> zero_values(kGranuleLines, 0.0);
  const mag34_lines zeros = quant_test::mag34_of_values(zero_values.data());
  // A zero spectrum counts 0 bits, below 500, so the gain falls to its lower bound.
  EXPECT_EQ(quant_step_search(st, &q.settings, 500, 180, ix, &zeros, &gi), 0);
  EXPECT_EQ(gi.global_gain, 0);

  // Lines too large for any gain: the search ends at 255 and the rate loop fails there.
  const std::vector<double> huge_values(kGranuleLines, 1e7);
  const mag34_lines huge = quant_test::mag34_of_values(huge_values.data());
  // The search reports too_big_bits at the upper bound 255. The rate loop cannot climb from there
  // and returns more than its 500 bits.
  EXPECT_EQ(quant_step_search(st, &q.settings, 500, 180, ix, &huge, &gi), too_big_bits);
  EXPECT_EQ(gi.global_gain, 255);
  EXPECT_GT(quant_rate_loop(st, &q.settings, &huge, ix, 500, &gi), 500);
  EXPECT_EQ(gi.global_gain, 255);
}

TEST(RateLoop, RaisesTheGainUntilTheCountFits) {
  quant_test::stream q(44100, 1);
  const mag34_lines mag34 = mag34_of(quant_test::music_spectrum(5, 0.4));
  granule_info gi{};
  gi.global_gain = 150;
  int ix[kGranuleLines];
  // The budget is the count at 190, so a loop started at 150 must climb. The gain it ends on fits
  // the budget, while one step lower exceeds it.
  const int budget = count_at(q, mag34, 190);
  const int bits = quant_rate_loop(&q.quant, &q.settings, &mag34, ix, budget, &gi);
  EXPECT_LE(bits, budget);
  EXPECT_GT(count_at(q, mag34, gi.global_gain - 1), budget);
}

TEST(ScalefacBits, Mpeg1TakesTheCheapestCompressValueAndPreemphasis) {
  granule_info gi{};
  scalefac_set sf{};
  sf.scalefac_l[3] = 1;
  // A return of 0 means some compress value fits.
  EXPECT_EQ(quant_scalefac_bits_mpeg1(&sf, &gi), 0);
  EXPECT_EQ(gi.scalefac_compress, 5);  // slen 1, 1
  // Band 3 lies in bands 0 to 10, so one bit each for 11 and 10 bands gives 21.
  EXPECT_EQ(gi.scalefac_bits, 21);

  sf = {};
  // Bands 11 to 20 hold exactly the pre-emphasis values, band 15 two more. The coder is expected
  // to set preflag and subtract pretab, leaving 2 in band 15. Ten bands at 2 bits cost 20.
  for (int b = 11; b < 21; ++b) sf.scalefac_l[b] = pretab[b] + (b == 15 ? 2 : 0);
  EXPECT_EQ(quant_scalefac_bits_mpeg1(&sf, &gi), 0);
  EXPECT_EQ(gi.preflag, 1);
  EXPECT_EQ(sf.scalefac_l[15], 2);
  EXPECT_EQ(sf.scalefac_l[17], 0);
  EXPECT_EQ(gi.scalefac_compress, 2);  // slen 0, 2
  EXPECT_EQ(gi.scalefac_bits, 20);

  gi = {};
  sf = {};
  sf.scalefac_l[0] = 16;
  // 16 does not fit in 4 bits, so no compress value fits: the coder returns 2 and marks the bits
  // too many.
  EXPECT_EQ(quant_scalefac_bits_mpeg1(&sf, &gi), 2);
  EXPECT_EQ(gi.scalefac_bits, kScalefacBitsTooMany);

  gi = {};
  gi.block_type = 2;
  sf = {};
  sf.scalefac_s[5][2] = 7;
  EXPECT_EQ(quant_scalefac_bits_mpeg1(&sf, &gi), 0);
  EXPECT_EQ(gi.scalefac_compress, 4);  // slen 3, 0
  // Band 5 is among the first six short bands, so 6 bands × 3 windows × 3 bits = 54. The other six
  // cost nothing.
  EXPECT_EQ(gi.scalefac_bits, 54);
}

TEST(ScalefacBits, Mpeg2PartitionsSlenAndCompress) {
  granule_info gi{};
  scalefac_set sf{};
  // Each maximum is the largest value its slen holds: 15 in 4 bits, 7 in 3, 3 in 2, 1 in 1.
  const int maxima[4] = {15, 7, 3, 1};
  const int starts[4] = {0, 6, 11, 16};  // partitions 6, 5, 5, 5 of table 0
  for (int p = 0; p < 4; ++p) sf.scalefac_l[starts[p] + 1] = maxima[p];
  EXPECT_EQ(quant_scalefac_bits_lsf(&sf, &gi), 0);
  EXPECT_EQ(gi.slen[0], 4);
  EXPECT_EQ(gi.slen[1], 3);
  EXPECT_EQ(gi.slen[2], 2);
  EXPECT_EQ(gi.slen[3], 1);
  // 320 + 48 + 8 + 1 = 377. The bits are 24 + 15 + 10 + 5 = 54.
  EXPECT_EQ(gi.scalefac_compress, 80 * 4 + 16 * 3 + 4 * 2 + 1);
  EXPECT_EQ(gi.scalefac_bits, 4 * 6 + 3 * 5 + 2 * 5 + 1 * 5);
  EXPECT_EQ(gi.lsf_partition_row, lsf_partition_table[0][0]);

  sf.scalefac_l[12] = 8;
  sf.scalefac_l[17] = 9;
  // Values that this row's slens cannot hold make the coder return 2 and leave the compress value
  // as it was.
  EXPECT_EQ(quant_scalefac_bits_lsf(&sf, &gi), 2);
  EXPECT_EQ(gi.scalefac_compress, 80 * 4 + 16 * 3 + 4 * 2 + 1);  // unchanged

  granule_info pre{};
  pre.preflag = 1;
  sf = {};
  sf.scalefac_l[10] = 7;
  sf.scalefac_l[11] = 3;
  EXPECT_EQ(quant_scalefac_bits_lsf(&sf, &pre), 0);
  // Preflag selects another packing: slen 3 over 11 bands and 2 over 10, so 33 + 20 = 53 bits.
  EXPECT_EQ(pre.scalefac_compress, 500 + 3 * 3 + 2);
  EXPECT_EQ(pre.scalefac_bits, 3 * 11 + 2 * 10);

  granule_info sh{};
  sh.block_type = 2;
  sh.window_switching_flag = 1;
  sf = {};
  sf.scalefac_s[11][1] = 2;
  EXPECT_EQ(quant_scalefac_bits_lsf(&sf, &sh), 0);
  EXPECT_EQ(sh.lsf_partition_row, lsf_partition_table[0][1]);
  EXPECT_EQ(sh.slen[3], 2);
  // Band 11, window 1 lies in the last partition: 9 scalefactors at 2 bits each is 18.
  EXPECT_EQ(sh.scalefac_bits, 2 * 9);
}

// Everything one noise-loop run leaves, so part2_3_length can be checked against the formatter's
// count of ix.
struct loop_result {
  granule_info gi;
  scalefac_set sf;
  noise_summary noise;
  int ix[kGranuleLines];
};

// Block type 0 means long blocks without window switching, and any other type sets window
// switching. Type 2 has no long bands and short bands from 0. quant_init_granule prepares gi from
// xr before the loop.
loop_result run_loop(quant_test::stream& q, const std::vector<double>& xr, int target, double allowance,
                     int block_type = 0) {
  loop_result r{};
  r.gi.block_type = block_type;
  r.gi.window_switching_flag = block_type != 0;
  r.gi.long_sfb_count = block_type == 2 ? 0 : 21;
  r.gi.short_sfb_start = block_type == 2 ? 0 : 12;
  quant_init_granule(&q.settings, xr.data(), &r.gi);
  // Every third band is content with anything, so that amplification stays partial and
  // the loop runs many passes.
  double allowed[kAllowedBands];
  for (int i = 0; i < kAllowedBands; ++i) allowed[i] = i % 3 == 0 ? 1e3 : allowance;
  double band_noise[kBandNoiseSize];
  quant_noise_loop(&q.quant, &q.settings, &q.header, xr.data(), target, &r.noise, allowed, r.ix, &r.sf, &r.gi,
                   band_noise, 0);
  return r;
}

TEST(NoiseLoop, AQuantisationWithoutDistortionEndsAfterOnePass) {
  quant_test::stream q(44100, 1);
  // An allowance of 1e9 puts no band over its limit, so the first pass ends with zero
  // scalefactors.
  const loop_result r = run_loop(q, quant_test::music_spectrum(6, 0.3), 1500, 1e9);
  EXPECT_EQ(r.noise.over_count, 0);
  EXPECT_EQ(r.gi.scalefac_bits, 0);
  EXPECT_EQ(r.gi.part2_3_length, quant_test::formatter_huffman_bits(q.quant.sfb_bounds, r.ix, r.gi));
  EXPECT_LE(r.gi.part2_3_length, 1500);
  for (int v : r.sf.scalefac_l) EXPECT_EQ(v, 0);
}

TEST(NoiseLoop, NoBitsAtAllCodesTheGranuleAsZeros) {
  quant_test::stream q(44100, 1);
  // With a budget of -1 nothing may be coded: no big values and every value zero.
  const loop_result r = run_loop(q, quant_test::music_spectrum(7, 0.3), -1, 1e-9);
  EXPECT_EQ(r.gi.part2_3_length, 0);
  EXPECT_EQ(r.gi.big_values, 0);
  for (int v : r.ix) ASSERT_EQ(v, 0);
}

TEST(NoiseLoop, ComparingWithoutMeasuredNoiseStopsAfterTheFirstPass) {
  // Quality 9 turns noise measurement off in the fixture. With compare mode 3 the first pass is
  // kept, despite an allowance of 1e-12.
  quant_test::stream q(44100, 1, 9);
  q.settings.use_compare = 1;
  q.settings.compare_mode = 3;
  const loop_result r = run_loop(q, quant_test::music_spectrum(8, 0.3), 800, 1e-12);
  EXPECT_EQ(r.noise.over_count, 0);
  EXPECT_EQ(r.gi.scalefac_bits, 0);
  EXPECT_EQ(r.gi.part2_3_length, quant_test::formatter_huffman_bits(q.quant.sfb_bounds, r.ix, r.gi));
}

// Hostile spectra under every loop variant: each call ends, stays within its bits, and its
// side information describes exactly the bits the formatter will write.
TEST(NoiseLoop, EndsWithinItsBitsOnEveryInput) {
  std::vector<std::vector<double>> inputs;
  inputs.push_back(std::vector<double>(kGranuleLines, 0.0));
  inputs.back()[0] = 1.0;  // impulse in the spectrum
  std::vector<double> square(kGranuleLines, 0.0);
  // Every sixth line alternates sign, with amplitude 4/(1+k) for the k-th such line: 4, -2, 4/3
  // and so on.
  for (int i = 0; i < kGranuleLines; i += 6) square[i] = (i / 6 % 2 ? -1.0 : 1.0) * 4.0 / (1 + i / 6);
  inputs.push_back(square);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<double> noise(kGranuleLines);
  for (double& v : noise) v = u(rng);
  inputs.push_back(noise);
  std::vector<double> dc(kGranuleLines, 0.0);
  dc[0] = 20.0;
  dc[1] = -8.0;
  inputs.push_back(dc);
  // Lines of 1e-30 lie far below any quantisation step.
  inputs.push_back(std::vector<double>(kGranuleLines, 1e-30));
  inputs.push_back(quant_test::music_spectrum(9, 1.0));

  // At 16000 Hz the fixture gets a version other than 1, so one granule per frame.
  for (int rate : {44100, 16000}) {
    for (int quality : {2, 5, 9}) {
      for (int variant = 0; variant < 4; ++variant) {
        quant_test::stream q(rate, 1, quality);
        // Variant 0 runs the plain loop. Variants 1 and 2 compare passes by modes 4 and 6. Variant
        // 3 tries scalefac_scale and subblock gain.
        q.settings.compare_mode = variant == 1 ? 4 : (variant == 2 ? 6 : 0);
        q.settings.use_compare = variant == 1 || variant == 2;
        q.settings.try_scalefac_scale = variant == 3;
        q.settings.use_subblock_gain = variant == 3;
        for (size_t n = 0; n < inputs.size(); ++n) {
          for (int block_type : {0, 2}) {
            for (int target : {0, 130, 900, 4095}) {
              // Odd inputs get the tighter allowance, 1e-14 against 1e-7, so many bands are
              // amplified. Target 0 leaves no bits at all.
              const loop_result r = run_loop(q, inputs[n], target, n % 2 ? 1e-14 : 1e-7, block_type);
              ASSERT_LE(r.gi.part2_3_length, target < 0 ? 0 : target);
              ASSERT_GE(r.gi.global_gain, 0);
              ASSERT_LE(r.gi.global_gain, 255);
              // The side information must describe exactly the Huffman bits written, or the frame
              // would not match its layout.
              ASSERT_EQ(r.gi.part2_3_length - r.gi.scalefac_bits,
                        quant_test::formatter_huffman_bits(q.quant.sfb_bounds, r.ix, r.gi))
                  << "rate " << rate << " quality " << quality << " variant " << variant << " input " << n;
            }
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// Field-by-field equality over every granule_info field the step search or rate loop may set.
bool same_granule(const granule_info& a, const granule_info& b) {
  return a.part2_3_length == b.part2_3_length && a.big_values == b.big_values && a.count1 == b.count1 &&
         a.global_gain == b.global_gain && a.scalefac_compress == b.scalefac_compress &&
         a.window_switching_flag == b.window_switching_flag && a.block_type == b.block_type &&
         a.mixed_block_flag == b.mixed_block_flag && a.table_select[0] == b.table_select[0] &&
         a.table_select[1] == b.table_select[1] && a.table_select[2] == b.table_select[2] &&
         a.subblock_gain[0] == b.subblock_gain[0] && a.subblock_gain[1] == b.subblock_gain[1] &&
         a.subblock_gain[2] == b.subblock_gain[2] && a.region0_count == b.region0_count &&
         a.region1_count == b.region1_count && a.preflag == b.preflag && a.scalefac_scale == b.scalefac_scale &&
         a.count1table_select == b.count1table_select && a.scalefac_bits == b.scalefac_bits &&
         a.long_sfb_count == b.long_sfb_count && a.short_sfb_start == b.short_sfb_start &&
         a.count1_region_bits == b.count1_region_bits && a.lsf_partition_row == b.lsf_partition_row &&
         a.slen[0] == b.slen[0] && a.slen[1] == b.slen[1] && a.slen[2] == b.slen[2] && a.slen[3] == b.slen[3];
}

// A VBR search's trials run step searches and first rate loops on the same magnitudes from
// shifting start gains towards shifting targets; with the memo of counts each must end
// exactly as counting anew does: the bits, every field of the granule and every quantised
// value, also where the last count that wrote them was taken from the memo, and where the
// loudest lines cannot be coded at the lower gains.
TEST(StepSearch, CountsFromTheMemoLeaveEverythingAsCountingAnew) {
  // One stream counts anew and the other passes its vbr_counts. Both are static because a stream
  // is large.
  static quant_test::stream fresh(44100, 1), memo(44100, 1);
  struct layout {
    int block_type;
    int quantizer;
    double level;
  };
  // Block types 0 to 3 with both quantisers at level 0.3. Level 40 makes the loudest lines
  // uncodable at low gains. Level 0.0005 comes with small targets.
  const layout layouts[] = {{0, 1, 0.3},  {0, 0, 0.3},  {2, 1, 0.3}, {1, 1, 0.3},
                            {3, 0, 0.3},  {0, 1, 40.0}, {2, 0, 40.0}, {0, 1, 0.0005}, {3, 1, 0.0005}};
  std::mt19937 rng(23);
  int taken_from_memo = 0;
  for (const layout& l : layouts) {
    fresh.settings.table_quantizer = memo.settings.table_quantizer = l.quantizer;
    const mag34_lines mag34 = mag34_of(quant_test::music_spectrum(5 + l.block_type, l.level));
    for (int search = 0; search < 3; ++search) {
      // Each search starts its memo afresh, and its ten trials share it.
      huff_count_memo_begin(&memo.quant.vbr_counts);
      for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(testing::Message() << "block " << l.block_type << " quantiser " << l.quantizer << " level "
                                        << l.level << " search " << search << " trial " << trial);
        // Faint spectra get targets from 0 to 59, the rest from 100 to 3099. Start gains range
        // from 120 to 239.
        const int desired = (l.level < 0.01 ? 0 : 100) + static_cast<int>(rng() % (l.level < 0.01 ? 60 : 3000));
        const int first_gain = 120 + static_cast<int>(rng() % 120);
        // Alternating start step sizes compare both search paths.
        fresh.quant.step_search_size = memo.quant.step_search_size = trial % 2 ? 2 : 4;
        // Fields a count may leave alone hold what the last trial left, other in every trial.
        granule_info gi_fresh{};
        gi_fresh.block_type = l.block_type;
        gi_fresh.window_switching_flag = l.block_type != 0;
        for (int r = 0; r < 3; ++r) gi_fresh.table_select[r] = static_cast<int>(rng() % 32);
        gi_fresh.region0_count = static_cast<int>(rng() % 16);
        gi_fresh.region1_count = static_cast<int>(rng() % 8);
        gi_fresh.big_values = static_cast<int>(rng() % 288);
        gi_fresh.count1 = static_cast<int>(rng() % 100);
        gi_fresh.count1table_select = static_cast<int>(rng() % 2);
        gi_fresh.count1_region_bits = static_cast<int>(rng() % 500);
        granule_info gi_memo = gi_fresh;
        int ix_fresh[kGranuleLines], ix_memo[kGranuleLines];
        for (int i = 0; i < kGranuleLines; ++i) ix_fresh[i] = ix_memo[i] = i % 5;  // what the last trial left
        const int bits_fresh =
            quant_step_search(&fresh.quant, &fresh.settings, desired, first_gain, ix_fresh, &mag34, &gi_fresh);
        const int bits_memo = quant_step_search(&memo.quant, &memo.settings, desired, first_gain, ix_memo, &mag34,
                                                &gi_memo, &memo.quant.vbr_counts);
        EXPECT_EQ(bits_memo, bits_fresh);
        EXPECT_TRUE(same_granule(gi_memo, gi_fresh));
        EXPECT_TRUE(std::equal(ix_memo, ix_memo + kGranuleLines, ix_fresh));
        EXPECT_EQ(memo.quant.step_search_size, fresh.quant.step_search_size);
        // The first pass's rate loop goes on from the next gain on the same magnitudes.
        const int budget = desired - static_cast<int>(rng() % 200);
        // The rate loop goes on one gain above where the search ended, unless it is at the bound.
        // Its budget lies up to 199 bits below desired.
        if (gi_fresh.global_gain < kMaxGlobalGain) ++gi_fresh.global_gain, ++gi_memo.global_gain;
        EXPECT_EQ(quant_rate_loop(&memo.quant, &memo.settings, &mag34, ix_memo, budget, &gi_memo,
                                  &memo.quant.vbr_counts),
                  quant_rate_loop(&fresh.quant, &fresh.settings, &mag34, ix_fresh, budget, &gi_fresh));
        EXPECT_TRUE(same_granule(gi_memo, gi_fresh));
        EXPECT_TRUE(std::equal(ix_memo, ix_memo + kGranuleLines, ix_fresh));
        // Counts trials after the first of each search, which run with a filled memo: 9 layouts ×
        // 3 searches × 9 = 243.
        taken_from_memo += trial > 0;
      }
    }
  }
  EXPECT_GT(taken_from_memo, 0);
}

// After an amplification the values ix holds stay those of the unamplified lines: quantising
// only the lines amplified must give what quantising every line afresh gives, for both
// quantisers and block layouts, also where the amplified lines move the zero tail.
TEST(Quantisers, QuantisingTheAmplifiedLinesAloneAgreesWithQuantisingAfresh) {
  quant_test::stream q(44100, 1);
  std::mt19937 rng(31);
  for (int block_type : {0, 2}) {
    for (int quantizer = 0; quantizer < 2; ++quantizer) {
      for (double level : {0.001, 0.3, 5.0}) {
        SCOPED_TRACE(testing::Message() << "block " << block_type << " quantiser " << quantizer << " level " << level);
        granule_info gi{};
        gi.block_type = block_type;
        gi.window_switching_flag = block_type != 0;
        gi.long_sfb_count = block_type == 2 ? 0 : kLongBands;
        gi.short_sfb_start = block_type == 2 ? 0 : kShortBands;
        gi.scalefac_scale = quantizer;
        gi.global_gain = 150 + static_cast<int>(rng() % 60);
        mag34_lines mag34 = mag34_of(quant_test::music_spectrum(9 + block_type, level));
        scalefac_set sf{};
        int ix[kGranuleLines];
        // Quantiser 1 is the offset one, 0 the fixed one. A null change list quantises every line
        // afresh.
        auto quantise = [&](int* out, const mag34_changes* changed) {
          return quantizer == 1 ? quant_quantize_offset(&mag34, out, &gi, changed)
                                : quant_quantize_fixed(&mag34, out, &gi, changed);
        };
        quantise(ix, nullptr);
        for (int pass = 0; pass < 6; ++pass) {
          double db[kBandNoiseSize];
          // About a third of the values are 1.0 and the rest -5.0, so amplification hits scattered
          // bands.
          for (double& v : db) v = rng() % 3 == 0 ? 1.0 : -5.0;
          mag34_changes changes;
          // A pass that amplifies nothing is skipped. Once the magnitudes cannot be coded at the
          // gain, the loop stops.
          if (quant_amplify(&q.quant, &mag34, &gi, &sf, db, &changes) == 0) continue;
          if (!huff_values_codable(&mag34, gi.global_gain)) break;
          int fresh[kGranuleLines];
          // ix still holds the previous pass's values. Quantising only the changes must bring it,
          // and the return value, to a full quantisation's result.
          EXPECT_EQ(quantise(ix, &changes), quantise(fresh, nullptr));
          ASSERT_TRUE(std::equal(ix, ix + kGranuleLines, fresh)) << "pass " << pass;
        }
      }
    }
  }
}

}  // namespace
