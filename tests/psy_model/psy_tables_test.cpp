// The model's parameter table and the working tables the set-up makes from it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "front_end/messages.h"
#include "psy_model/psy_model.h"
#include "psy_model/psy_tables.h"

namespace {

// These are the rates of the table's blocks, in the order each part lists them, as
// BlocksHaveTheModelsLayout checks.
constexpr int kRates[kPsyRateBlocks] = {48000, 44100, 32000, 24000, 22050, 16000};

// Holds one part's block for one rate: the rate and each row's kPsyRowValues numbers.
struct block_view {
  int rate;
  std::vector<std::vector<double>> rows;
};

// The table walked independently of the set-up: [part][rate block].
std::vector<std::vector<block_view>> walk_table() {
  // The table is walked part by part and, within each part, rate block by rate block. Each block
  // starts with its rate and its row count minus one, followed by the rows. For example, the 44100
  // Hz long block stores 62 and has 63 rows.
  std::vector<std::vector<block_view>> parts(kPsyTableSections);
  int pos = 0;
  for (int part = 0; part < kPsyTableSections; ++part) {
    for (int b = 0; b < kPsyRateBlocks; ++b) {
      block_view v;
      v.rate = static_cast<int>(psy_data[pos]);
      const int rows = static_cast<int>(psy_data[pos + 1]) + 1;
      pos += 2;
      for (int r = 0; r < rows; ++r, pos += kPsyRowValues) {
        v.rows.emplace_back(psy_data + pos, psy_data + pos + kPsyRowValues);
      }
      parts[static_cast<size_t>(part)].push_back(v);
    }
  }
  // The walk must stop exactly at the table's size, so a wrong count in any header fails here and
  // is not passed on as misread rows.
  EXPECT_EQ(pos, kPsyDataSize);
  return parts;
}

const block_view& block_of(const std::vector<std::vector<block_view>>& t, int part, int rate) {
  for (const block_view& b : t[static_cast<size_t>(part)]) {
    if (b.rate == rate) return b;
  }
  // On a missing block the failure is recorded, and the first block is returned so that the caller
  // still gets a valid reference.
  ADD_FAILURE() << "no block " << part << " " << rate;
  return t[0][0];
}

// Rates above 24000 Hz get version 1 and the others get 0. This is the same split that
// BlocksHaveTheModelsLayout calls mpeg1.
int version_of(int rate) { return rate > 24000 ? 1 : 0; }

// The working tables of a rate, made by the set-up in a record of their own.
std::unique_ptr<psy_tables_record> tables_for(double rate, float cw_limit_khz = 0) {
  auto t = std::make_unique<psy_tables_record>();
  codec_status status;
  psy_fault_text text;
  // The set-up's boolean result and the status it fills in are checked separately, because either
  // one can report the failure.
  EXPECT_TRUE(psy_tables_setup(t.get(), rate, version_of(static_cast<int>(rate)), cw_limit_khz, &status, text));
  EXPECT_TRUE(status.ok()) << "set-up at " << rate << " Hz: code " << status.code;
  return t;
}

TEST(PsyTable, ReferenceRowsComeOutExactly) {
  struct reference_row {
    int part, rate, row;
    double v[6];
  };
  // Each entry gives a part, a rate and a row index, followed by the kPsyRowValues numbers the
  // walk must find there, compared exactly.
  const reference_row rows[] = {
      {0, 44100, 0, {0, 1, 24.5, 4.532, 0.951, 0.0}},
      {0, 44100, 1, {1, 1, 24.5, 4.532, 0.7, 0.431}},
      {0, 44100, 15, {15, 2, 12, 0.018, 0.856, 6.422}},
      {0, 44100, 61, {61, 73, 0, 660.124, 0.475, 24.229}},
      {0, 44100, 62, {62, 18, 0, 162.77, 0.515, 24.442}},
      {0, 16000, 0, {0, 3, 15, 26.7375278, 0.697374165, 0.236874461}},
      {0, 16000, 55, {55, 33, 0, 0.586832225, 0.41819948, 20.8664398}},
      {1, 44100, 0, {0, 1, 4.532, 1, -8.24, 0}},
      {1, 44100, 18, {18, 1, 0.009, 0.616, -7.447, 15.891}},
      {1, 44100, 38, {38, 19, 171.813, 0.447, -4.559, 24.173}},
      {1, 24000, 0, {0, 1, 8.91250896, 0.971850038, 0.150000006, 0}},
      {1, 24000, 44, {44, 9, 0.802125871, 0.425207615, 0.400000006, 22.8164864}},
      {2, 44100, 0, {0, 3, 0, 4, 1, 0.056}},
      {2, 44100, 1, {1, 3, 4, 7, 0.944, 0.611}},
      {2, 44100, 5, {5, 1, 17, 18, 0.861, 0.917}},
      {2, 44100, 20, {20, 2, 59, 61, 0.278, 0.96}},
      {3, 44100, 0, {0, 2, 0, 2, 1, 0.167}},
      {3, 44100, 1, {1, 2, 3, 5, 0.833, 0.833}},
      {3, 44100, 11, {11, 2, 36, 38, 0.833, 1}},
  };
  const auto table = walk_table();
  for (const reference_row& r : rows) {
    const block_view& b = block_of(table, r.part, r.rate);
    ASSERT_LT(r.row, static_cast<int>(b.rows.size()));
    for (int c = 0; c < kPsyRowValues; ++c) {
      EXPECT_EQ(b.rows[static_cast<size_t>(r.row)][static_cast<size_t>(c)], r.v[c])
          << "part " << r.part << " rate " << r.rate << " row " << r.row << " column " << c + 1;
    }
  }

  // The 44100 Hz long block in full: widths and minimum masking.
  const int widths[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                        3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 7, 9, 9, 9, 10, 10, 11, 14, 14,
                        15, 20, 20, 21, 27, 27, 36, 73, 18};
  const block_view& b = block_of(table, 0, 44100);
  // The long block has one row per width listed. The minimum masking column falls in steps: 24.5
  // for rows 0 to 4, 20 up to row 11, 18 up to row 14, 12 at row 15, 6 for rows 16 and 17, 3 up to
  // row 21, and 0 after that.
  ASSERT_EQ(b.rows.size(), std::size(widths));
  for (size_t i = 0; i < b.rows.size(); ++i) {
    EXPECT_EQ(b.rows[i][1], widths[i]) << i;
    const double minval = i <= 4 ? 24.5 : i <= 11 ? 20 : i <= 14 ? 18 : i == 15 ? 12 : i <= 17 ? 6 : i <= 21 ? 3 : 0;
    EXPECT_EQ(b.rows[i][2], minval) << i;
  }
}

TEST(PsyTable, BlocksHaveTheModelsLayout) {
  // The entries are indexed like kRates: row counts of the long and short parts, and the sum of
  // the width column, which is the number of spectral lines each part covers.
  const int long_rows[] = {62, 63, 59, 60, 60, 56};
  const int short_rows[] = {38, 39, 42, 45, 45, 46};
  const int long_lines[] = {481, 465, 488, 491, 489, 509};
  const int short_lines[] = {107, 109, 110, 127, 121, 121};
  const auto table = walk_table();
  for (int k = 0; k < kPsyRateBlocks; ++k) {
    SCOPED_TRACE(kRates[k]);
    for (int part = 0; part < kPsyTableSections; ++part) EXPECT_EQ(table[static_cast<size_t>(part)][static_cast<size_t>(k)].rate, kRates[k]);
    const block_view& lp = table[0][static_cast<size_t>(k)];
    const block_view& sp = table[1][static_cast<size_t>(k)];
    EXPECT_EQ(lp.rows.size(), static_cast<size_t>(long_rows[k]));
    EXPECT_EQ(sp.rows.size(), static_cast<size_t>(short_rows[k]));
    EXPECT_EQ(table[2][static_cast<size_t>(k)].rows.size(), 21u);
    EXPECT_EQ(table[3][static_cast<size_t>(k)].rows.size(), 12u);
    // The short block's column 4 is a negative decibel value at the higher rates and a plain ratio
    // between 0.15 and 0.4 at the others.
    const bool mpeg1 = kRates[k] > 24000;
    double lines = 0, previous_bark = -1;
    for (const auto& r : lp.rows) {
      lines += r[1];
      EXPECT_GE(r[1], 1);
      EXPECT_GT(r[3], 0);             // quiet thresholds keep the entropy's logarithm finite
      EXPECT_GT(r[5], previous_bark);  // Bark values rise
      previous_bark = r[5];
    }
    EXPECT_EQ(lines, long_lines[k]);
    lines = 0;
    previous_bark = -1;
    for (const auto& r : sp.rows) {
      lines += r[1];
      EXPECT_GT(r[2], 0);
      EXPECT_GT(r[5], previous_bark);
      previous_bark = r[5];
      if (mpeg1) {
        EXPECT_GE(r[4], -8.24);
        EXPECT_LE(r[4], -3.98);
      } else {
        EXPECT_GE(r[4], 0.15 - 1e-8);  // single-precision values printed with nine digits
        EXPECT_LE(r[4], 0.4 + 1e-8);
      }
    }
    EXPECT_EQ(lines, short_lines[k]);
  }
}

TEST(PsyTable, EveryRateBlockPassesTheSetUpAndIsConsistent) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const auto tables = tables_for(rate);  // checks the block's consistency on the way
    const psy_tables_record& t = *tables;

    // Every line up to the block's coverage in exactly one partition, in order.
    int line = 0;
    // Partition p must own the next long_part_lines[p] lines, in increasing order. Every line past
    // the covered range maps to -1.
    for (int p = 0; p < t.long_part_count; ++p) {
      for (int k = 0; k < t.long_part_lines[p]; ++k) ASSERT_EQ(t.line_partition[line++], p);
    }
    for (; line < kPsyLongLines; ++line) ASSERT_EQ(t.line_partition[line], -1);

    // Bands follow one another, the weights of neighbours add up to 1.
    for (int s = 0; s < kPsyLongBands; ++s) {
      EXPECT_LE(t.band_first_long[s], t.band_last_long[s]);
      EXPECT_LT(t.band_last_long[s], t.long_parts_used);
      if (s > 0) {
        // A band may begin on the partition where the previous band ended. Its first weight and
        // the previous band's last weight then share that partition and add up to about 1.
        EXPECT_GE(t.band_first_long[s], t.band_last_long[s - 1]);
        EXPECT_NEAR(t.band_w1_long[s] + t.band_w2_long[s - 1], 1.0, 0.01);
      }
    }
    for (int s = 0; s < kPsyShortBands; ++s) {
      EXPECT_LT(t.band_last_short[s], t.short_parts_used);
      if (s > 0) {
        EXPECT_NEAR(t.band_w1_short[s] + t.band_w2_short[s - 1], 1.0, 0.01);
      }
    }

    // Spreading rows: non-zero range, normalised to 10^-0.6 (long) and to the partition's
    // signal-to-noise power ratio (short).
    for (int i = 0; i < t.long_parts_used; ++i) {
      double sum = 0;
      // Only the entries between the row's range ends are summed, and the range must include the
      // partition itself.
      for (int j = t.spread_range_long[i][0]; j <= t.spread_range_long[i][1]; ++j) sum += t.spread_long[i][j];
      EXPECT_NEAR(sum, std::pow(10.0, -0.6), 1e-12) << i;
      EXPECT_LE(t.spread_range_long[i][0], i);
      EXPECT_GE(t.spread_range_long[i][1], i);
    }
    const auto table = walk_table();
    const block_view& sp = block_of(table, 1, rate);
    for (int i = 0; i < t.short_parts_used; ++i) {
      double sum = 0;
      for (int j = t.spread_range_short[i][0]; j <= t.spread_range_short[i][1]; ++j) sum += t.spread_short[i][j];
      const double snr = sp.rows[static_cast<size_t>(i)][4];
      // At the higher rates the decibel value is turned into power: -8.24 gives 10^-0.824, about
      // 0.15. At the lower rates the column is already the ratio.
      EXPECT_NEAR(sum, rate > 24000 ? std::pow(10.0, snr / 10) : snr, 1e-12) << i;
    }
  }
}

TEST(PsyTable, SetUpClipsLastBandsThatRunPastTheTable) {
  struct clip_case {
    int rate, long_count, long_used, last_long, short_count, short_used, last_short;
  };
  // Each case gives the rate, then the long partition count, the partitions used and the last
  // partition of band 20, then the same three values for the short side at band 11.
  const clip_case cases[] = {
      {44100, 63, 62, 61, 39, 39, 38},  // the top long partition only masks
      {24000, 60, 60, 59, 45, 45, 44},  // both maps name the partition past the end
      {22050, 60, 60, 59, 45, 45, 44},
      {16000, 56, 56, 55, 46, 46, 45},  // the short map does
  };
  const auto table = walk_table();
  for (const clip_case& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto tables = tables_for(c.rate);
    const psy_tables_record& t = *tables;
    EXPECT_EQ(t.long_part_count, c.long_count);
    // At 44100 Hz the set-up uses only 62 of the 63 long partitions, so the last long band ends on
    // partition 61.
    EXPECT_EQ(t.long_parts_used, c.long_used);
    EXPECT_EQ(t.band_last_long[20], c.last_long);
    EXPECT_EQ(t.short_part_count, c.short_count);
    EXPECT_EQ(t.short_parts_used, c.short_used);
    EXPECT_EQ(t.band_last_short[11], c.last_short);
    const double table_last_long = block_of(table, 2, c.rate).rows[20][3];
    const double table_last_short = block_of(table, 3, c.rate).rows[11][3];
    // When the band table names a last partition beyond the ones in use, the set-up moves the
    // band's end down to the last partition in use and puts the band's whole second weight on it.
    if (table_last_long > c.last_long) {
      EXPECT_EQ(t.band_w2_long[20], 1.0);
    }
    if (table_last_short > c.last_short) {
      EXPECT_EQ(t.band_w2_short[11], 1.0);
    }
  }
  // These are the band-table entries that drive the clipping cases: partition 60 at 24000 and
  // 22050 Hz, where only 60 exist, and 46 and 45 on the short side.
  EXPECT_EQ(block_of(table, 2, 24000).rows[20][3], 60);
  EXPECT_EQ(block_of(table, 2, 22050).rows[20][3], 60);
  EXPECT_EQ(block_of(table, 3, 16000).rows[11][3], 46);
  EXPECT_EQ(block_of(table, 3, 24000).rows[11][3], 45);
}

TEST(PsyTable, UnpredictabilityRangeFollowsTheTonalityLimit) {
  struct range_case {
    int rate;
    float cw_limit_khz;
    int high_line;
  };
  // Each case gives a rate, a tonality limit in kHz, and the highest line the set-up must keep.
  const range_case cases[] = {
      {48000, 0, 189}, {44100, 0, 206}, {32000, 0, 283}, {24000, 0, 378}, {22050, 0, 412},
      {16000, 0, 509},                            // 567 lowered to the top of the short spectra
      {44100, -3, 206},                           // not above 0: the default limit
      {44100, 30, 509}, {44100, 0.001f, 6},       // the short-spectrum range can be empty
      {44100, 2e9f, 509},                         // an absurd limit must not overflow
  };
  for (const range_case& c : cases) {
    const auto t = tables_for(c.rate, c.cw_limit_khz);
    EXPECT_EQ(t->tonality_low_line, 6);
    EXPECT_EQ(t->tonality_high_line, c.high_line) << c.rate << " " << c.cw_limit_khz;
  }
}

TEST(PsyTable, MaskingLevelDifferenceFactors) {
  const auto t = tables_for(44100);
  // The first band's factor is close to 10^-0.25, and the factors rise from band to band up to
  // about 0.97 at band 20.
  EXPECT_NEAR(t->ms_ld_long[0], 0.003162, 5e-7);
  EXPECT_NEAR(t->ms_ld_short[0], 0.003162, 5e-7);
  EXPECT_NEAR(t->ms_ld_long[20], 0.968364, 5e-7);
  EXPECT_NEAR(t->ms_ld_short[11], 0.906582, 5e-7);
  for (int k = 1; k < kPsyLongBands; ++k) EXPECT_GT(t->ms_ld_long[k], t->ms_ld_long[k - 1]);
}

TEST(PsyTable, MinimumMaskingIsAPowerOfTheTableDecibels) {
  const auto t = tables_for(44100);
  // min_masking of a partition is 10^((6 - minval) / 10), with minval taken from the table's
  // column 2. For example, 24.5 gives 10^-1.85 and 0 gives 10^0.6.
  EXPECT_NEAR(t->min_masking[0], std::pow(10.0, (6 - 24.5) / 10), 1e-12);
  EXPECT_NEAR(t->min_masking[15], std::pow(10.0, (6 - 12.0) / 10), 1e-12);
  EXPECT_NEAR(t->min_masking[40], std::pow(10.0, 0.6), 1e-9);
  // The quiet thresholds are copied from the table unchanged, so they compare exactly.
  EXPECT_EQ(t->quiet_long[61], 660.124);
  EXPECT_EQ(t->quiet_short[18], 0.009);
}

TEST(PsyTable, RateIsTakenToTheNearestHertz) {
  // 44099.6 rounds to 44100, which selects that block's 63 long and 39 short partitions.
  const auto t = tables_for(44099.6);
  EXPECT_EQ(t->long_part_count, 63);
  EXPECT_EQ(t->short_part_count, 39);
}

TEST(PsyTable, UnknownRateIsReportedInWholeHertzAndStopsTheModel) {
  struct rate_case {
    double rate_hz;
    int reported;
  };
  // Each case gives a rate and the whole-hertz value the status must report. 44099.4 rounds down
  // to an unknown rate, and 1e12 is reported as 0.
  const rate_case cases[] = {{11025, 11025}, {44099.4, 44099}, {8000, 8000}, {0, 0}, {1e12, 0}};
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    auto model = std::make_unique<psy_model_state>();
    encoder_settings settings{};
    settings.out_channels = 1;
    frame_header header{};
    header.version_id = 1;
    const codec_status st = psy_model_init(model.get(), &settings, &header, c.rate_hz);
    EXPECT_EQ(st.code, CODEC_PSY_INVALID_RATE);
    EXPECT_EQ(st.value, c.reported);

    // A model whose set-up failed analyses nothing: it has no tables to do it with.
    const std::vector<int16_t> pcm(2048, 1000);
    const int16_t* ptr[2] = {pcm.data(), pcm.data()};
    // Every output starts at -1, so any value the failed model writes would show in the checks
    // below.
    double ratio = -1, ahead = -1, share = -1, pe_lr[2] = {-1, -1}, pe_ms[2] = {-1, -1};
    band_masking lr[2][2] = {}, ms[2][2] = {};
    int types[2] = {-1, -1};
    // The analysis call returns the same invalid-rate code that the failed set-up stored.
    const codec_status again = psy_analyze_granule(model.get(), &settings, ptr, 0, &header, 0, &ratio, &ahead,
                                                   &share, lr, ms, pe_lr, pe_ms, types, nullptr);
    EXPECT_EQ(again.code, CODEC_PSY_INVALID_RATE);
    EXPECT_EQ(types[0], -1);
    EXPECT_EQ(pe_lr[0], -1);
    EXPECT_EQ(ratio, -1);
  }
}

// What the user sees of a set-up fault: the model's own messages, exit status -1.
TEST(PsyTableDeathTest, SetUpFaultsEndTheRunWithTheirMessages) {
  auto model = std::make_unique<psy_model_state>();
  encoder_settings settings{};
  frame_header header{};
  // With default settings and header, 11025 Hz is rejected as an unknown rate.
  const codec_status rate = psy_model_init(model.get(), &settings, &header, 11025);
  // Exit status -1 is seen as 255 by the parent process, and the message must be the whole of
  // stderr.
  EXPECT_EXIT(exit_on_codec_fault(rate), ::testing::ExitedWithCode(255),
              "^error, invalid sampling frequency: 11025 Hz\n$");

  codec_status table;
  // A table fault is built by hand with its own text. The check expects that text to be printed
  // unchanged as the entire error output.
  codec_fail(&table, CODEC_PSY_TABLE_FAULT);
  table.what = "31s: please check \"psy_data.\"\nw1,w2: 0.500000 0.100000 \n";
  EXPECT_EXIT(exit_on_codec_fault(table), ::testing::ExitedWithCode(255),
              "^31s: please check \"psy_data.\"\nw1,w2: 0.500000 0.100000 \n$");
}

}  // namespace
