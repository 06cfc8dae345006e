// What the constant-bitrate loop leaves in the analyzer's record for the frame it quantised:
// a mid/side frame that goes through the joint loop fills the same encoder fields as any
// other frame, and bands that granule 1 shares with granule 0 show granule 0's scalefactors.
// The record starts as the previous frame's copy (the ring shift), so a field the loop
// forgets would show another frame's data; it is filled with a marker value to catch that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "layer3/frame_header.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_frame.h"
#include "tests/quantization/quant_fixture.h"

namespace {

constexpr double kStale = -777.0;
constexpr int kStaleInt = -777;

struct frame_input {
  pe_frame pe{};
  double ms_ratio[2] = {0.2, 0.2};
  mdct_spectrum spectrum{};
  band_masking_frame masking{};
  quant_values ix{};
  scalefac_frame sf{};
};

// Granule gr, channel ch: a music-like spectrum and masking values that tell bands apart.
void fill_input(quant_test::stream& q, frame_input& f, int block_type, bool same_granules) {
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> xr = quant_test::music_spectrum(70 + (same_granules ? 0 : 2 * gr) + ch, 0.05);
      for (int i = 0; i < kGranuleLines; ++i) f.spectrum[gr][ch][i] = xr[i];
      f.pe[gr][ch] = 900.0;
      band_masking& m = f.masking[gr][ch];
      for (int b = 0; b < kLongBands; ++b) {
        m.energy_l[b] = 100.0 + b + 50 * ch;
        m.threshold_l[b] = 1e-4 * (2.0 + b + ch);
      }
      for (int b = 0; b < kShortBands; ++b) {
        for (int w = 0; w < kShortWindows; ++w) {
          m.energy_s[b][w] = 200.0 + b + 10 * w + 50 * ch;
          m.threshold_s[b][w] = 1e-4 * (3.0 + b + w + ch);
        }
      }
      q.side_info.gr[gr][ch].block_type = block_type;
      q.side_info.gr[gr][ch].window_switching_flag = block_type != 0;
    }
  }
}

// A record as the previous frame left it.
std::unique_ptr<frame_analysis> stale_record() {
  auto r = std::make_unique<frame_analysis>();
  for (auto& v : r->sfb_threshold) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->sfb_energy) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->sfb_threshold_short) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->sfb_energy_short) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->sfb_distortion) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->sfb_distortion_short) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->encoder_sfb_amp) for (auto& c : v) for (double& x : c) x = kStale;
  for (auto& v : r->encoder_sfb_amp_short) for (auto& c : v) for (double& x : c) x = kStale;
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      r->encoder_global_gain[gr][ch] = kStaleInt;
      r->encoder_part2_3_length[gr][ch] = kStaleInt;
      r->distorted_bands[gr][ch] = kStaleInt;
      r->max_noise[gr][ch] = r->over_noise[gr][ch] = r->total_noise[gr][ch] = kStale;
    }
  }
  return r;
}

// Runs one frame of the loop into a stale record.
std::unique_ptr<frame_analysis> quantise(quant_test::stream& q, frame_input& f, int mode_extension) {
  auto record = stale_record();
  q.header.mode_extension = mode_extension;
  quant_cbr_frame(&q.quant, &q.settings, &q.header, f.pe, f.ms_ratio, f.spectrum, f.masking, &q.side_info, f.ix, f.sf,
                  record.get());
  return record;
}

// Amplification of band b of granule gr as the decoder rebuilds it: a shared band of
// granule 1 takes granule 0's scalefactor.
double expected_amp(const quant_test::stream& q, const frame_input& f, int gr, int ch, int b) {
  const granule_info& gi = q.side_info.gr[gr][ch];
  const int sf = f.sf[gr][ch].scalefac_l[b] < 0 ? f.sf[0][ch].scalefac_l[b] : f.sf[gr][ch].scalefac_l[b];
  return -(gi.scalefac_scale ? 1.0 : 0.5) * (sf + gi.preflag * pretab[b]);
}

TEST(AnalyzerFields, TheJointMidSideLoopFillsTheEncoderFieldsOfItsFrame) {
  for (int block_type : {0, 2}) {
    SCOPED_TRACE(block_type);
    quant_test::stream q(44100, 2);
    ASSERT_EQ(q.settings.ms_thresholds, 0);  // mid/side frames go through the joint loop
    static frame_input f;
    f = frame_input{};
    fill_input(q, f, block_type, false);
    const auto r = quantise(q, f, 2);
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        const granule_info& gi = q.side_info.gr[gr][ch];
        EXPECT_EQ(r->encoder_global_gain[gr][ch], gi.global_gain);
        EXPECT_EQ(r->encoder_part2_3_length[gr][ch], gi.part2_3_length);
        EXPECT_GE(r->distorted_bands[gr][ch], 0);
        EXPECT_NE(r->over_noise[gr][ch], kStale);
        // The joint loop measures no largest or mean band noise.
        EXPECT_EQ(r->max_noise[gr][ch], 0.0);
        EXPECT_EQ(r->total_noise[gr][ch], 0.0);
        if (block_type == 0) {
          for (int b = 0; b < kLongBands; ++b) {
            EXPECT_EQ(r->sfb_threshold[gr][ch][b], f.masking[gr][ch].threshold_l[b]) << b;
            EXPECT_EQ(r->sfb_energy[gr][ch][b], f.masking[gr][ch].energy_l[b]) << b;
            EXPECT_GE(r->sfb_distortion[gr][ch][b], 0.0) << b;
            EXPECT_EQ(r->encoder_sfb_amp[gr][ch][b], expected_amp(q, f, gr, ch, b)) << b;
          }
        } else {
          for (int b = 0; b < kShortBands; ++b) {
            for (int w = 0; w < kShortWindows; ++w) {
              const int i = 3 * b + w;
              EXPECT_EQ(r->sfb_threshold_short[gr][ch][i], f.masking[gr][ch].threshold_s[b][w]) << i;
              EXPECT_EQ(r->sfb_energy_short[gr][ch][i], f.masking[gr][ch].energy_s[b][w]) << i;
              EXPECT_GE(r->sfb_distortion_short[gr][ch][i], 0.0) << i;
              EXPECT_EQ(r->encoder_sfb_amp_short[gr][ch][i],
                        -2.0 * gi.subblock_gain[w] - (gi.scalefac_scale ? 1.0 : 0.5) * f.sf[gr][ch].scalefac_s[b][w])
                  << i;
            }
          }
        }
      }
    }
  }
}

TEST(AnalyzerFields, BandsSharedWithGranuleZeroShowItsScalefactors) {
  for (int mode_extension : {0, 2}) {
    SCOPED_TRACE(mode_extension);
    quant_test::stream q(44100, 2);
    static frame_input f;
    f = frame_input{};
    fill_input(q, f, 0, true);  // equal granules: granule 1 shares scalefactors
    const auto r = quantise(q, f, mode_extension);
    int shared = 0;
    for (int ch = 0; ch < 2; ++ch) {
      for (int b = 0; b < kLongBands; ++b) {
        if (f.sf[1][ch].scalefac_l[b] < 0) ++shared;
        EXPECT_EQ(r->encoder_sfb_amp[1][ch][b], expected_amp(q, f, 1, ch, b)) << ch << " " << b;
      }
    }
    EXPECT_GT(shared, 0);
  }
}

}  // namespace
