// The joint mid/side loop: its targets, silent channels, a single pass without noise
// measurement, the noise of the rebuilt left and right channels, and its memo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_joint.h"
#include "quantization/quant_loop.h"
#include "quantization/quant_setup.h"
#include "quantization/reservoir.h"
#include "tests/quantization/quant_fixture.h"

namespace {

TEST(JointTargets, PerceptualEntropyShiftAndCap) {
  granule_info lng{}, shrt{};
  shrt.block_type = 2;
  struct case_row {
    const char* what;
    int fill;
    bool short_blocks;
    double pe0, pe1, ratio;
    int t0, t1;
  };
  // mean 1524, empty reservoir: 1424 budget, 712 each, no extra bits.
  const case_row rows[] = {
      {"model off, long", 0, false, 700, 700, 0.5, 712, 712},
      {"model off, short, extra", 3000, true, 700, 700, 0.5, 712 + 500, 712 + 500},
      {"larger pe of the two", 3000, false, 700, 1061, 0.5, 712 + 200, 712 + 200},
      {"adds beyond the extra bits", 3000, false, 10000, 0, 0.5, 712 + 1226, 712 + 1226},
      {"ratio 0 moves a third", 0, false, 700, 700, 0.0, 712 + 234, 477},  // each truncated
  };
  for (const case_row& r : rows) {
    const reservoir_state rv{r.fill, 4088};
    const double pe[2] = {r.pe0, r.pe1};
    int t[2];
    const granule_info* gi = r.short_blocks ? &shrt : &lng;
    quant_joint_targets(&rv, t, 1524, gi, gi, pe, r.ratio);
    EXPECT_EQ(t[0], r.t0) << r.what;
    EXPECT_EQ(t[1], r.t1) << r.what;
  }
  // A side target that would fall to 125 or below keeps its bits (mean 300: 140 each).
  const reservoir_state empty{0, 4088};
  const double pe[2] = {700, 700};
  int t[2];
  quant_joint_targets(&empty, t, 300, &lng, &lng, pe, 0.0);
  EXPECT_EQ(t[0], 140);
  EXPECT_EQ(t[1], 140);
}

struct joint_granule {
  double xr[2][kGranuleLines]{};
  double xr_ms[2][kGranuleLines]{};
  int ix[2][kGranuleLines]{};
  scalefac_set sf[2]{};
  band_masking masking[2]{};
  double pe[2] = {700, 700};
  double ratio[2] = {0.5, 0.5};
};

// Quantises granule 0 of the stream's side information with an empty reservoir.
void run_joint(quant_test::stream& q, joint_granule& g) {
  for (int ch = 0; ch < 2; ++ch) {
    q.side_info.gr[0][ch].long_sfb_count = 21;
    q.side_info.gr[0][ch].short_sfb_start = 12;
    for (int b = 0; b < 21; ++b) {
      g.masking[ch].energy_l[b] = 1.0;
      g.masking[ch].threshold_l[b] = 1e-3;
    }
  }
  q.quant.reservoir = reservoir_state{0, 4088};
  quant_joint_ms_loop(&q.quant, &q.settings, &q.header, g.xr_ms, g.xr, 1524, g.ix, g.sf, 0, &q.side_info, g.masking,
                      g.pe, g.ratio, nullptr);
}

TEST(JointLoop, SilentChannelsAreNotQuantised) {
  quant_test::stream q(44100, 2);
  static joint_granule zero;
  zero = joint_granule{};
  run_joint(q, zero);
  EXPECT_EQ(q.side_info.gr[0][0].part2_3_length, 0);
  EXPECT_EQ(q.side_info.gr[0][1].part2_3_length, 0);

  // Identical channels: the side is all zero and keeps its reset state.
  static joint_granule same;
  same = joint_granule{};
  const std::vector<double> xr = quant_test::music_spectrum(21, 0.05);
  for (int i = 0; i < kGranuleLines; ++i) same.xr[0][i] = same.xr[1][i] = xr[i];
  run_joint(q, same);
  const granule_info& mid = q.side_info.gr[0][0];
  const granule_info& side = q.side_info.gr[0][1];
  EXPECT_GT(mid.part2_3_length, 0);
  EXPECT_LE(mid.part2_3_length, 712 + 0);
  EXPECT_EQ(mid.part2_3_length - mid.scalefac_bits,
            quant_test::formatter_huffman_bits(q.quant.sfb_bounds, same.ix[0], mid));
  EXPECT_EQ(side.part2_3_length, 0);
  EXPECT_EQ(side.global_gain, 210);
  for (int v : same.ix[1]) ASSERT_EQ(v, 0);
}

TEST(JointLoop, WithoutNoiseMeasurementOnePassDecides) {
  quant_test::stream q(44100, 2, 9);
  static joint_granule g;
  g = joint_granule{};
  const std::vector<double> l = quant_test::music_spectrum(22, 0.05), r = quant_test::music_spectrum(23, 0.05);
  for (int i = 0; i < kGranuleLines; ++i) {
    g.xr[0][i] = l[i];
    g.xr[1][i] = r[i];
  }
  run_joint(q, g);
  for (int ch = 0; ch < 2; ++ch) {
    const granule_info& gi = q.side_info.gr[0][ch];
    EXPECT_EQ(gi.scalefac_bits, 0) << ch;
    for (int b = 0; b < 21; ++b) EXPECT_EQ(g.sf[ch].scalefac_l[b], 0);
    EXPECT_GT(gi.part2_3_length, 0);
    EXPECT_EQ(gi.part2_3_length, quant_test::formatter_huffman_bits(q.quant.sfb_bounds, g.ix[ch], gi));
  }
}

TEST(JointNoise, ShortWindowErrorsLandInTheirOwnBand) {
  quant_test::stream q(44100, 2);
  granule_info gm{}, gs{};
  gm.block_type = gs.block_type = 2;
  gm.global_gain = gs.global_gain = 210;
  granule_info* gi[2] = {&gm, &gs};
  static double xr_ms[2][kGranuleLines];
  static int ix[2][kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) {
    ix[0][i] = ix[1][i] = 1;
    xr_ms[0][i] = xr_ms[1][i] = 1.0;  // exact at step 1
  }
  // Side error 0.5 at frequency line 9 (short band 2) of window 1.
  xr_ms[1][3 * 9 + 1] = 1.5;
  double allowed[2][kAllowedBands];
  for (auto& a : allowed) {
    for (double& v : a) v = 1e-3;
  }
  static double noise[2][kBandNoiseSize], value[2][kBandNoiseSize];
  const scalefac_set sf[2] = {};
  int over[2];
  double over_noise[2];
  quant_measure_noise_joint(&q.quant, xr_ms, ix, gi, noise, value, allowed, sf, over, over_noise);
  EXPECT_EQ(over[0], 1);
  EXPECT_EQ(over[1], 1);
  const int band = noise_index_short(2, 1);
  const int n = q.quant.sfb_bounds.short_starts[3] - q.quant.sfb_bounds.short_starts[2];
  EXPECT_DOUBLE_EQ(noise[0][band], 0.25 * 0.5 / n);
  EXPECT_DOUBLE_EQ(noise[1][band], 0.25 * 0.5 / n);
  EXPECT_EQ(value[0][band], 1.0);
  EXPECT_DOUBLE_EQ(over_noise[0], 10 * std::log10(0.25 * 0.5 / n / 1e-3));
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 12; ++b) {
      if (w == 1 && b == 2) continue;
      EXPECT_EQ(noise[0][noise_index_short(b, w)], 0.0) << b << " " << w;
      EXPECT_EQ(value[1][noise_index_short(b, w)], 0.0) << b << " " << w;
    }
  }
}

// The joint loop's course on one granule: mid and side quantised at a run of gains, their
// noisiest bands amplified pass after pass. Every measurement through the one memo must equal,
// to the bit, the same measurement made afresh: bands taken over, bands of one channel or both
// all zero, bands with no allowance at all.
TEST(JointNoise, EveryMeasurementThroughTheMemoEqualsAFreshOne) {
  static quant_test::stream q(44100, 2);
  struct measured {
    double noise[2][kBandNoiseSize];
    double value[2][kBandNoiseSize];
    int over[2];
    double over_noise[2];
  };
  for (int block_type : {0, 2}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "block " << block_type << " seed " << seed);
      std::vector<double> xr[2] = {quant_test::music_spectrum(seed * 31 + block_type, 0.3),
                                   quant_test::music_spectrum(seed * 37 + 5, 0.3 / (1 + seed))};
      static double xr_ms[2][kGranuleLines];
      for (int ch = 0; ch < 2; ++ch) {
        // Silent tops of different heights: bands of one channel zero, then of both.
        for (int i = 0; i < kGranuleLines; ++i) xr_ms[ch][i] = i < 250 + 100 * ch ? xr[ch][i] : 0.0;
      }
      double allowed[2][kAllowedBands];
      for (int ch = 0; ch < 2; ++ch) {
        // Every third band far above its noise: never amplified, so its values and steps stay.
        for (int a = 0; a < kAllowedBands; ++a) allowed[ch][a] = a % 3 == 0 ? 1e3 : 1e-9 * (1 + (a + ch) % 5);
      }
      allowed[1][4] = 0.0;  // no allowance: infinite dB
      granule_info g[2] = {};
      granule_info* gi[2] = {&g[0], &g[1]};
      mag34_lines mag34[2];
      scalefac_set sf[2] = {};
      for (int ch = 0; ch < 2; ++ch) {
        g[ch].block_type = block_type;
        g[ch].window_switching_flag = block_type == 2;
        g[ch].long_sfb_count = block_type == 2 ? 0 : 21;
        g[ch].short_sfb_start = block_type == 2 ? 0 : 12;
        g[ch].global_gain = 160 + 10 * ch;
        quant_compute_mag34(xr_ms[ch], &g[ch], &mag34[ch]);
      }
      joint_noise_memo memo;
      static int ix[2][kGranuleLines];
      for (int pass = 0; pass < 8; ++pass) {
        // Mostly the gains stay, now and then one moves, as in the rate loops.
        if (pass % 3 == 2) ++g[pass % 2].global_gain;
        for (int ch = 0; ch < 2; ++ch) {
          if (mag34[ch].max > kMaxQuantValue / quant_tables().inverse_step_table[g[ch].global_gain]) {
            g[ch].global_gain += 20;
          }
          (void)quant_quantize_offset(&mag34[ch], ix[ch], &g[ch]);
        }
        static measured fresh, through;
        quant_measure_noise_joint(&q.quant, xr_ms, ix, gi, fresh.noise, fresh.value, allowed, sf, fresh.over,
                                  fresh.over_noise);
        quant_measure_noise_joint(&q.quant, xr_ms, ix, gi, through.noise, through.value, allowed, sf, through.over,
                                  through.over_noise, &memo);
        for (int ch = 0; ch < 2; ++ch) {
          EXPECT_EQ(fresh.over[ch], through.over[ch]) << "pass " << pass;
          EXPECT_EQ(std::memcmp(&fresh.over_noise[ch], &through.over_noise[ch], sizeof(double)), 0) << "pass " << pass;
          EXPECT_EQ(std::memcmp(fresh.noise[ch], through.noise[ch], sizeof fresh.noise[ch]), 0) << "pass " << pass;
          EXPECT_EQ(std::memcmp(fresh.value[ch], through.value[ch], sizeof fresh.value[ch]), 0) << "pass " << pass;
        }
        for (int ch = 0; ch < 2; ++ch) (void)quant_amplify(&q.quant, &mag34[ch], &g[ch], &sf[ch], fresh.value[ch]);
      }
    }
  }
}

}  // namespace
