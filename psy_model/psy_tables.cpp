#include "psy_model/psy_tables.h"
#include "layer3/layer3_constants.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kDbToNeper = 0.2302585093;   // ln(10) / 10: exp(dB * this) = 10^(dB / 10)
constexpr double kLongSpreadSum = -1.3815510558;  // ln(10^-0.6): every long row sums to 10^-0.6
constexpr float kDefaultTonalityLimitKhz = 8.8717f;
constexpr int kTonalityLowLine = 6;
constexpr int kTonalityTopLine = 509;

// Records an inconsistent table with its message, unless an earlier fault is kept already;
// false, for the caller to return.
bool table_fault(codec_status* status, psy_fault_text& text, const char* message) {
  if (status->ok()) {
    std::snprintf(text, sizeof text, "%s", message);
    codec_fail(status, CODEC_PSY_TABLE_FAULT);
    status->what = text;
  }
  return false;
}

// The rate in whole Hz, rounded; 0 for a value no int holds.
int whole_rate(double rate_hz) { return rate_hz > -1e9 && rate_hz < 1e9 ? static_cast<int>(rate_hz + 0.5) : 0; }

bool rate_fault(codec_status* status, int rate) {
  codec_fail(status, CODEC_PSY_INVALID_RATE, rate);
  return false;
}

// Walks the six blocks of one section from `pos`, returning the rows of the block whose rate
// is `rate` (null when none is) and leaving `pos` at the start of the next section.
const double* find_block(int* pos, double rate, int* rows_out) {
  const double* found = nullptr;
  for (int block = 0; block < kPsyRateBlocks; ++block) {
    assert(*pos + 2 <= kPsyDataSize);
    const double block_rate = psy_data[*pos];
    const int rows = static_cast<int>(psy_data[*pos + 1]) + 1;
    assert(rows >= 1 && rows <= kPsyMaxPartitions);
    *pos += 2;
    assert(*pos + rows * kPsyRowValues <= kPsyDataSize);
    if (block_rate == rate) {
      found = psy_data + *pos;
      *rows_out = rows;
    }
    *pos += rows * kPsyRowValues;
  }
  return found;
}

// Spreading of masking from partition j (column) onto partition i (row), from the Bark values.
void spreading_matrix(const double bark[], int count, double spread[][kPsyMaxPartitions]) {
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      const double t = (bark[i] - bark[j]) * (i >= j ? 3.0 : 1.5);
      const double x = (t >= 0.5 && t <= 2.5) ? 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5)) : 0.0;
      const double tp = t + 0.474;
      const double y = 15.811389 + 7.5 * tp - 17.5 * std::sqrt(1.0 + tp * tp);
      spread[i][j] = y <= -60.0 ? 0.0 : std::exp((x + y) * kDbToNeper);
    }
  }
}

bool load_band_map(const double* rows, int bands, int first[], int last[], double w1[], double w2[],
                   const char* weight_fault, codec_status* status, psy_fault_text& text) {
  for (int j = 0; j < bands; ++j) {
    const double* row = rows + j * kPsyRowValues;
    first[j] = static_cast<int>(row[2]);
    last[j] = static_cast<int>(row[3]);
    w1[j] = row[4];
    w2[j] = row[5];
    if (static_cast<int>(row[0]) != j) return table_fault(status, text, "30:please check \"psy_data\"\n");
    if (j >= 1 && std::fabs(1.0 - w1[j] - w2[j - 1]) > 0.01) {
      char message[kPsyFaultTextBytes];
      std::snprintf(message, sizeof message, "%sw1,w2: %f %f \n", weight_fault, w1[j], w2[j - 1]);
      return table_fault(status, text, message);
    }
  }
  return true;
}

// First and last non-zero column of every row below `used`; the last is searched downwards
// and column 0 is never tested, as the model has always done.
void spreading_ranges(const double spread[][kPsyMaxPartitions], int count, int used, int range[][2]) {
  for (int i = 0; i < used; ++i) {
    int f = 0;
    while (f < count && spread[i][f] == 0.0) ++f;
    int l = count - 1;
    while (l > 0 && spread[i][l] == 0.0) --l;
    range[i][0] = f;
    range[i][1] = l;
  }
}

// Scales each row's non-zero range so that it sums to target[i].
void normalise_rows(double spread[][kPsyMaxPartitions], const int range[][2], int used, const double target[]) {
  for (int i = 0; i < used; ++i) {
    double s = 0.0;
    for (int j = range[i][0]; j <= range[i][1]; ++j) s += spread[i][j];
    for (int j = range[i][0]; j <= range[i][1]; ++j) spread[i][j] *= target[i] / s;
  }
}

// Lowers the last band's end partition to the table's last partition when it names one past it.
int clip_last_band(int last[], double w2[], int bands, int count) {
  int used = last[bands - 1] + 1;
  if (used > count) {
    used = count;
    last[bands - 1] = count - 1;
    w2[bands - 1] = 1.0;
  }
  return used;
}

}  // namespace

bool psy_load_tables(double rate, int long_part_lines[], int short_part_lines[], int line_partition[],
                     double min_masking[], double quiet_long[], double spread_long[][kPsyMaxPartitions],
                     double spread_short[][kPsyMaxPartitions], double quiet_short[], double short_snr[],
                     int band_first_long[], int band_last_long[], double band_w1_long[], double band_w2_long[],
                     int band_first_short[], int band_last_short[], double band_w1_short[], double band_w2_short[],
                     codec_status* status, psy_fault_text& text) {
  int pos = 0;
  int rows = 0;
  double bark[kPsyMaxPartitions];

  const double* block = find_block(&pos, rate, &rows);
  if (block == nullptr) return rate_fault(status, whole_rate(rate));  // the set-up checks the rate first
  int line = 0;
  for (int j = 0; j < rows; ++j) {
    const double* row = block + j * kPsyRowValues;
    const int lines = static_cast<int>(row[1]);
    long_part_lines[j] = lines;
    min_masking[j] = std::exp((6.0 - row[2]) * kDbToNeper);
    quiet_long[j] = row[3];
    bark[j] = row[5];
    assert(lines >= 1 && line + lines <= kPsyLongLines);
    for (int k = 0; k < lines; ++k) line_partition[line++] = j;
    if (static_cast<int>(row[0]) != j) return table_fault(status, text, "1. please check \"psy_data\"");
  }
  spreading_matrix(bark, rows, spread_long);

  block = find_block(&pos, rate, &rows);
  assert(block != nullptr && rows <= kPsyMaxShortSnr);
  for (int j = 0; j < rows; ++j) {
    const double* row = block + j * kPsyRowValues;
    short_part_lines[j] = static_cast<int>(row[1]);
    quiet_short[j] = row[2];
    short_snr[j] = row[4];
    bark[j] = row[5];
    if (static_cast<int>(row[0]) != j) return table_fault(status, text, "3. please check \"psy_data\"");
  }
  spreading_matrix(bark, rows, spread_short);

  block = find_block(&pos, rate, &rows);
  assert(block != nullptr && rows == kPsyLongBands);
  if (!load_band_map(block, kPsyLongBands, band_first_long, band_last_long, band_w1_long, band_w2_long,
                     "31l: please check \"psy_data.\"\n", status, text)) {
    return false;
  }

  block = find_block(&pos, rate, &rows);
  assert(block != nullptr && rows == kPsyShortBands);
  if (!load_band_map(block, kPsyShortBands, band_first_short, band_last_short, band_w1_short, band_w2_short,
                     "31s: please check \"psy_data.\"\n", status, text)) {
    return false;
  }
  assert(pos == kPsyDataSize);
  return true;
}

bool psy_tables_setup(psy_tables_record* tables, double rate_hz, int version_id, float cw_limit_khz,
                      codec_status* status, psy_fault_text& text) {
  const int r = whole_rate(rate_hz);
  if (r != 16000 && r != 22050 && r != 24000 && r != 32000 && r != 44100 && r != 48000) {
    return rate_fault(status, r);
  }

  psy_tables_record& t = *tables;
  t.tonality_low_line = kTonalityLowLine;
  const float limit_khz = cw_limit_khz > 0 ? cw_limit_khz : kDefaultTonalityLimitKhz;
  // Clamped before the conversion so that a huge --cwlimit cannot overflow the int.
  const double high = static_cast<double>(limit_khz) * 1024000.0 / rate_hz;
  t.tonality_high_line = high > kTonalityTopLine ? kTonalityTopLine : static_cast<int>(high);
  if (t.tonality_high_line < kTonalityLowLine) t.tonality_high_line = kTonalityLowLine;

  // The masking-level difference of a mid/side pair: about -25 dB at the lowest band,
  // close to 0 dB at the highest.
  for (int k = 0; k < kPsyShortBands; ++k) {
    t.ms_ld_short[k] = std::pow(10.0, 1.25 * (1.0 - std::cos(k * kPi / 12.0)) - 2.5);
  }
  for (int k = 0; k < kPsyLongBands; ++k) {
    t.ms_ld_long[k] = std::pow(10.0, 1.25 * (1.0 - std::cos(k * kPi / 21.0)) - 2.5);
  }

  double short_snr[kPsyMaxPartitions] = {};
  for (int& p : t.line_partition) p = -1;
  std::memset(t.short_part_lines, 0, sizeof t.short_part_lines);
  // The block is looked up by the checked whole rate, so that every rate that passes the
  // check finds its block.
  if (!psy_load_tables(r, t.long_part_lines, t.short_part_lines, t.line_partition, t.min_masking, t.quiet_long,
                       t.spread_long, t.spread_short, t.quiet_short, short_snr, t.band_first_long, t.band_last_long,
                       t.band_w1_long, t.band_w2_long, t.band_first_short, t.band_last_short, t.band_w1_short,
                       t.band_w2_short, status, text)) {
    return false;
  }

  t.long_part_count = 0;
  for (int p : t.line_partition) {
    if (p + 1 > t.long_part_count) t.long_part_count = p + 1;
  }
  t.short_part_count = 0;
  while (t.short_part_count < kPsyMaxPartitions && t.short_part_lines[t.short_part_count] > 0) ++t.short_part_count;

  t.long_parts_used = clip_last_band(t.band_last_long, t.band_w2_long, kPsyLongBands, t.long_part_count);
  t.short_parts_used = clip_last_band(t.band_last_short, t.band_w2_short, kPsyShortBands, t.short_part_count);

  spreading_ranges(t.spread_long, t.long_part_count, t.long_parts_used, t.spread_range_long);
  spreading_ranges(t.spread_short, t.short_part_count, t.short_parts_used, t.spread_range_short);

  double long_target[kPsyMaxPartitions];
  for (double& v : long_target) v = std::exp(kLongSpreadSum);
  normalise_rows(t.spread_long, t.spread_range_long, t.long_parts_used, long_target);

  // The MPEG-1 blocks hold the short signal-to-noise ratios in dB, the MPEG-2 blocks as powers.
  if (version_id == 1) {
    for (int i = 0; i < t.short_parts_used; ++i) short_snr[i] = std::exp(short_snr[i] * kDbToNeper);
  }
  normalise_rows(t.spread_short, t.spread_range_short, t.short_parts_used, short_snr);
  return true;
}
