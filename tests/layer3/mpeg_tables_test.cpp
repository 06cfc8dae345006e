// Frame arithmetic and the shape of the shared MPEG tables.
#include <gtest/gtest.h>

#include <cmath>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "tests/support/capture_stream.h"

namespace {

// One worked example: the header fields and settings go in, and the expected frame bits and mean
// bits come out.
struct frame_bits_case {
  int version_id, samplerate_index, bitrate_index, padding, crc, granules, channels;
  int bits, mean_bits;
};

TEST(ComputeFrameBits, WorkedExamples) {
  // 1152 * 128000 / 8 / 44100 floors to 417 bytes, or 3336 bits, and padding adds 8. mean_bits is
  // what is left after 32 header bits, the side information and any 16-bit CRC, split per granule.
  // MPEG-1 stereo: (3336 - 32 - 256) / 2 = 1524. MPEG-2 mono: 1664 - 32 - 72 = 1560, or 1544 with
  // the CRC. MPEG-1 one channel: (3072 - 32 - 136) / 2 = 1452.
  const frame_bits_case cases[] = {
      {1, 0, 9, 0, 0, 2, 2, 3336, 1524},  // 44.1 kHz 128 kbps stereo
      {1, 0, 9, 1, 0, 2, 2, 3344, 1528},  // the same, padded
      {0, 0, 8, 0, 0, 1, 1, 1664, 1560},  // 22.05 kHz 64 kbps mono
      {0, 0, 8, 0, 1, 1, 1, 1664, 1544},  // the same with CRC
      {1, 1, 9, 0, 0, 2, 1, 3072, 1452},  // 48 kHz 128 kbps, one channel whatever the mode
  };
  for (const auto& c : cases) {
    // Zero-initialised settings and header, so only the listed fields drive compute_frame_bits.
    encoder_settings s{};
    s.granules = c.granules;
    s.out_channels = c.channels;
    frame_header h{};
    h.version_id = c.version_id;
    h.layer = 3;
    h.samplerate_index = c.samplerate_index;
    h.bitrate_index = c.bitrate_index;
    h.padding_bit = c.padding;
    h.error_protection = c.crc;
    int bits = 0, mean = 0;
    compute_frame_bits(&s, &h, &bits, &mean);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(mean, c.mean_bits);
  }
}

// The floating-point formula must equal the exact integer frame length for every legal
// Layer III combination.
TEST(ComputeFrameBits, EqualsExactFloorForEveryLegalFrame) {
  // Rows follow version_id (0 for the MPEG-2 rates, 1 for MPEG-1) and columns follow
  // samplerate_index.
  const int rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  for (int version = 0; version < 2; ++version) {
    encoder_settings s{};
    s.granules = version == 1 ? 2 : 1;
    s.out_channels = 2;
    for (int sr = 0; sr < 3; ++sr) {
      // br starts at 1 because index 0 is free format, which has no fixed length.
      for (int br = 1; br < kBitrateIndexes; ++br) {
        frame_header h{};
        h.version_id = version;
        h.layer = 3;
        h.samplerate_index = sr;
        h.bitrate_index = br;
        int bits = 0, mean = 0;
        compute_frame_bits(&s, &h, &bits, &mean);
        // Exact length in integers: samples per frame * bits per second / (8 * rate), floored by
        // the division. For example, 1152 * 128000 / 352800 gives 417 bytes.
        const long long exact = 576LL * s.granules * kbps_table[version][2][br] * 1000 / (8LL * rates[version][sr]);
        EXPECT_EQ(bits, 8 * exact) << version << " " << sr << " " << br;
      }
    }
  }
}

TEST(SmpFrqIndex, LegalRatesSetVersionAndIndex) {
  const struct { long rate; int index, version; } cases[] = {
      {44100, 0, 1}, {48000, 1, 1}, {32000, 2, 1}, {22050, 0, 0}, {24000, 1, 0}, {16000, 2, 0}};
  for (const auto& c : cases) {
    // -7 is never a legal version, so a lookup that left version untouched fails the check.
    int version = -7;
    EXPECT_EQ(SmpFrqIndex(c.rate, &version), c.index);
    EXPECT_EQ(version, c.version);
  }
}

// The lookups only answer: the caller reports an illegal rate or bitrate.
TEST(SmpFrqIndex, IllegalRateAnswersMinusOneAndLeavesVersionZero) {
  int version = 1;
  int index = 0;
  // 44056 is close to a legal rate but is not one. stderr is captured to show that the lookup
  // itself prints nothing.
  const std::string err = velk_test::capture_stderr([&] { index = SmpFrqIndex(44056, &version); });
  EXPECT_EQ(index, -1);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(err, "");
}

TEST(LookupBitrateIndex, FindsLayer3RatesPerVersion) {
  // The same rate maps to different indexes per version: 128 kbps is index 9 in MPEG-1, while 144
  // kbps exists only for version 0 (index 13) and gives -1 for version 1.
  EXPECT_EQ(lookup_bitrate_index(3, 128, 1), 9);
  EXPECT_EQ(lookup_bitrate_index(3, 144, 0), 13);
  EXPECT_EQ(lookup_bitrate_index(3, 0, 1), 0);  // free format
  int index = 0;
  const std::string err = velk_test::capture_stderr([&] { index = lookup_bitrate_index(3, 144, 1); });
  EXPECT_EQ(index, -1);
  EXPECT_EQ(err, "");
}

TEST(SfbBoundaryTable, RowsIncreaseToTheGranuleEnds) {
  for (int row = 0; row < kSfbRows; ++row) {
    // Each row holds kLongBandStarts long-block boundaries from 0 to 576, then kShortBandStarts
    // short-block boundaries from 0 to 192 (576 / 3). Both sequences must rise strictly.
    const int* r = sfb_boundary_table[row];
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[kLongBandStarts - 1], 576);
    EXPECT_EQ(r[kLongBandStarts], 0);
    EXPECT_EQ(r[kLongBandStarts + kShortBandStarts - 1], 192);
    for (int i = 1; i < kLongBandStarts; ++i) EXPECT_LT(r[i - 1], r[i]);
    for (int i = 1; i < kShortBandStarts; ++i) EXPECT_LT(r[kLongBandStarts + i - 1], r[kLongBandStarts + i]);
  }
  EXPECT_EQ(sfb_boundary_table[4][1], 4);     // 48 kHz is row 1 * 3 + 1
  EXPECT_EQ(sfb_boundary_table[1][18], 332);  // 24 kHz long band 18 (ISO/IEC 13818-3)
}

// Every Huffman table is a complete prefix code over its value range: the Kraft sum of its
// code lengths is exactly 1 and no code word is a prefix of another.
TEST(HuffCodeTables, EveryTableIsACompletePrefixCode) {
  for (int t = 1; t < kHuffTables; ++t) {
    const huff_table_entry& e = huff_code_tables[t];
    // Only tables 4 and 14 may have no codes; every other table from 1 on must have them.
    if (e.codes == nullptr) {
      EXPECT_TRUE(t == 4 || t == 14) << t;
      continue;
    }
    // Tables below 16 are size-by-size grids, tables 16 to 31 use a full 16-by-16 grid, and tables
    // from 32 on hold 16 words.
    const int size = t < 16 ? e.size_or_linbits : (t < 32 ? 16 : 0);
    std::vector<std::pair<uint32_t, int>> words;
    if (t >= 32) {
      for (int i = 0; i < 16; ++i) words.emplace_back(e.codes[i], e.lengths[i]);
    } else {
      // Entries sit at 16 * x + y whatever the grid size, so a smaller table fills only the
      // top-left corner of a 16-wide layout.
      for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y) words.emplace_back(e.codes[16 * x + y], e.lengths[16 * x + y]);
    }
    double kraft = 0;
    for (const auto& [code, len] : words) {
      ASSERT_GT(len, 0) << t;
      // A complete prefix code has a sum of 2^-length of exactly 1; lengths {1, 2, 2}, for
      // example, give 1/2 + 1/4 + 1/4.
      kraft += std::ldexp(1.0, -len);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << t;
    for (size_t i = 0; i < words.size(); ++i) {
      for (size_t j = 0; j < words.size(); ++j) {
        // Only pairs where word i is no longer than word j are tested. The top len(i) bits of j
        // are compared with i, so for equal lengths this is a duplicate check.
        if (i == j || words[i].second > words[j].second) continue;
        const uint32_t prefix = words[j].first >> (words[j].second - words[i].second);
        EXPECT_FALSE(prefix == words[i].first) << "table " << t << " entries " << i << " " << j;
      }
    }
  }
}

TEST(HuffCodeTables, LinbitsAndSharedCodeSets) {
  const int linbits[16] = {1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
  for (int t = 16; t < 32; ++t) {
    EXPECT_EQ(huff_code_tables[t].size_or_linbits, linbits[t - 16]);
    // escape_limit is the largest value the linbits field can hold, 2^linbits - 1, for example
    // 8191 for 13 bits.
    EXPECT_EQ(huff_code_tables[t].escape_limit, (1 << linbits[t - 16]) - 1);
    // Tables 16 to 23 reuse the code words of table 16 and tables 24 to 31 those of table 24; only
    // linbits differs.
    EXPECT_EQ(huff_code_tables[t].codes, huff_code_tables[t < 24 ? 16 : 24].codes);
  }
  // 0 marks table 0 and the two tables without codes, 4 and 14.
  const int sizes[16] = {0, 2, 3, 3, 0, 4, 4, 6, 6, 6, 8, 8, 8, 16, 0, 16};
  for (int t = 0; t < 16; ++t) EXPECT_EQ(huff_code_tables[t].size_or_linbits, sizes[t]) << t;
}

TEST(SmallTables, PartitionRowsCoverTheBands) {
  for (int row = 0; row < 6; ++row) {
    const int* l = lsf_partition_table[row][0];
    const int* s = lsf_partition_table[row][1];
    const int* m = lsf_partition_table[row][2];
    // Whatever the row, the four partition counts in each of the three columns sum to that
    // column's fixed total.
    EXPECT_EQ(l[0] + l[1] + l[2] + l[3], 21) << row;
    EXPECT_EQ(s[0] + s[1] + s[2] + s[3], 36) << row;
    EXPECT_EQ(m[0] + m[1] + m[2] + m[3], 33) << row;
  }
  for (int c = 0; c < 16; ++c) {
    // Every one of the 16 compress values must map to widths of at most 4 and 3 bits.
    EXPECT_LE(slen1_by_compress[c], 4);
    EXPECT_LE(slen2_by_compress[c], 3);
  }
  EXPECT_EQ(pretab[0], 0);
  EXPECT_EQ(pretab[20], 2);
}

}  // namespace
