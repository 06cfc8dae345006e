// The loops' shared tables against their formulas, the threshold of hearing per band, the
// set-up of a run, and the per-frame set-up of the mid/side switches and band counts.
#include <gtest/gtest.h>

#include <cmath>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_setup.h"
#include "tests/quantization/quant_fixture.h"

namespace {

TEST(QuantTables, StepAndPowerTablesEqualTheirFormulas) {
  const quant_power_tables& t = quant_tables();
  for (int i = 0; i < kStepTableSize; ++i) {
    EXPECT_EQ(t.step_table[i], std::pow(2.0, 0.25 * (i - 210))) << i;
    EXPECT_EQ(t.inverse_step_table[i], std::pow(2.0, -0.1875 * (i - 210))) << i;
  }
  EXPECT_EQ(t.step_table[210], 1.0);
  EXPECT_EQ(t.step_table[214], 2.0);
  for (int i = 0; i < kPow43TableSize; ++i) ASSERT_EQ(t.pow43_table[i], std::pow(double(i), 4.0 / 3.0)) << i;
  EXPECT_DOUBLE_EQ(t.pow43_table[8], 16.0);
  // Outside the table the same rule holds (quiet bands with large scalefactors).
  EXPECT_EQ(quant_step_size(-6), std::pow(2.0, 0.25 * (-216)));
  EXPECT_EQ(quant_step_size(100), t.step_table[100]);
  // Built once: every call sees the same tables.
  EXPECT_EQ(&quant_tables(), &t);
}

TEST(QuantTables, RoundingOffsetsRoundAtTheMidpointOfThe43Powers) {
  const double* rounding_offset_table = quant_tables().rounding_offset_table;
  EXPECT_NEAR(rounding_offset_table[0], 1.0 - std::pow(0.5, 0.75), 1e-15);
  EXPECT_NEAR(rounding_offset_table[0], 0.4054, 1e-4);
  EXPECT_EQ(rounding_offset_table[kPow43TableSize - 1], 0.5);
  for (int i = 1; i < kPow43TableSize - 1; ++i) {
    ASSERT_GT(rounding_offset_table[i], rounding_offset_table[i - 1] - 1e-12) << i;
    ASSERT_LT(rounding_offset_table[i], 0.5) << i;
  }
  // v + offset reaches i + 1 exactly where v^(4/3) passes the midpoint: check with long double
  // just below and above the midpoint of a dense range of i.
  for (int i = 0; i < kPow43TableSize - 1; i += 7) {
    const long double mid = (std::pow((long double)i, 4.0L / 3) + std::pow((long double)i + 1, 4.0L / 3)) / 2;
    const double v_mid = static_cast<double>(std::pow(mid, 0.75L));
    const double below = v_mid * (1 - 1e-12), above = v_mid * (1 + 1e-12);
    EXPECT_EQ(static_cast<int>(below + rounding_offset_table[i]), i) << i;
    EXPECT_EQ(static_cast<int>(above + rounding_offset_table[static_cast<int>(above)]), i + 1) << i;
  }
}

TEST(QuantTables, AthIsLowestAround3kHzAndNoathLowersItBy86dB) {
  quant_test::stream q(44100, 2);
  const double* ath_long = q.quant.ath_long;
  int lowest = 0, highest = 0;
  for (int b = 1; b < kLongBands; ++b) {
    if (ath_long[b] < ath_long[lowest]) lowest = b;
    if (ath_long[b] > ath_long[highest]) highest = b;
  }
  EXPECT_EQ(lowest, 12);
  EXPECT_EQ(q.quant.sfb_bounds.long_starts[12], 74);
  EXPECT_EQ(highest, 20);
  for (int b = 1; b < 20; ++b) EXPECT_LT(ath_long[b], ath_long[0]) << b;

  double normal_long[kLongBands], normal_short[kShortBands];
  quant_ath_bands(&q.settings, &q.header, &q.quant.sfb_bounds, normal_long, normal_short);
  q.settings.no_ath = 1;
  double low_long[kLongBands], low_short[kShortBands];
  quant_ath_bands(&q.settings, &q.header, &q.quant.sfb_bounds, low_long, low_short);
  for (int b = 0; b < kLongBands; ++b) EXPECT_NEAR(low_long[b] / normal_long[b], std::pow(10.0, -8.6), 1e-20) << b;
  for (int b = 0; b < kShortBands; ++b) EXPECT_NEAR(low_short[b] / normal_short[b], std::pow(10.0, -8.6), 1e-20) << b;
  // A run with --noath keeps the lowered thresholds.
  q.restart();
  for (int b = 0; b < kLongBands; ++b) EXPECT_EQ(q.quant.ath_long[b], low_long[b]) << b;
}

TEST(QuantInit, StartsEveryRunAlikeWhateverTheStateHeld) {
  quant_test::stream q(22050, 2);
  // The bounds of 22.05 kHz: row 0 of the boundary table.
  for (int b = 0; b < kLongBandStarts; ++b) EXPECT_EQ(q.quant.sfb_bounds.long_starts[b], sfb_boundary_table[0][b]);
  for (int b = 0; b < kShortBandStarts; ++b) {
    EXPECT_EQ(q.quant.sfb_bounds.short_starts[b], sfb_boundary_table[0][kLongBandStarts + b]);
  }
  q.quant.start_gain[1] = 77;
  q.quant.start_gain_joint[0] = 99;
  q.quant.step_search_size = 2;
  q.quant.masking_scale = 0.25f;
  q.quant.reservoir.resv_bits = 1234;
  q.quant.reservoir.resv_limit = 2040;
  q.side_info.main_data_begin = 99;
  q.restart();
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(q.quant.start_gain[ch], 180);
    EXPECT_EQ(q.quant.start_gain_joint[ch], 180);
  }
  EXPECT_EQ(q.quant.step_search_size, 4);
  EXPECT_EQ(q.quant.masking_scale, 1.0f);
  EXPECT_EQ(q.quant.reservoir.resv_bits, 0);
  EXPECT_EQ(q.quant.reservoir.resv_limit, 0);
  // Nothing in the empty reservoir for the first frame to point back to.
  EXPECT_EQ(q.side_info.main_data_begin, 0);
}

TEST(QuantFrameInit, MidSideSwitchesFollowTheModeExtensionAndThresholds) {
  quant_test::stream q(44100, 2);
  static quant_values ix;
  ix[1][1][575] = 7;
  frame_side_info si{};
  q.header.mode_extension = 2;
  q.settings.ms_thresholds = 1;
  quant_frame_init(&q.quant, &q.settings, &q.header, &si, ix);
  EXPECT_EQ(q.quant.ms_transform_flag, 1);
  EXPECT_EQ(q.quant.ms_shift_bits_flag, 1);
  EXPECT_EQ(q.quant.ms_joint_loop_flag, 0);
  EXPECT_EQ(ix[1][1][575], 7);

  q.settings.ms_thresholds = 0;
  quant_frame_init(&q.quant, &q.settings, &q.header, &si, ix);
  EXPECT_EQ(q.quant.ms_joint_loop_flag, 1);
  EXPECT_EQ(ix[1][1][575], 0);

  q.header.mode_extension = 0;
  quant_frame_init(&q.quant, &q.settings, &q.header, &si, ix);
  EXPECT_EQ(q.quant.ms_transform_flag + q.quant.ms_shift_bits_flag + q.quant.ms_joint_loop_flag, 0);
}

TEST(QuantFrameInit, BandCountsFollowTheBlockTypeAndTheFrameResets) {
  quant_test::stream q(22050, 2);
  static quant_values ix;
  frame_side_info si{};
  si.main_data_begin = 99;
  si.stuffing_bits = 12;
  si.scfsi[1][2] = 1;
  si.gr[0][0].block_type = 2;
  si.gr[0][0].window_switching_flag = 1;
  si.gr[0][1].block_type = 2;  // without window switching it counts as long
  quant_frame_init(&q.quant, &q.settings, &q.header, &si, ix);
  EXPECT_EQ(si.stuffing_bits, 0);
  EXPECT_EQ(si.scfsi[1][2], 0);
  EXPECT_EQ(si.gr[0][0].long_sfb_count, 0);
  EXPECT_EQ(si.gr[0][0].short_sfb_start, 0);
  EXPECT_EQ(si.gr[0][1].long_sfb_count, 21);
  EXPECT_EQ(si.gr[0][1].short_sfb_start, 12);
  // The formatter's pointer back into the reservoir is not the frame set-up's to change.
  EXPECT_EQ(si.main_data_begin, 99);
}

}  // namespace
