// The VBR frame loop: the masking level of a trial and the acceptance test, and whole frames:
// every frame's main data fits the bitrate it chose with the reservoir, its bits are coded as
// counted and its signs follow the spectrum; silence and mid/side frames with a silent mid
// channel fall to the lowest index; a frame too big for the largest index is requantised
// into it; a better quality costs more bits; the index stays within the range it set up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "layer3/encoder_settings.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_noise.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"
#include "quantization/quant_vbr.h"
#include "quantization/reservoir.h"
#include "tests/quantization/vbr_frame.h"

namespace {

using vbr_test::vbr_frame;
using vbr_test::vbr_stream;

TEST(VbrMaskingLevel, RampsFourDecibelsFromTheFullSearchDownToTheFloor) {
  struct case_row {
    int quality, bits;
    double level_db;
  };
  const case_row rows[] = {
      {4, 2500, 2.0}, {4, 125, -2.0}, {0, 2500, -6.0}, {0, 125, -10.0}, {9, 2500, 12.0}, {9, 125, 8.0}, {3, 1312, 4.0 * (1187.0 / 2375 - 1)},
  };
  quant_state st;
  encoder_settings s{};
  for (const case_row& r : rows) {
    s.vbr_quality = r.quality;
    quant_vbr_masking_level(&st, &s, r.bits);
    EXPECT_NEAR(10.0 * std::log10(st.masking_scale), r.level_db, 1e-5) << r.quality << " " << r.bits;
  }
}

TEST(VbrAccept, NoBandAboveItsAllowanceAndNoMoreNoiseOverall) {
  const noise_summary zero{0.0, 0.0, 0.0, 0.0};
  struct case_row {
    noise_summary candidate;
    int accepted;
  };
  const case_row rows[] = {
      {{0.0, -3.0, 0.0, -12.0}, 1}, {{0.0, 0.0, 0.0, 0.0}, 1},   {{0.0, 0.5, 0.0, -12.0}, 0},
      {{0.0, -1.0, 0.0, 0.1}, 0},   {{1.0, -1.0, 0.0, -5.0}, 0}, {{0.0, -1.0, 0.2, -5.0}, 0},
  };
  for (const case_row& r : rows) {
    EXPECT_EQ(quant_vbr_accept(zero, r.candidate), r.accepted)
        << r.candidate.over_count << " " << r.candidate.max_noise << " " << r.candidate.over_noise << " "
        << r.candidate.total_noise;
  }
  // Against another reference every value must be at most the reference's.
  const noise_summary reference{2.0, 3.0, 1.5, -1.0};
  EXPECT_EQ(quant_vbr_accept(reference, noise_summary{2.0, 3.0, 1.5, -1.0}), 1);
  EXPECT_EQ(quant_vbr_accept(reference, noise_summary{1.0, 3.5, 1.0, -2.0}), 0);
}

// Quantises a frame and checks what every VBR frame must hold.
void quantise_and_check(vbr_stream& q, vbr_frame& f, const mdct_spectrum reference, const std::string& what) {
  const reservoir_state& rv = q.quant.reservoir;
  const int fill_before = rv.resv_bits;
  vbr_test::quantise(q, f);
  const int index = q.header.bitrate_index;
  ASSERT_GE(index, 1) << what;
  ASSERT_LE(index, q.settings.vbr_max_index) << what;
  EXPECT_LE(vbr_test::main_data_bits(q), vbr_test::available_bits(q, fill_before)) << what;
  EXPECT_EQ(rv.resv_bits % 8, 0) << what;
  EXPECT_GE(rv.resv_bits, 0) << what;
  EXPECT_LE(rv.resv_bits, rv.resv_limit) << what;
  for (int gr = 0; gr < q.settings.granules; ++gr) {
    for (int ch = 0; ch < q.settings.out_channels; ++ch) {
      const granule_info& gi = q.side_info.gr[gr][ch];
      EXPECT_LE(gi.part2_3_length, 4095) << what;
      EXPECT_EQ(gi.part2_3_length - gi.scalefac_bits,
                quant_test::formatter_huffman_bits(q.quant.sfb_bounds, f.ix[gr][ch], gi))
          << what << " " << gr << " " << ch;
      for (int i = 0; i < kGranuleLines; ++i) {
        if (f.ix[gr][ch][i] != 0) {
          ASSERT_EQ(f.ix[gr][ch][i] < 0, reference[gr][ch][i] < 0) << what << " " << i;
        }
      }
    }
  }
}

void copy_spectrum(mdct_spectrum to, const mdct_spectrum from) { std::memcpy(to, from, sizeof(mdct_spectrum)); }

TEST(VbrFrame, FramesFitTheirBitrateAndCodeTheirBits) {
  struct case_row {
    const char* what;
    int rate_hz, channels, min_index, max_index;
  };
  const case_row rows[] = {
      {"stereo 44.1 kHz", 44100, 2, 1, 14}, {"mono 32 kHz", 32000, 1, 3, 12}, {"MPEG-2 22.05 kHz", 22050, 2, 1, 12},
      {"MPEG-2 mono 16 kHz", 16000, 1, 2, 8},
      // A minimum whose share of the frame is more than part2_3_length holds.
      {"mono 32 kHz from 256 kbps", 32000, 1, 13, 13}, {"MPEG-2 mono 16 kHz from 144 kbps", 16000, 1, 13, 14},
  };
  for (const case_row& r : rows) {
    vbr_stream q(r.rate_hz, r.channels, 4, r.min_index, r.max_index);
    for (int frame = 0; frame < 6; ++frame) {
      static vbr_frame f;
      f = vbr_frame{};
      const double level[2] = {frame == 3 ? 0.2 : 0.02, frame == 2 ? 0.0 : 0.01};
      vbr_test::fill(q, f, 500 + frame, level, frame == 4 ? 2 : 0);
      static mdct_spectrum original;
      copy_spectrum(original, f.spectrum);
      quantise_and_check(q, f, original, std::string(r.what) + " frame " + std::to_string(frame));
      EXPECT_GE(q.header.bitrate_index, r.min_index) << r.what << " frame " << frame;
    }
  }
}

TEST(VbrFrame, SilenceTakesIndexOneBelowTheMinimum) {
  vbr_stream q(44100, 2, 4, 9, 12);
  static vbr_frame f;
  f = vbr_frame{};
  const double level[2] = {0.0, 0.0};
  vbr_test::fill(q, f, 1, level, 0);
  vbr_test::quantise(q, f);
  EXPECT_EQ(q.header.bitrate_index, 1);
  EXPECT_EQ(vbr_test::main_data_bits(q), 0);
}

// Mid/side with mid/side thresholds: only the mid channel is searched; the side channel gets
// the mid channel's bits scaled by the switch ratio, and at least 125 bits.
TEST(VbrFrame, SideChannelFollowsTheMidChannel) {
  vbr_stream q(44100, 2, 4, 9, 12);
  q.header.mode_extension = 2;
  static vbr_frame f;
  static mdct_spectrum ms;

  // Identical channels: nothing in the side channel costs anything.
  f = vbr_frame{};
  const double level[2] = {0.03, 0.03};
  vbr_test::fill(q, f, 40, level, 0);
  for (int gr = 0; gr < 2; ++gr) std::memcpy(f.spectrum[gr][1], f.spectrum[gr][0], sizeof f.spectrum[gr][0]);
  for (int gr = 0; gr < 2; ++gr) quant_ms_transform(ms[gr], f.spectrum[gr]);
  quantise_and_check(q, f, ms, "identical channels");
  EXPECT_GE(q.header.bitrate_index, 9);
  for (int gr = 0; gr < 2; ++gr) {
    EXPECT_GT(q.side_info.gr[gr][0].part2_3_length, 0);
    EXPECT_EQ(q.side_info.gr[gr][1].part2_3_length, 0);
  }

  // Opposite channels: the mid channel is silent, so the frame may fall to index 1, and the
  // side channel is still coded within its 125 bits.
  f = vbr_frame{};
  vbr_test::fill(q, f, 41, level, 0);
  for (int gr = 0; gr < 2; ++gr) {
    for (int i = 0; i < kGranuleLines; ++i) f.spectrum[gr][1][i] = -f.spectrum[gr][0][i];
    quant_ms_transform(ms[gr], f.spectrum[gr]);
  }
  quantise_and_check(q, f, ms, "opposite channels");
  EXPECT_EQ(q.header.bitrate_index, 1);
  for (int gr = 0; gr < 2; ++gr) {
    EXPECT_EQ(q.side_info.gr[gr][0].part2_3_length, 0);
    EXPECT_GT(q.side_info.gr[gr][1].part2_3_length, 0);
    EXPECT_LE(q.side_info.gr[gr][1].part2_3_length, 125);
  }
}

// Loud noise that even 32 kbps cannot hold at the quality: every channel is requantised with
// its share scaled down, and the frame still fits.
TEST(VbrFrame, FramesTooBigForTheLargestIndexAreRequantisedIntoIt) {
  for (int max_index : {1, 5}) {
    vbr_stream q(44100, 2, 0, 1, max_index);
    for (int frame = 0; frame < 3; ++frame) {
      static vbr_frame f;
      f = vbr_frame{};
      const double level[2] = {0.3, 0.25};
      vbr_test::fill(q, f, 60 + frame, level, frame == 1 ? 2 : 0);
      static mdct_spectrum original;
      copy_spectrum(original, f.spectrum);
      quantise_and_check(q, f, original, "max index " + std::to_string(max_index) + " frame " + std::to_string(frame));
      EXPECT_EQ(q.header.bitrate_index, max_index);
    }
  }
}

TEST(VbrFrame, BetterQualityCostsMoreBits) {
  int bits[2] = {0, 0};
  const int qualities[2] = {0, 9};
  for (int k = 0; k < 2; ++k) {
    vbr_stream q(44100, 1, qualities[k], 1, 14);
    static vbr_frame f;
    f = vbr_frame{};
    const double level[2] = {0.05, 0.0};
    vbr_test::fill(q, f, 70, level, 0);
    vbr_test::quantise(q, f);
    bits[k] = vbr_test::main_data_bits(q);
  }
  EXPECT_GT(bits[0], bits[1] + 200);
}

// The index is chosen among the indexes the loop set up: a minimum above the maximum is held
// to the maximum, and a range beyond the table to 1 .. 14.
TEST(VbrFrame, TheIndexStaysWithinTheRangeItSetUp) {
  struct case_row {
    int min_index, max_index, expected;
  };
  const case_row rows[] = {{12, 3, 3}, {9, 9, 9}, {0, 20, -1}};
  for (const case_row& r : rows) {
    vbr_stream q(44100, 2, 4, r.min_index, r.max_index);
    static vbr_frame f;
    f = vbr_frame{};
    const double level[2] = {0.02, 0.01};
    vbr_test::fill(q, f, 80, level, 0);
    vbr_test::quantise(q, f);
    if (r.expected > 0) {
      EXPECT_EQ(q.header.bitrate_index, r.expected) << r.min_index << " " << r.max_index;
    } else {
      EXPECT_GE(q.header.bitrate_index, 1);
      EXPECT_LE(q.header.bitrate_index, 14);
    }
  }
}

}  // namespace
