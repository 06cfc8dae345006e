// Two runs of the loops in one process keep apart: each run's frames, quantised in turn with
// another run's, come out exactly as when that run is quantised alone. A value of a run kept
// anywhere but in its own quant_state (start gains, step size, masking scale, reservoir, the
// VBR loop's copy of the analyzer record) would leak from one run into the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "layer3/frame_analysis.h"
#include "quantization/quant_frame.h"
#include "quantization/quant_state.h"
#include "tests/quantization/quant_fixture.h"

namespace {

constexpr int kFrames = 6;

struct frame_result {
  frame_side_info si;
  quant_values ix;
  scalefac_frame sf;
  int bitrate_index;
  reservoir_state reservoir;
  frame_analysis record;
};

// A run of one kind: A is CBR at 44.1 kHz with every other frame mid/side (the joint loop),
// B is VBR -V 2 at 22.05 kHz with an observer, C is CBR at 48 kHz with the better quality
// switches, -Z and short blocks.
struct run {
  char kind;
  std::unique_ptr<quant_test::stream> q;
  std::unique_ptr<frame_analysis> observer;

  explicit run(char k) : kind(k) {
    switch (kind) {
      case 'A':
        q = std::make_unique<quant_test::stream>(44100, 2, 5);
        break;
      case 'B':
        q = std::make_unique<quant_test::stream>(22050, 2, 2);
        q->settings.vbr = 1;
        q->settings.vbr_quality = 2;
        observer = std::make_unique<frame_analysis>();
        break;
      default:
        q = std::make_unique<quant_test::stream>(48000, 2, 2);
        q->settings.use_subblock_gain = 1;
        break;
    }
  }

  void quantise_frame(int frame, frame_result* out) {
    auto in = std::make_unique<quant_test::frame_loop_records>();
    const int block_type = kind == 'C' && frame % 3 == 1 ? 2 : 0;
    for (int gr = 0; gr < q->settings.granules; ++gr) {
      in->ms_ratio[gr] = 0.1 * (frame % 4);
      for (int ch = 0; ch < q->settings.out_channels; ++ch) {
        const std::vector<double> xr = quant_test::music_spectrum(1000 * kind + 10 * frame + 2 * gr + ch,
                                                                  0.01 * (1 + (frame + ch) % 5));
        for (int i = 0; i < kGranuleLines; ++i) in->spectrum[gr][ch][i] = xr[i];
        in->pe[gr][ch] = 600.0 + 150.0 * ((frame + gr) % 4);
        band_masking& m = in->masking[gr][ch];
        // Masking from 20 dB below the energy in the lowest band to above it in the highest,
        // so that the loops amplify some bands and not others.
        for (int b = 0; b < kLongBands; ++b) {
          m.energy_l[b] = 1.0 + b;
          m.threshold_l[b] = m.energy_l[b] * std::pow(10.0, -2.0 + 0.11 * b + 0.1 * (frame % 3));
        }
        for (int b = 0; b < kShortBands; ++b) {
          for (int w = 0; w < kShortWindows; ++w) {
            m.energy_s[b][w] = 1.0 + b;
            m.threshold_s[b][w] = m.energy_s[b][w] * std::pow(10.0, -2.0 + 0.2 * b);
          }
        }
        q->side_info.gr[gr][ch].block_type = block_type;
        q->side_info.gr[gr][ch].window_switching_flag = block_type != 0;
      }
    }
    q->header.mode_extension = kind == 'A' && frame % 2 == 1 ? kModeExtensionMidSide : 0;
    if (q->settings.vbr) {
      quant_vbr_frame(&q->quant, &q->settings, &q->header, in->pe, in->ms_ratio, in->spectrum, in->masking,
                      &q->side_info, in->ix, in->sf, observer.get());
    } else {
      quant_cbr_frame(&q->quant, &q->settings, &q->header, in->pe, in->ms_ratio, in->spectrum, in->masking,
                      &q->side_info, in->ix, in->sf, observer.get());
    }
    std::memcpy(&out->si, &q->side_info, sizeof out->si);
    std::memcpy(out->ix, in->ix, sizeof out->ix);
    std::memcpy(out->sf, in->sf, sizeof out->sf);
    out->bitrate_index = q->header.bitrate_index;
    out->reservoir = q->quant.reservoir;
    if (observer) std::memcpy(&out->record, observer.get(), sizeof out->record);
  }
};

// Field by field: the records have padding whose bytes nothing defines.
void expect_same_granule(const granule_info& a, const granule_info& b) {
  EXPECT_EQ(a.part2_3_length, b.part2_3_length);
  EXPECT_EQ(a.big_values, b.big_values);
  EXPECT_EQ(a.count1, b.count1);
  EXPECT_EQ(a.global_gain, b.global_gain);
  EXPECT_EQ(a.scalefac_compress, b.scalefac_compress);
  EXPECT_EQ(a.block_type, b.block_type);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.table_select[i], b.table_select[i]);
    EXPECT_EQ(a.subblock_gain[i], b.subblock_gain[i]);
  }
  EXPECT_EQ(a.region0_count, b.region0_count);
  EXPECT_EQ(a.region1_count, b.region1_count);
  EXPECT_EQ(a.preflag, b.preflag);
  EXPECT_EQ(a.scalefac_scale, b.scalefac_scale);
  EXPECT_EQ(a.count1table_select, b.count1table_select);
  EXPECT_EQ(a.scalefac_bits, b.scalefac_bits);
  EXPECT_EQ(a.lsf_partition_row, b.lsf_partition_row);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.slen[i], b.slen[i]);
}

void expect_same(const frame_result& alone, const frame_result& together, char kind, int frame) {
  SCOPED_TRACE(testing::Message() << "run " << kind << ", frame " << frame);
  for (int gr = 0; gr < kMaxGranules; ++gr) {
    for (int ch = 0; ch < kMaxChannels; ++ch) expect_same_granule(alone.si.gr[gr][ch], together.si.gr[gr][ch]);
  }
  EXPECT_EQ(0, std::memcmp(alone.si.scfsi, together.si.scfsi, sizeof alone.si.scfsi));
  EXPECT_EQ(alone.si.stuffing_bits, together.si.stuffing_bits);
  EXPECT_EQ(0, std::memcmp(alone.ix, together.ix, sizeof alone.ix));
  EXPECT_EQ(0, std::memcmp(alone.sf, together.sf, sizeof alone.sf));
  EXPECT_EQ(alone.bitrate_index, together.bitrate_index);
  EXPECT_EQ(alone.reservoir.resv_bits, together.reservoir.resv_bits);
  EXPECT_EQ(alone.reservoir.resv_limit, together.reservoir.resv_limit);
  if (kind != 'B') return;
  const frame_analysis& a = alone.record;
  const frame_analysis& b = together.record;
  EXPECT_EQ(0, std::memcmp(a.encoder_global_gain, b.encoder_global_gain, sizeof a.encoder_global_gain));
  EXPECT_EQ(0, std::memcmp(a.encoder_part2_3_length, b.encoder_part2_3_length, sizeof a.encoder_part2_3_length));
  EXPECT_EQ(0, std::memcmp(a.sfb_distortion, b.sfb_distortion, sizeof a.sfb_distortion));
  EXPECT_EQ(0, std::memcmp(a.encoder_sfb_amp, b.encoder_sfb_amp, sizeof a.encoder_sfb_amp));
  EXPECT_EQ(0, std::memcmp(a.max_noise, b.max_noise, sizeof a.max_noise));
  EXPECT_EQ(0, std::memcmp(a.total_noise, b.total_noise, sizeof a.total_noise));
  EXPECT_EQ(a.half_mean_bits, b.half_mean_bits);
  EXPECT_EQ(a.reservoir_bits, b.reservoir_bits);
}

TEST(QuantState, RunsQuantisedInTurnEqualRunsQuantisedAlone) {
  const char kinds[] = {'A', 'B', 'C'};
  std::vector<std::unique_ptr<frame_result>> alone;
  for (char kind : kinds) {
    run r(kind);
    for (int frame = 0; frame < kFrames; ++frame) {
      alone.push_back(std::make_unique<frame_result>());
      r.quantise_frame(frame, alone.back().get());
    }
  }

  run together[] = {run('A'), run('B'), run('C')};
  auto result = std::make_unique<frame_result>();
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int k = 0; k < 3; ++k) {
      together[k].quantise_frame(frame, result.get());
      expect_same(*alone[k * kFrames + frame], *result, kinds[k], frame);
    }
  }
}

}  // namespace
