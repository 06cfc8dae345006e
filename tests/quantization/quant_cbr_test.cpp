// The constant-bitrate frame loop: bit targets, the side-to-mid shift, subblock gains, and
// whole frames (left/right, mid/side, joint mid/side, MPEG-2, silence) whose side information
// codes exactly their bits, whose signs follow the spectrum and whose levels survive
// dequantisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_cbr.h"
#include "quantization/quant_frame.h"
#include "quantization/quant_setup.h"
#include "quantization/reservoir.h"
#include "tests/quantization/quant_fixture.h"

namespace {

// Each row gives a reservoir fill, a block type and the two channels' entropies, and the two
// targets quant_cbr_targets should set from mean 1524.
TEST(CbrTargets, ShareTheBudgetAndTheExtraBitsByPerceptualEntropy) {
  encoder_settings s{};
  s.granules = 2;
  s.out_channels = 2;
  frame_side_info si{};
  struct case_row {
    const char* what;
    int fill, block_type;
    double pe0, pe1;
    int t0, t1;
  };
  // mean 1524: with an empty reservoir the budget is 1524 - 100 = 1424, 712 per channel.
  const case_row rows[] = {
      {"pe 750, long", 0, 0, 750, 700, 712, 712},
      {"short, no extra bits", 0, 2, 0, 0, 712, 712},
      {"short, extra bits", 3000, 2, 0, 0, 1212, 1212},
      {"channel 0 takes all", 3000, 0, 10000, 10000, 712 + 2452, 712},
      {"pe add", 3000, 0, 1061, 750, 712 + 200, 712},
  };
  for (const case_row& r : rows) {
    const reservoir_state rv{r.fill, 4088};
    si.gr[0][0].block_type = si.gr[0][1].block_type = r.block_type;
    // Only granule 0 carries entropy; granule 1 is zero in every row.
    pe_frame pe = {{r.pe0, r.pe1}, {0, 0}};
    int targets[2] = {0, 0};
    // 1524 is the mean bits per granule the targets are shared from.
    quant_cbr_targets(&rv, &s, pe, &si, targets, 1524, 0);
    EXPECT_EQ(targets[0], r.t0) << r.what;
    EXPECT_EQ(targets[1], r.t1) << r.what;
  }
  // A mono granule never exceeds what part2_3_length holds.
  s.out_channels = 1;
  const reservoir_state empty{};
  pe_frame pe = {{5000, 0}, {0, 0}};
  int targets[2] = {0, 0};
  // Even with mean 5676 and entropy 5000, the target stops at 4095, the largest value the 12-bit
  // part2_3_length field holds.
  quant_cbr_targets(&empty, &s, pe, &si, targets, 5676, 0);
  EXPECT_EQ(targets[0], 4095);
}

// quant_shift_side_bits moves bits from side to mid by the mid/side ratio; for example 500/1000 at
// ratio 0 becomes 830/669, and with mean 1000 both are capped at 1000/2 + 1200 = 1700.
TEST(CbrTargets, SideToMidShift) {
  struct case_row {
    int mid, side;
    double ratio;
    int mean, new_mid, new_side;
  };
  const case_row rows[] = {
      {500, 1000, 0.0, 4000, 830, 669},   // f = 0.33 in single precision, slightly above 0.33
      {500, 1000, 0.5, 4000, 500, 1000},
      {500, 1000, 0.7, 4000, 500, 1000},
      {500, 130, 0.0, 4000, 505, 125},
      {500, 100, 0.0, 4000, 500, 100},
      {3000, 2000, 0.5, 1000, 1700, 1700},  // capped at mean/2 + 1200
      {3000, 2000, 0.5, 9000, 3000, 2000},
  };
  for (const case_row& r : rows) {
    int t[2] = {r.mid, r.side};
    quant_shift_side_bits(t, r.ratio, r.mean);
    EXPECT_EQ(t[0], r.new_mid) << r.mid << " " << r.side << " " << r.ratio;
    EXPECT_EQ(t[1], r.new_side) << r.mid << " " << r.side << " " << r.ratio;
  }
}

// Window energies 1, 0.25 and 0.01 are expected to give subblock gains 0, 1 and 2, and short
// blocks take 288 big values and gain 210.
TEST(InitGranule, SubblockGainsAndSilenceOfShortGranules) {
  encoder_settings s{};
  s.use_subblock_gain = 1;
  granule_info gi{};
  gi.block_type = 2;
  double xr[kGranuleLines];
  const double amplitude[3] = {1.0, 0.5, 0.1};  // energies 1, 0.25, 0.01
  for (int i = 0; i < kGranuleLines; ++i) xr[i] = amplitude[i % 3] * 0.01;
  EXPECT_EQ(quant_init_granule(&s, xr, &gi), 1);
  EXPECT_EQ(gi.subblock_gain[0], 0);
  EXPECT_EQ(gi.subblock_gain[1], 1);
  EXPECT_EQ(gi.subblock_gain[2], 2);
  EXPECT_EQ(gi.big_values, 288);
  EXPECT_EQ(gi.global_gain, 210);

  // A short granule without signal is silent under -Z too.
  for (double& v : xr) v = 0.0;
  EXPECT_EQ(quant_init_granule(&s, xr, &gi), 0);
  // 1e-100 still counts as silence and 1e-98 does not, so the silence limit lies between them.
  xr[100] = 1e-100;
  EXPECT_EQ(quant_init_granule(&s, xr, &gi), 0);
  xr[100] = 1e-98;
  EXPECT_EQ(quant_init_granule(&s, xr, &gi), 1);
}

// Dequantises like a decoder (11172-3 2.4.3.4.7).
void dequantize(const sfb_bounds_record& bounds, const int* ix, const granule_info& gi, const scalefac_set& sf,
                double* out) {
  // Cleared so that any line outside the band bounds reads zero.
  for (int i = 0; i < kGranuleLines; ++i) out[i] = 0.0;
  // Scalefactor weight in the exponent: 0.5 without scalefac_scale and 1 with it, so a scalefactor
  // of 4 without it scales by 2^-2.
  const double s = 0.5 * (1 + gi.scalefac_scale);
  if (gi.block_type == 2) {
    // 13 short bands; the last one, b = 12, has no scalefactor.
    for (int b = 0; b < 13; ++b) {
      for (int w = 0; w < 3; ++w) {
        const int sfv = b < 12 ? sf.scalefac_s[b][w] : 0;
        // Each subblock gain unit removes 8 quarter steps; for example gain 214, subblock gain 1
        // and scalefactor 0 give 2^(0.25·(4 - 8)) = 0.5.
        const double g = std::pow(2.0, 0.25 * (gi.global_gain - 210 - 8 * gi.subblock_gain[w]) - s * sfv);
        for (int k = bounds.short_starts[b]; k < bounds.short_starts[b + 1]; ++k) {
          // Short lines are interleaved: line k of window w sits at 3k + w.
          const int q = ix[3 * k + w];
          out[3 * k + w] = (q < 0 ? -1 : 1) * std::pow(std::abs(q), 4.0 / 3.0) * g;
        }
      }
    }
    return;
  }
  for (int b = 0; b < 22; ++b) {
    // Only the first 21 long bands have scalefactors; preflag adds pretab on top.
    const int sfv = b < 21 ? sf.scalefac_l[b] + gi.preflag * pretab[b] : 0;
    const double g = std::pow(2.0, 0.25 * (gi.global_gain - 210) - s * sfv);
    for (int i = bounds.long_starts[b]; i < bounds.long_starts[b + 1]; ++i) {
      // |q|^(4/3) times the gain with the sign restored; for example q = -8 gives -16·g.
      out[i] = (ix[i] < 0 ? -1 : 1) * std::pow(std::abs(ix[i]), 4.0 / 3.0) * g;
    }
  }
}

// Bundles the loop's inputs (entropy, mid/side ratio, spectrum, masking) with its outputs
// (quantised values and scalefactors) for one frame.
struct cbr_frame {
  pe_frame pe{};
  double ms_ratio[2] = {0.0, 0.0};
  mdct_spectrum spectrum{};
  band_masking_frame masking{};
  quant_values ix{};
  scalefac_frame sf{};
};

// A frame of music-like spectra (or silence where level is 0) with 30 dB of allowed SMR, and
// the block types of the stream's side information.
void fill_frame(cbr_frame& f, frame_side_info& si, uint32_t seed, const double level[2], int block_type) {
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> xr = quant_test::music_spectrum(seed + 10 * gr + ch, level[ch]);
      // A level of 0 yields an all-zero channel, which the checks treat as silent.
      for (int i = 0; i < kGranuleLines; ++i) f.spectrum[gr][ch][i] = level[ch] > 0 ? xr[i] : 0.0;
      f.pe[gr][ch] = 900.0;
      band_masking& m = f.masking[gr][ch];
      // Energy 1 over threshold 1e-3 is the 30 dB of allowed SMR.
      for (int b = 0; b < 21; ++b) {
        m.energy_l[b] = 1.0;
        m.threshold_l[b] = 1e-3;
      }
      for (int b = 0; b < 12; ++b) {
        for (int w = 0; w < 3; ++w) {
          m.energy_s[b][w] = 1.0;
          m.threshold_s[b][w] = 1e-3;
        }
      }
      si.gr[gr][ch].block_type = block_type;
      si.gr[gr][ch].window_switching_flag = block_type != 0;
    }
  }
}

double snr_db(const double* original, const double* decoded) {
  double signal = 0.0, error = 0.0;
  for (int i = 0; i < kGranuleLines; ++i) {
    signal += original[i] * original[i];
    error += (original[i] - decoded[i]) * (original[i] - decoded[i]);
  }
  // The error floor of 1e-300 keeps an exact reconstruction from dividing by zero; it then yields
  // a very large value instead of infinity.
  return 10.0 * std::log10(signal / std::fmax(error, 1e-300));
}

// Checks one quantised frame: bits as coded, signs, reservoir accounting and, where the
// channel has signal, a dequantised spectrum close to the original.
void check_frame(const quant_test::stream& q, const cbr_frame& f, const mdct_spectrum original, int available,
                 double min_snr) {
  const sfb_bounds_record& bounds = q.quant.sfb_bounds;
  int used = 0;
  for (int gr = 0; gr < q.settings.granules; ++gr) {
    for (int ch = 0; ch < q.settings.out_channels; ++ch) {
      const granule_info& gi = q.side_info.gr[gr][ch];
      used += gi.part2_3_length;
      // Each granule's length minus its scalefactor bits must equal the Huffman bits the formatter
      // writes for the same values.
      ASSERT_EQ(gi.part2_3_length - gi.scalefac_bits, quant_test::formatter_huffman_bits(bounds, f.ix[gr][ch], gi))
          << gr << " " << ch;
      for (int i = 0; i < kGranuleLines; ++i) {
        if (f.ix[gr][ch][i] != 0) {
          // Any nonzero quantised value must have the sign of its reference line.
          ASSERT_EQ(f.ix[gr][ch][i] < 0, original[gr][ch][i] < 0) << gr << " " << ch << " " << i;
        }
      }
      bool silent = true;
      for (int i = 0; i < kGranuleLines; ++i) silent = silent && original[gr][ch][i] == 0.0;
      if (silent) {
        // A silent channel must cost no bits and is skipped for SNR, since its signal energy is
        // zero.
        EXPECT_EQ(gi.part2_3_length, 0);
        continue;
      }
      scalefac_set sf = f.sf[gr][ch];
      // In granule 1 a negative long scalefactor means granule 0's value is reused, so it is
      // copied before dequantising.
      if (gr == 1) {
        for (int b = 0; b < 21; ++b) {
          if (sf.scalefac_l[b] < 0) sf.scalefac_l[b] = f.sf[0][ch].scalefac_l[b];
        }
      }
      double decoded[kGranuleLines];
      dequantize(bounds, f.ix[gr][ch], gi, sf, decoded);
      EXPECT_GT(snr_db(original[gr][ch], decoded), min_snr) << gr << " " << ch;
    }
  }
  // The frame may not use more than the mean bits plus the reservoir fill it started with.
  EXPECT_LE(used, available);
  // The reservoir must stay a whole number of bytes and within its limit after the frame.
  EXPECT_EQ(q.quant.reservoir.resv_bits % 8, 0);
  EXPECT_LE(q.quant.reservoir.resv_bits, q.quant.reservoir.resv_limit);
}

void quantise(quant_test::stream& q, cbr_frame& f) {
  quant_cbr_frame(&q.quant, &q.settings, &q.header, f.pe, f.ms_ratio, f.spectrum, f.masking, &q.side_info, f.ix, f.sf,
                  nullptr);
}

// Quantises the frame and checks it against `reference` (its spectrum before the loop, as
// left/right or mid/side lines), with the bits the frame and the reservoir grant.
void quantise_and_check(quant_test::stream& q, cbr_frame& f, const mdct_spectrum reference, double min_snr) {
  // Captured before quantising, because the frame loop changes the reservoir fill.
  const int fill_before = q.quant.reservoir.resv_bits;
  quantise(q, f);
  int frame_bits = 0, mean = 0;
  compute_frame_bits(&q.settings, &q.header, &frame_bits, &mean);
  check_frame(q, f, reference, q.settings.granules * mean + fill_before, min_snr);
}

TEST(CbrFrame, LeftRightFramesCodeTheirBitsAndKeepTheirLevels) {
  quant_test::stream q(44100, 2);
  // The stream persists across frames, so each frame starts from the reservoir fill the previous
  // one left.
  for (int frame = 0; frame < 6; ++frame) {
    static cbr_frame f;
    f = cbr_frame{};
    // Frame 4 uses short blocks; the rest use long blocks.
    const double level[2] = {0.05, frame == 2 ? 0.0 : 0.02};  // frame 2: channel 1 silent
    fill_frame(f, q.side_info, 100 + frame, level, frame == 4 ? 2 : 0);
    static mdct_spectrum original;
    std::memcpy(original, f.spectrum, sizeof original);
    quantise_and_check(q, f, original, 12.0);
  }
}

TEST(CbrFrame, MidSideFramesQuantiseMidAndSide) {
  for (int thresholds = 0; thresholds < 2; ++thresholds) {
    // With 5 as the stream's third argument the joint mid/side loop flag is expected to be set,
    // and with 2 cleared (checked below).
    quant_test::stream q(44100, 2, thresholds ? 2 : 5);
    // Sets the mid/side bit of the mode extension, so the loop codes mid and side instead of left
    // and right.
    q.header.mode_extension = 2;
    for (int frame = 0; frame < 4; ++frame) {
      static cbr_frame f;
      f = cbr_frame{};
      const double level[2] = {0.05, 0.03};
      fill_frame(f, q.side_info, 200 + frame, level, 0);
      // Copying channel 0 into channel 1 makes the side signal of granule 0 exactly zero.
      if (frame == 1) std::memcpy(f.spectrum[0][1], f.spectrum[0][0], sizeof f.spectrum[0][0]);  // identical channels
      static mdct_spectrum ms;
      // The reference is the mid/side transform of the input, since the quantised values code mid
      // and side.
      for (int gr = 0; gr < 2; ++gr) quant_ms_transform(ms[gr], f.spectrum[gr]);
      quantise_and_check(q, f, ms, 10.0);
      EXPECT_EQ(q.quant.ms_joint_loop_flag, thresholds ? 0 : 1);
      if (frame == 1) {
        // The side channel of identical channels costs nothing.
        EXPECT_EQ(q.side_info.gr[0][1].part2_3_length, 0) << thresholds;
      }
    }
  }
}

TEST(CbrFrame, Mpeg2MonoFrames) {
  quant_test::stream q(22050, 1);
  for (int frame = 0; frame < 4; ++frame) {
    static cbr_frame f;
    f = cbr_frame{};
    const double level[2] = {0.05, 0.0};
    fill_frame(f, q.side_info, 300 + frame, level, frame == 2 ? 2 : 0);
    static mdct_spectrum original;
    std::memcpy(original, f.spectrum, sizeof original);
    quantise_and_check(q, f, original, 10.0);
  }
}

// With -Z each window is quantised with the step its subblock gain gives it, so a decoder
// applying the gains gets every window back at its level.
TEST(CbrFrame, SubblockGainsReachTheDecodedLevels) {
  quant_test::stream q(44100, 1);
  q.settings.use_subblock_gain = 1;
  static cbr_frame f;
  f = cbr_frame{};
  const double level[2] = {0.05, 0.0};
  fill_frame(f, q.side_info, 400, level, 2);
  // Windows scaled 1, 0.2 and 0.03 differ enough that window 2 should need a positive subblock
  // gain.
  const double window_scale[3] = {1.0, 0.2, 0.03};
  for (int gr = 0; gr < 2; ++gr) {
    for (int i = 0; i < kGranuleLines; ++i) f.spectrum[gr][0][i] *= window_scale[i % 3];
  }
  static mdct_spectrum original;
  std::memcpy(original, f.spectrum, sizeof original);
  quantise(q, f);
  for (int gr = 0; gr < 2; ++gr) {
    const granule_info& gi = q.side_info.gr[gr][0];
    EXPECT_EQ(gi.subblock_gain[0], 0);
    EXPECT_GT(gi.subblock_gain[2], 0);
    double decoded[kGranuleLines];
    dequantize(q.quant.sfb_bounds, f.ix[gr][0], gi, f.sf[gr][0], decoded);
    for (int w = 0; w < 3; ++w) {
      double e_in = 0.0, e_out = 0.0;
      for (int i = w; i < kGranuleLines; i += 3) {
        e_in += original[gr][0][i] * original[gr][0][i];
        e_out += decoded[i] * decoded[i];
      }
      // Each window's decoded energy must be within 1 dB of its input energy.
      EXPECT_NEAR(10 * std::log10(e_out / e_in), 0.0, 1.0) << "granule " << gr << " window " << w;
    }
  }
}

}  // namespace
