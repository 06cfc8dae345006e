// The decoder's tables: every Huffman code walked back through its tree, the tables the
// encoder also keeps compared entry by entry, and the computed tables against their formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "decoder/dec_header.h"
#include "decoder/dec_interface.h"
#include "decoder/dec_tables.h"
#include "layer3/mpeg_tables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Walks a tree with the bits of a right-aligned code; returns the leaf and the bits used.
std::pair<int, int> walk(const int16_t* tree, uint32_t code, int length) {
  // The tree is a flat array: a negative entry is an inner node and a non-negative one is a leaf
  // holding the decoded value. Bits are taken from the top of the `length`-bit code, and running
  // out of bits before a leaf gives -1.
  int i = 0;
  int used = 0;
  while (tree[i] < 0) {
    if (used >= length) return {-1, used};
    const int bit = (code >> (length - 1 - used)) & 1u;
    ++used;
    // A 0 bit moves to the next entry, and a 1 bit moves 1 - tree[i] entries on. So an inner node
    // of -3 at index 0 sends a 1 bit to index 4.
    i += bit ? 1 - tree[i] : 1;
  }
  return {tree[i], used};
}

TEST(DecoderTables, EveryHuffmanCodeWalksBackToItsValues) {
  int codes = 0;
  for (int t = 1; t < 32; ++t) {
    const huff_table_entry& h = huff_code_tables[t];
    // A table without codes must have a leaf at its root, so zero bits decode to the value 0.
    if (h.codes == nullptr) {
      EXPECT_EQ(walk(dec_pair_tables[t].tree, 0, 0).first, 0) << "table " << t << " decodes only zeros";
      continue;
    }
    // Tables below 16 store their square size in size_or_linbits. The others are all 16 by 16 and
    // store their linbits there instead.
    const int size = t < 16 ? h.size_or_linbits : 16;
    EXPECT_EQ(dec_pair_tables[t].linbits, static_cast<unsigned>(t < 16 ? 0 : h.size_or_linbits)) << t;
    for (int x = 0; x < size; ++x) {
      for (int y = 0; y < size; ++y) {
        // A leaf packs x in the high nibble and y in the low one, so x 1, y 0 is 0x10, as the
        // table 1 checks below show.
        const int index = 16 * x + y;
        const auto [leaf, used] = walk(dec_pair_tables[t].tree, h.codes[index], h.lengths[index]);
        ASSERT_EQ(leaf, index) << "table " << t << " x " << x << " y " << y;
        // Reaching the leaf with bits to spare would mean a shorter path shadows this code.
        ASSERT_EQ(used, h.lengths[index]);
        ++codes;
      }
    }
  }
  // Entries 32 and 33 are the two quadruple tables; each of their 16 values is the pattern of
  // which of four lines are non-zero.
  for (int q = 0; q < 2; ++q) {
    const huff_table_entry& h = huff_code_tables[32 + q];
    for (int v = 0; v < 16; ++v) {
      const auto [leaf, used] = walk(dec_count1_tables[q].tree, h.codes[v], h.lengths[v]);
      ASSERT_EQ(leaf, v) << "count1 table " << q;
      ASSERT_EQ(used, h.lengths[v]);
      ++codes;
    }
  }
  // A floor on the count catches loops that silently skip tables.
  EXPECT_GT(codes, 2000);
  // Table 1 with the bits 1, 01, 001 and 000.
  const int16_t* t1 = dec_pair_tables[1].tree;
  EXPECT_EQ(walk(t1, 0b1, 1).first, 0x00);
  EXPECT_EQ(walk(t1, 0b01, 2).first, 0x10);
  EXPECT_EQ(walk(t1, 0b001, 3).first, 0x01);
  EXPECT_EQ(walk(t1, 0b000, 3).first, 0x11);
}

TEST(DecoderTables, SharedTablesEqualTheEncoders) {
  // Encoder rows: 22.05, 24, 16, 44.1, 48, 32 kHz; decoder rate_index 0..5: 44.1 .. 16 kHz.
  static const int encoder_row[6] = {3, 4, 5, 0, 1, 2};
  for (int r = 0; r < 6; ++r) {
    const int* enc = sfb_boundary_table[encoder_row[r]];
    for (int b = 0; b < kLongBandStarts; ++b) EXPECT_EQ(dec_band_info[r].long_start[b], enc[b]) << r << " " << b;
    for (int b = 0; b < kShortBandStarts; ++b) {
      // The decoder's short starts are three times the encoder's per-window starts, counting lines
      // across all three windows of a band.
      EXPECT_EQ(dec_band_info[r].short_start[b], 3 * enc[kLongBandStarts + b]) << r << " " << b;
    }
  }
  // Rate indices 6 and 7 have no encoder row and must repeat row 5's long starts.
  for (int r = 6; r < 8; ++r) {
    for (int b = 0; b < kLongBandStarts; ++b) EXPECT_EQ(dec_band_info[r].long_start[b], dec_band_info[5].long_start[b]);
  }
  for (int b = 0; b < 21; ++b) EXPECT_EQ(dec_pretab[b], pretab[b]);
  // The decoder's pretab carries one band past the encoder's 21, and that band must be 0.
  EXPECT_EQ(dec_pretab[21], 0);
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(dec_slen[0][c], slen1_by_compress[c]);
    EXPECT_EQ(dec_slen[1][c], slen2_by_compress[c]);
  }
  for (int row = 0; row < 6; ++row) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int p = 0; p < 4; ++p) EXPECT_EQ(dec_sfb_count[kind][row][p], lsf_partition_table[row][kind][p]);
    }
  }
  for (int lsf = 0; lsf < 2; ++lsf) {
    for (int layer = 0; layer < 3; ++layer) {
      // The encoder's table puts MPEG-1 at index 1 where the decoder's lsf index is 0, hence 1 -
      // lsf. Index 15 must decode to 0 kbit/s.
      for (int i = 0; i < 15; ++i) EXPECT_EQ(dec_kbps_table[lsf][layer][i], kbps_table[1 - lsf][layer][i]);
      EXPECT_EQ(dec_kbps_table[lsf][layer][15], 0);
    }
  }
}

TEST(DecoderTables, ComputedTablesFollowTheirFormulas) {
  const dec_computed_tables& t = dec_tables();
  // Four steps of gain halve the factor: index 46 gives 1 and index 50 gives 0.5.
  EXPECT_EQ(t.gain_pow2[46], 1.0);
  EXPECT_EQ(t.gain_pow2[50], 0.5);
  // 8^(4/3) is exactly 16.
  EXPECT_DOUBLE_EQ(t.pow43[8], 16.0);
  EXPECT_DOUBLE_EQ(t.pow43[kDecPow43Entries - 1], std::pow(8206.0, 4.0 / 3.0));
  EXPECT_EQ(t.long_limit[0][0], 1);
  EXPECT_EQ(t.long_limit[0][22], 32);
  EXPECT_EQ(t.long_limit[0][10], 4);  // last non-zero band 9 ends at line 52
  // Entries pack 3-bit slen fields from bit 0, the partition row from bit 12 and preflag at bit
  // 15. Value 500 gives slens 0 and 0, row 2 and preflag, as lsf_slen in frame_writer.cpp does.
  EXPECT_EQ(t.slen2_normal[500], 2 << 12 | 1 << 15);
  // This table is indexed by scalefac_compress halved. 255 is past 244, and 255 - 244 = 11 gives
  // slens 11 / 3 = 3 and 11 % 3 = 2 in row 5.
  EXPECT_EQ(t.slen2_intensity[255], 3 | 2 << 3 | 5 << 12);
  for (int i = 0; i < 8; ++i) {
    const double c = dec_aa_coef[i];
    // The two checks together make cs = 1/sqrt(1+c^2) and ca = c/sqrt(1+c^2), up to sign.
    EXPECT_NEAR(t.aa_cs[i] * t.aa_cs[i] + t.aa_ca[i] * t.aa_ca[i], 1.0, 1e-15);
    EXPECT_NEAR(t.aa_ca[i] / t.aa_cs[i], c, 1e-15);
  }
  // The windows with their factors taken back out are the standard's windows.
  for (int i = 0; i < 36; ++i) {
    const double normal = std::sin(kPi * (i + 0.5) / 36);
    const double start = i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? std::sin(kPi * (i - 18 + 0.5) / 12) : 0.0;
    const double stop = i < 6 ? 0.0 : i < 12 ? std::sin(kPi * (i - 6 + 0.5) / 12) : i < 18 ? 1.0 : normal;
    // Block type 0 is the normal window, 1 the start window and 3 the stop window. Each stored
    // window has a factor folded in, which imdct_unscale36 undoes.
    EXPECT_NEAR(t.imdct_win[0][i] * t.imdct_unscale36[i], normal, 1e-14) << i;
    EXPECT_NEAR(t.imdct_win[1][i] * t.imdct_unscale36[i], start, 1e-14) << i;
    EXPECT_NEAR(t.imdct_win[3][i] * t.imdct_unscale36[i], stop, 1e-14) << i;
    // imdct_win_odd is the normal window with every odd sample negated.
    EXPECT_EQ(t.imdct_win_odd[0][i], i % 2 ? -t.imdct_win[0][i] : t.imdct_win[0][i]);
  }
  for (int i = 0; i < 12; ++i) {
    EXPECT_NEAR(t.imdct_win[2][i] * t.imdct_unscale12[i], std::sin(kPi * (i + 0.5) / 12), 1e-14);
  }
  // Intensity ratios: the two factors of a position keep the power ratio tan^2 (MPEG-1)
  // and the 2^(-1/4) steps of MPEG-2 carried on past position 15.
  EXPECT_NEAR(t.is_tan_left[3] / t.is_tan_right[3], 1.0, 1e-15);
  // Position 6 puts all the power on the left, with factor 1.
  EXPECT_NEAR(t.is_tan_left[6], 1.0, 1e-15);
  // MPEG-2 with step 2^(-1/4): odd position 31 scales the left by step^16 = 2^-4.
  EXPECT_NEAR(t.is_pow_left[0][31], std::pow(2.0, -4.0), 1e-15);
  // With step 2^(-1/2), even position 30 scales the right by step^15 = 2^-7.5.
  EXPECT_NEAR(t.is_pow_right[1][30], std::pow(2.0, -7.5), 1e-15);
}

TEST(DecoderTables, BandMapsCoverTheGranuleExactly) {
  const dec_computed_tables& t = dec_tables();
  for (int r = 0; r < kDecRates; ++r) {
    const int counts[3] = {kDecMapLong, kDecMapShort, t.band_map_mixed_entries[r]};
    const dec_band_map_entry* maps[3] = {t.band_map_long[r], t.band_map_short[r], t.band_map_mixed[r]};
    for (int m = 0; m < 3; ++m) {
      std::vector<int> hits(576, 0);
      for (int e = 0; e < counts[m]; ++e) {
        const dec_band_map_entry& entry = maps[m][e];
        // Short-window entries interleave three windows, so their lines are three apart; long
        // entries are contiguous.
        const int step = entry.window == kDecLongWindow ? 1 : 3;
        for (int j = 0; j < 2 * entry.pairs; ++j) {
          const int line = entry.first_index + j * step;
          ASSERT_TRUE(line >= 0 && line < 576) << "rate " << r << " map " << m << " entry " << e;
          ++hits[static_cast<size_t>(line)];
        }
      }
      // Every one of the 576 lines must be reached by exactly one entry of each map: no gaps and
      // no overlaps.
      for (int line = 0; line < 576; ++line) ASSERT_EQ(hits[static_cast<size_t>(line)], 1) << r << " " << m << " " << line;
    }
  }
}

}  // namespace
