// The model's parameter table `psy_data` and the working tables (psy_tables_record) made
// from it for the output rate of a run: partitions of the 1024- and 256-point spectra,
// spreading matrices with their non-zero ranges and normalisation, minimum masking, quiet
// thresholds, partition-to-band maps, mid/side masking-level differences and the
// unpredictability line range. Entry procedures: psy_load_tables, psy_tables_setup.
#pragma once

#include "layer3/codec_status.h"

constexpr int kPsyDataSize = 4926;       // four sections of six rate blocks
constexpr int kPsyRateBlocks = 6;        // 48000, 44100, 32000, 24000, 22050, 16000 Hz
constexpr int kPsyTableSections = 4;     // long and short partitions, long and short band maps
constexpr int kPsyRowValues = 6;
constexpr int kPsyMaxPartitions = 64;    // room for the rows of any block
constexpr int kPsyMaxShortSnr = 46;      // most short partitions of any block
constexpr int kPsyLongLines = 513;       // lines 0..512 of the 1024-point power spectrum
constexpr int kPsyShortLines = 129;      // lines 0..128 of a 256-point power spectrum
constexpr int kPsyLongBands = 21;
constexpr int kPsyShortBands = 12;
// Room for the message of a table fault: the table's text and, for the band weights, the
// two weights that do not add up.
constexpr int kPsyFaultTextBytes = 128;
using psy_fault_text = char[kPsyFaultTextBytes];

// Rate blocks of the four sections (formulas and layout in tools/gen_psy_tables.py).
extern const double psy_data[kPsyDataSize];

struct psy_tables_record {
  int long_part_count;
  int short_part_count;
  int long_parts_used;     // long partitions that get thresholds
  int short_parts_used;
  int line_partition[kPsyLongLines];  // -1 for a line in no partition
  int long_part_lines[kPsyMaxPartitions];
  int short_part_lines[kPsyMaxPartitions];
  double min_masking[kPsyMaxPartitions];   // 10^((6 - minimum masking dB) / 10)
  double quiet_long[kPsyMaxPartitions];
  double quiet_short[kPsyMaxPartitions];
  double spread_long[kPsyMaxPartitions][kPsyMaxPartitions];   // [masked][masking]
  double spread_short[kPsyMaxPartitions][kPsyMaxPartitions];
  int spread_range_long[kPsyMaxPartitions][2];   // first, last non-zero column per row
  int spread_range_short[kPsyMaxPartitions][2];
  int band_first_long[kPsyLongBands];
  int band_last_long[kPsyLongBands];
  double band_w1_long[kPsyLongBands];
  double band_w2_long[kPsyLongBands];
  int band_first_short[kPsyShortBands];
  int band_last_short[kPsyShortBands];
  double band_w1_short[kPsyShortBands];
  double band_w2_short[kPsyShortBands];
  double ms_ld_long[kPsyLongBands];    // masking-level difference of mid/side per band
  double ms_ld_short[kPsyShortBands];
  int tonality_low_line;    // lines below it take their unpredictability from the long spectrum
  int tonality_high_line;   // end of the lines predicted from the short spectra
};

// Fills the arrays from the block of psy_data whose rate equals `rate` exactly and computes
// both spreading matrices (unnormalised). line_partition must be all -1 on entry. On a rate
// without a block (CODEC_PSY_INVALID_RATE) or an inconsistent table (CODEC_PSY_TABLE_FAULT,
// its message written to `text`, which status->what then points to) it records the fault in
// *status and returns false at once, the arrays partly filled.
[[nodiscard]] bool psy_load_tables(double rate, int long_part_lines[], int short_part_lines[], int line_partition[],
                                   double min_masking[], double quiet_long[], double spread_long[][kPsyMaxPartitions],
                                   double spread_short[][kPsyMaxPartitions], double quiet_short[], double short_snr[],
                                   int band_first_long[], int band_last_long[], double band_w1_long[],
                                   double band_w2_long[], int band_first_short[], int band_last_short[],
                                   double band_w1_short[], double band_w2_short[], codec_status* status,
                                   psy_fault_text& text);

// The table part of the model's set-up: checks the rate (CODEC_PSY_INVALID_RATE on any other
// than the six output rates, with the rate in whole Hz) and fills *t for it. Returns false
// after recording a fault in *status as psy_load_tables does; *t must not be used then.
[[nodiscard]] bool psy_tables_setup(psy_tables_record* t, double rate_hz, int version_id, float cw_limit_khz,
                                    codec_status* status, psy_fault_text& text);

// A scalefactor band's value from per-partition values: its first and last partition
// weighted by their shares, the partitions between them whole.
inline double psy_band_sum(const double part[], int first, int last, double w1, double w2) {
  double sum = w1 * part[first] + w2 * part[last];
  for (int p = first + 1; p < last; ++p) sum += part[p];
  return sum;
}
