// Allowed distortion, noise measurement, amplification and the seven comparison modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_noise.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"
#include "tests/quantization/quant_fixture.h"

namespace {

granule_info long_granule(int global_gain) {
  granule_info gi{};
  gi.global_gain = global_gain;
  gi.long_sfb_count = 21;
  gi.short_sfb_start = 12;
  return gi;
}

granule_info short_granule(int global_gain) {
  granule_info gi{};
  gi.global_gain = global_gain;
  gi.block_type = 2;
  gi.window_switching_flag = 1;
  gi.long_sfb_count = 0;
  gi.short_sfb_start = 0;
  return gi;
}

struct measured {
  int over;
  double over_noise, total, max;
  double noise[kBandNoiseSize], db[kBandNoiseSize];
};

measured measure(const quant_test::stream& q, const double* xr, const int* ix, const granule_info& gi,
                 const double* allowed) {
  measured m{};
  scalefac_set sf{};
  m.over = quant_measure_noise(&q.quant, xr, ix, &gi, m.noise, m.db, allowed, &sf, &m.over_noise, &m.total, &m.max);
  return m;
}

TEST(NoiseMeasurement, ExactBandsReportMinus30dBAndMeansAreOverAllBands) {
  quant_test::stream q(44100, 1);
  const sfb_bounds_record& bounds = q.quant.sfb_bounds;
  const double* pow43_table = quant_tables().pow43_table;
  // Every line exactly on the quantiser grid of global_gain 210 (step 1): value 2 -> 2^(4/3).
  double xr[kGranuleLines];
  int ix[kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) {
    ix[i] = 2;
    xr[i] = (i % 2 ? -1 : 1) * pow43_table[2];
  }
  double allowed[kAllowedBands];
  for (double& a : allowed) a = 1.0;
  const granule_info gi = long_granule(210);
  measured m = measure(q, xr, ix, gi, allowed);
  EXPECT_EQ(m.over, 0);
  EXPECT_DOUBLE_EQ(m.max, -30.0);
  EXPECT_DOUBLE_EQ(m.total, -30.0);

  // One band 10 dB over its allowance: over_noise is its dB value undivided, the total is
  // the mean over the 21 bands.
  const int b = 5;
  for (int i = bounds.long_starts[b]; i < bounds.long_starts[b + 1]; ++i) xr[i] += (i % 2 ? -1 : 1) * std::sqrt(10.0);
  m = measure(q, xr, ix, gi, allowed);
  EXPECT_EQ(m.over, 1);
  EXPECT_NEAR(m.over_noise, 10.0, 1e-9);
  EXPECT_NEAR(m.max, 10.0, 1e-9);
  EXPECT_NEAR(m.total, (20 * -30.0 + 10.0) / 21, 1e-9);
  EXPECT_NEAR(m.noise[b], 10.0, 1e-9);

  // Two bands over: their mean.
  const int c = 9;
  for (int i = bounds.long_starts[c]; i < bounds.long_starts[c + 1]; ++i) xr[i] += (i % 2 ? -1 : 1) * std::sqrt(100.0);
  m = measure(q, xr, ix, gi, allowed);
  EXPECT_EQ(m.over, 2);
  EXPECT_NEAR(m.over_noise, 15.0, 1e-9);
}

TEST(NoiseMeasurement, ShortBandsUseScalefactorsSubblockGainAndStepsBelowTheTable) {
  quant_test::stream q(44100, 1);
  granule_info gi = short_granule(4);
  gi.subblock_gain[1] = 2;  // window 1 at index 4 - 16 = -12, below the table
  scalefac_set sf{};
  sf.scalefac_s[3][2] = 1;  // window 2, band 3 at index 4 - 2
  double xr[kGranuleLines];
  int ix[kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) {
    const int w = i % 3;
    const int index = w == 1 ? -12 : 4;
    ix[i] = 1;
    xr[i] = std::pow(2.0, 0.25 * (index - 210));
  }
  double allowed[kAllowedBands];
  for (double& a : allowed) a = 1e-60;
  double noise[kBandNoiseSize], db[kBandNoiseSize], over_noise, total, max;
  const int over = quant_measure_noise(&q.quant, xr, ix, &gi, noise, db, allowed, &sf, &over_noise, &total, &max);
  // Every band is exact except band 3 of window 2, whose step is 2^0.5 larger.
  EXPECT_EQ(over, 1);
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 12; ++b) {
      const double expected = (w == 2 && b == 3) ? std::pow(xr[2] * (1 - std::sqrt(0.5)), 2) : 0.0;
      EXPECT_NEAR(noise[noise_index_short(b, w)], expected, expected * 1e-9 + 1e-90) << b << " " << w;
    }
  }
}

TEST(AllowedDistortion, ScalesTheModelThresholdAndFallsBackToTheAth) {
  quant_test::stream q(44100, 1);
  const double* ath_long = q.quant.ath_long;
  const double* ath_short = q.quant.ath_short;
  double xr[kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) xr[i] = 0.01;
  band_masking masking{};
  for (int b = 0; b < kLongBands; ++b) {
    masking.energy_l[b] = b == 3 ? 0.0 : 50.0;
    masking.threshold_l[b] = 0.5;
  }
  granule_info gi = long_granule(210);
  double allowed[kAllowedBands];
  const int above = quant_allowed_distortion(&q.quant, &q.settings, xr, &masking, &gi, allowed);
  EXPECT_EQ(above, 21);
  EXPECT_DOUBLE_EQ(allowed[0], 1e-4 * 0.5 / 50.0);
  EXPECT_DOUBLE_EQ(allowed[3], ath_long[3]);  // no model energy: the ATH
  // The VBR loop's masking scale multiplies what the model allows.
  q.quant.masking_scale = 0.5f;
  (void)quant_allowed_distortion(&q.quant, &q.settings, xr, &masking, &gi, allowed);
  EXPECT_DOUBLE_EQ(allowed[0], 0.5 * 1e-4 * 0.5 / 50.0);
  q.quant.masking_scale = 1.0f;

  q.settings.ath_only = 1;
  EXPECT_EQ(quant_allowed_distortion(&q.quant, &q.settings, xr, &masking, &gi, allowed), 0);
  for (int b = 0; b < kLongBands; ++b) EXPECT_EQ(allowed[b], ath_long[b]);
  gi = short_granule(210);
  EXPECT_EQ(quant_allowed_distortion(&q.quant, &q.settings, xr, &masking, &gi, allowed), 0);
  EXPECT_EQ(allowed[allowed_index_short(11, 2)], ath_short[11]);
}

TEST(Amplification, RaisesTheBandsNearTheWorstOrAllBandsOverTheLimit) {
  quant_test::stream q(44100, 1);
  const sfb_bounds_record& bounds = q.quant.sfb_bounds;
  struct case_row {
    double worst;          // largest band value
    double other;          // value of band 7
    bool other_amplified;
  };
  const case_row rows[] = {
      {-10.0, -10.4, true}, {-10.0, -10.6, false}, {3.0, 0.1, true}, {3.0, -0.1, false}, {3.0, 0.0, false}};
  for (const case_row& r : rows) {
    const granule_info gi = long_granule(180);
    scalefac_set sf{};
    mag34_lines mag34;
    for (double& v : mag34.value) v = 1.0;
    mag34_summarize(&mag34);
    double db[kBandNoiseSize];
    for (double& v : db) v = -25.0;
    db[2] = r.worst;
    db[7] = r.other;
    const int amplified = quant_amplify(&q.quant, &mag34, &gi, &sf, db);
    EXPECT_EQ(amplified, r.other_amplified ? 2 : 1) << r.worst << " " << r.other;
    EXPECT_EQ(sf.scalefac_l[2], 1);
    EXPECT_EQ(sf.scalefac_l[7], r.other_amplified ? 1 : 0);
    EXPECT_DOUBLE_EQ(mag34.value[bounds.long_starts[2]], std::pow(2.0, 0.375));
    EXPECT_EQ(mag34.value[bounds.long_starts[3]], 1.0);
    EXPECT_EQ(mag34.max, mag34.value[bounds.long_starts[2]]);
  }
  // A granule whose worst band sits exactly at its allowance amplifies nothing: the loops
  // must stop rather than repeat the same pass.
  granule_info gi = long_granule(180);
  gi.scalefac_scale = 1;
  scalefac_set sf{};
  mag34_lines mag34;
  for (double& v : mag34.value) v = 1.0;
  mag34_summarize(&mag34);
  double db[kBandNoiseSize];
  for (double& v : db) v = -5.0;
  db[4] = 0.0;
  EXPECT_EQ(quant_amplify(&q.quant, &mag34, &gi, &sf, db), 0);
  db[4] = 1.0;
  EXPECT_EQ(quant_amplify(&q.quant, &mag34, &gi, &sf, db), 1);
  EXPECT_DOUBLE_EQ(mag34.value[bounds.long_starts[4]], std::pow(2.0, 0.75));
  EXPECT_EQ(mag34.max, mag34.value[bounds.long_starts[4]]);
}

// Amplification keeps the record's block and tail maxima as a full rescan of its values would
// make them, whichever bands it raises (low, high, the largest line's or not), long or short.
TEST(Amplify, KeepsTheMaximaOfAFullRescan) {
  static quant_test::stream q(44100, 1);
  for (int block_type : {0, 2}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << "block " << block_type << " seed " << seed);
      const std::vector<double> xr = quant_test::music_spectrum(seed * 13 + block_type, 0.2);
      granule_info gi = block_type == 2 ? short_granule(180) : long_granule(180);
      mag34_lines mag34;
      quant_compute_mag34(xr.data(), &gi, &mag34);
      scalefac_set sf{};
      for (int pass = 0; pass < 12; ++pass) {
        // One or two bands over their allowance, somewhere from the bottom to the top.
        double db[kBandNoiseSize];
        for (double& v : db) v = -20.0;
        const int first = (seed * 7 + pass * 5) % 21, second = (seed * 3 + pass * 11) % 21;
        db[block_type == 2 ? noise_index_short(first % 12, pass % 3) : first] = 2.0;
        if (pass % 2 == 1) db[block_type == 2 ? noise_index_short(second % 12, 2 - pass % 3) : second] = 2.0;
        ASSERT_GT(quant_amplify(&q.quant, &mag34, &gi, &sf, db), 0);
        mag34_lines rescanned = mag34;
        mag34_summarize(&rescanned);
        EXPECT_EQ(std::memcmp(rescanned.block_max, mag34.block_max, sizeof mag34.block_max), 0) << "pass " << pass;
        EXPECT_EQ(std::memcmp(rescanned.tail_max, mag34.tail_max, sizeof mag34.tail_max), 0) << "pass " << pass;
        EXPECT_EQ(rescanned.max, mag34.max) << "pass " << pass;
      }
    }
  }
}

TEST(Comparison, EveryModeDecidesAsSpecified) {
  encoder_settings s{};
  struct summary {
    int over;
    double total, over_noise, max;
  };
  struct case_row {
    int mode;
    summary best, candidate;
    int better;
  };
  const case_row rows[] = {
      {0, {3, -5, 2, 1}, {2, -1, 9, 5}, 1},      // fewer bands over
      {0, {2, -5, 2, 1}, {2, 0, 2, 5}, 1},       // equal over and over_noise: the new pass stays
      {0, {2, -5, 2, 1}, {2, -9, 2.5, 0}, 0},
      {1, {0, 0, 0, 1}, {9, 9, 9, 0.5}, 1},
      {1, {0, 0, 0, 1}, {0, 0, 0, 1}, 0},
      {2, {0, -3, 0, 0}, {9, -4, 9, 9}, 1},
      {3, {0, -3, 0, 0}, {0, -4, 0, 1.9}, 1},
      {3, {0, -3, 0, 0}, {0, -4, 0, 2.0}, 0},
      {4, {0, 0, 0, 2.5}, {0, 9, 0, -1}, 1},     // new max <= 0, best max > 2
      {4, {0, -3, 0, -1}, {0, -4, 0, 0.0}, 1},   // best max < 0: new within 2 and lower total
      {4, {0, -3, 1, 1}, {0, -2.5, 0, -0.5}, 1}, // best max > 0: total below best total + over_noise
      {4, {0, -3, 1, 0}, {0, -9, 0, -0.5}, 0},   // best max exactly 0 satisfies neither
      {4, {0, -3, 1, 0.5}, {0, -3.5, 0.2, 1.4}, 1},
      {4, {0, -3, 1, -0.8}, {0, -3.5, 0.2, 0.6}, 1},
      {4, {0, -3, 1, -1.2}, {0, -9, 0, 0.1}, 0},
      {5, {0, -3, 2, 0}, {9, 9, 1, 9}, 1},
      {5, {0, -3, 2, 0}, {0, -3, 2, 0}, 0},
      {5, {0, -3, 2, 0}, {0, -4, 2, 0}, 1},
      {6, {0, -3, 2, 1}, {0, -3, 2, 1}, 1},
      {6, {0, -3, 2, 1}, {0, -2, 2, 1}, 0},
      {6, {0, -3, 2, 1}, {0, 5, 2, 0.5}, 1},
      {7, {9, 9, 9, 9}, {0, -9, 0, -9}, 0},
  };
  for (const case_row& r : rows) {
    s.compare_mode = r.mode;
    EXPECT_EQ(quant_better_noise(&s, r.best.over, r.best.total, r.best.over_noise, r.best.max, r.candidate.over,
                                 r.candidate.total, r.candidate.over_noise, r.candidate.max),
              r.better)
        << "mode " << r.mode << " best max " << r.best.max << " new max " << r.candidate.max;
  }
}

}  // namespace

namespace {

bool same_measurement(const measured& a, const measured& b, int bands_in_use) {
  return a.over == b.over && std::memcmp(&a.over_noise, &b.over_noise, sizeof a.over_noise) == 0 &&
         std::memcmp(&a.total, &b.total, sizeof a.total) == 0 && std::memcmp(&a.max, &b.max, sizeof a.max) == 0 &&
         std::memcmp(a.noise, b.noise, sizeof(double) * bands_in_use) == 0 &&
         std::memcmp(a.db, b.db, sizeof(double) * bands_in_use) == 0;
}

// The loops' own course on one granule: several searches (allowances scaled as the VBR
// trials scale them), each quantising at a run of gains and amplifying the noisiest bands
// pass after pass. Every measurement through the one memo must equal, to the bit, the same
// measurement made afresh: bands taken over, bands all zero, bands at the -30 dB floor,
// bands with no allowance at all.
TEST(NoiseMemo, EveryMeasurementThroughTheMemoEqualsAFreshOne) {
  static quant_test::stream q(44100, 1);
  struct layout {
    int block_type;
    double level;
  };
  const layout layouts[] = {{0, 0.02}, {0, 0.3}, {2, 0.02}, {2, 0.3}};
  int recalled_somewhere = 0;
  for (const layout& l : layouts) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "block " << l.block_type << " level " << l.level << " seed " << seed);
      std::vector<double> xr = quant_test::music_spectrum(seed * 17 + l.block_type, l.level);
      // A silent top: those bands are zero at every step.
      for (int i = 480; i < kGranuleLines; ++i) xr[i] = 0.0;
      granule_info reset = l.block_type == 2 ? short_granule(0) : long_granule(0);
      if (l.block_type == 2) reset.subblock_gain[1] = seed % 2;
      noise_memo memo;
      for (int trial = 0; trial < 4; ++trial) {
        double allowed[kAllowedBands];
        for (int a = 0; a < kAllowedBands; ++a) allowed[a] = 1e-9 * (1 + a % 7) * std::pow(4.0, trial);
        allowed[3] = 0.0;  // no allowance: infinite dB, or NaN clamped to the floor
        allowed[kAllowedBands - 1] = 1e3;  // far above any noise: the floor
        for (int first_gain = 150; first_gain <= 230; first_gain += 16) {
          granule_info gi = reset;
          gi.global_gain = first_gain;
          mag34_lines mag34;
          quant_compute_mag34(xr.data(), &gi, &mag34);
          scalefac_set sf{};
          int ix[kGranuleLines];
          for (int pass = 0; pass < 6; ++pass) {
            if (pass % 3 == 2) ++gi.global_gain;
            const double limit = kMaxQuantValue / quant_tables().inverse_step_table[gi.global_gain];
            if (mag34.max > limit) break;
            (void)quant_quantize_offset(&mag34, ix, &gi);
            measured fresh{}, through{};
            fresh.over = quant_measure_noise(&q.quant, xr.data(), ix, &gi, fresh.noise, fresh.db, allowed, &sf,
                                             &fresh.over_noise, &fresh.total, &fresh.max);
            through.over = quant_measure_noise(&q.quant, xr.data(), ix, &gi, through.noise, through.db, allowed, &sf,
                                               &through.over_noise, &through.total, &through.max, &memo);
            ASSERT_TRUE(same_measurement(fresh, through, kBandNoiseSize))
                << "trial " << trial << " gain " << gi.global_gain << " pass " << pass;
            recalled_somewhere += pass > 0;
            // Given the measured largest value, amplification does what its own scan does.
            mag34_lines told_mag34 = mag34;
            scalefac_set told_sf = sf;
            const int told = quant_amplify(&q.quant, &told_mag34, &gi, &told_sf, fresh.db, nullptr, &through.max);
            const int amplified = quant_amplify(&q.quant, &mag34, &gi, &sf, fresh.db);
            ASSERT_EQ(told, amplified);
            ASSERT_EQ(std::memcmp(&told_sf, &sf, sizeof sf), 0);
            ASSERT_EQ(std::memcmp(told_mag34.value, mag34.value, sizeof mag34.value), 0);
            if (amplified == 0) break;
          }
        }
      }
    }
  }
  EXPECT_GT(recalled_somewhere, 100);
}

}  // namespace
