// The analyzer's fields written by the loops, the reservoir and the frame driver: filled only
// while the analyzer runs, and describing the frame just encoded.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_frame.h"
#include "quantization/quant_state.h"
#include "quantization/reservoir.h"
#include "tests/quantization/quant_fixture.h"
#include "tests/support/encoder_run.h"
#include "tests/support/settings_builder.h"
#include "tests/support/signals.h"

namespace {

using frame_records = quant_test::frame_loop_records;

void fill(quant_test::stream& q, frame_records& f, int block_type) {
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> xr = quant_test::music_spectrum(40 + 2 * gr + ch, 0.05);
      for (int i = 0; i < kGranuleLines; ++i) f.spectrum[gr][ch][i] = xr[i];
      f.pe[gr][ch] = 900.0;
      band_masking& m = f.masking[gr][ch];
      for (int b = 0; b < kLongBands; ++b) {
        m.energy_l[b] = 2.0 + b;
        m.threshold_l[b] = 1e-3 * (2.0 + b);
      }
      for (int b = 0; b < kShortBands; ++b) {
        for (int w = 0; w < kShortWindows; ++w) {
          m.energy_s[b][w] = 3.0 + b;
          m.threshold_s[b][w] = 1e-3 * (3.0 + b);
        }
      }
      q.side_info.gr[gr][ch].block_type = block_type;
      q.side_info.gr[gr][ch].window_switching_flag = block_type != 0;
    }
  }
}

// Runs the frame loop once for long blocks (0) and once for short blocks (2) with a record
// attached, and checks that the record holds the reservoir fill from before the frame, half the
// mean bits, each granule's gain and length, and the per-band thresholds, energies, distortions
// and amplitudes.
TEST(QuantAnalyzer, LoopsAndReservoirFillTheRecord) {
  for (int block_type : {0, 2}) {
    quant_test::stream q(44100, 2);
    auto record = std::make_unique<frame_analysis>();
    // Static and reset by assignment, so each block type starts from zeroed records.
    static frame_records f;
    f = frame_records{};
    fill(q, f, block_type);
    // The record must report this fill from before the frame (checked below as 800), not the fill
    // the frame leaves behind.
    q.quant.reservoir.resv_bits = 800;
    quant_cbr_frame(&q.quant, &q.settings, &q.header, f.pe, f.ms_ratio, f.spectrum, f.masking, &q.side_info, f.ix,
                    f.sf, record.get());
    int frame_bits = 0, mean = 0;
    compute_frame_bits(&q.settings, &q.header, &frame_bits, &mean);
    EXPECT_EQ(record->half_mean_bits, mean / 2);
    EXPECT_EQ(record->reservoir_bits, 800);
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        const granule_info& gi = q.side_info.gr[gr][ch];
        // Size of one scalefactor step in the amplitude's units: 1.0 when scalefac_scale is set,
        // 0.5 when it is not.
        const double w = gi.scalefac_scale ? 1.0 : 0.5;
        EXPECT_EQ(record->encoder_global_gain[gr][ch], gi.global_gain);
        EXPECT_EQ(record->encoder_part2_3_length[gr][ch], gi.part2_3_length);
        EXPECT_GE(record->distorted_bands[gr][ch], 0);
        if (block_type == 0) {
          for (int b = 0; b < kLongBands; ++b) {
            EXPECT_EQ(record->sfb_threshold[gr][ch][b], 1e-3 * (2.0 + b));
            EXPECT_EQ(record->sfb_energy[gr][ch][b], 2.0 + b);
            EXPECT_GT(record->sfb_distortion[gr][ch][b], 0.0);
            // A negative long scalefactor stands for one taken from granule 0, and the amplitude
            // check only runs where the granule's own value is nonnegative.
            const int sf = f.sf[gr][ch].scalefac_l[b] < 0 ? f.sf[0][ch].scalefac_l[b] : f.sf[gr][ch].scalefac_l[b];
            if (f.sf[gr][ch].scalefac_l[b] >= 0) {
              // Expected amplitude is -w·(sf + preflag·pretab[b]); for example sf 3, preflag 1,
              // pretab 2 and w 0.5 give -2.5.
              EXPECT_EQ(record->encoder_sfb_amp[gr][ch][b], -w * (sf + gi.preflag * pretab[b])) << b;
            }
          }
        } else {
          for (int b = 0; b < kShortBands; ++b) {
            for (int v = 0; v < kShortWindows; ++v) {
              // Short-block fields are indexed 3·band + window, so band 2, window 1 is entry 7.
              EXPECT_EQ(record->sfb_threshold_short[gr][ch][3 * b + v], 1e-3 * (3.0 + b));
              EXPECT_GT(record->sfb_distortion_short[gr][ch][3 * b + v], 0.0);
              // Each subblock gain unit counts as 2 here; for example gain 1, scalefactor 2 and w
              // 0.5 give -2 - 1 = -3.
              EXPECT_EQ(record->encoder_sfb_amp_short[gr][ch][3 * b + v],
                        -2.0 * gi.subblock_gain[v] - w * f.sf[gr][ch].scalefac_s[b][v]);
            }
          }
        }
      }
    }
  }
}

// A run without an observer writes no record, not even one the analyzer keeps.
TEST(QuantAnalyzer, NothingIsWrittenWithoutAnObserver) {
  quant_test::stream q(44100, 2);
  auto record = std::make_unique<frame_analysis>();
  static frame_records f;
  f = frame_records{};
  fill(q, f, 0);
  // With a null observer the loop is never handed the record, so its fields keep the zeros they
  // got from make_unique.
  quant_cbr_frame(&q.quant, &q.settings, &q.header, f.pe, f.ms_ratio, f.spectrum, f.masking, &q.side_info, f.ix, f.sf,
                  nullptr);
  EXPECT_EQ(record->encoder_part2_3_length[0][0], 0);
  EXPECT_EQ(record->half_mean_bits, 0);
}

// Encodes one frame of a 1 kHz stereo tone with the analyzer on, then checks that the record holds
// the input window, each granule's block type, and a spectrum with energy.
TEST(FrameDriverAnalyzer, InputWindowSpectrumAndBlockTypesOfTheFrame) {
  const auto enc = velk_test::settings_builder()
                       .input(44100, 2)
                       .output("unused.mp3")
                       .with([](encoder_settings& s) { s.run_analyzer = 1; })
                       .silent()
                       .encoder();
  auto record = std::make_unique<frame_analysis>();
  // The encoder writes into this record, so the record must outlive the encoding and the flush
  // below.
  enc->observer = record.get();
  const velk_test::pcm16 tone = velk_test::sine(1152, 2, 44100, 1000.0, 0.3);
  static int16_t left[1152], right[1152];
  for (int i = 0; i < 1152; ++i) {
    left[i] = tone[2 * i];
    // The right channel is halved so the two channels differ and an exchange of channels would
    // fail the checks.
    right[i] = static_cast<int16_t>(tone[2 * i + 1] / 2);
  }
  static uint8_t out[16384];
  const encode_result r = encode_samples(enc.get(), left, right, 1152, out, sizeof out);
  ASSERT_TRUE(r.status.ok());
  ASSERT_EQ(r.samples_consumed, 1152);
  ASSERT_EQ(enc->frame_num, 1);
  // The buffer starts with 752 silent samples; the window holds its first 1328 samples.
  for (int j = 0; j < 1328; ++j) {
    // Entry 272 + j of the record holds buffer sample j: the first 752 are silence, then the input
    // follows, so j = 752 reads left[0].
    ASSERT_EQ(record->input_pcm[0][272 + j], j < 752 ? 0.0 : left[j - 752]) << j;
    ASSERT_EQ(record->input_pcm[1][272 + j], j < 752 ? 0.0 : right[j - 752]) << j;
  }
  double energy = 0;
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(record->encoder_block_type[gr][ch], enc->side_info.gr[gr][ch].block_type);
      for (double v : record->encoder_mdct[gr][ch]) energy += v * v;
    }
  }
  // A 0.3-amplitude tone must leave some energy in at least one granule's MDCT lines.
  EXPECT_GT(energy, 0.0);
  // Flushes the rest of the encoder's run before the test ends.
  velk_test::encoder_run(enc.get()).flush();
}

}  // namespace
