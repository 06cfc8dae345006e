// A frame for the VBR loop's tests: a stream with the settings of a VBR run at one output
// rate and the records quant_vbr_frame works on, filled with music-like spectra 20 dB above
// their masking thresholds.
#pragma once

#include <cstring>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_frame.h"
#include "tests/quantization/quant_fixture.h"

namespace vbr_test {

using vbr_frame = quant_test::frame_loop_records;

// A VBR run's stream (quality 2 switches, as every VBR run has) with the index range.
struct vbr_stream : quant_test::stream {
  vbr_stream(int rate_hz, int channels, int vbr_quality, int min_index, int max_index)
      : quant_test::stream(rate_hz, channels, 2) {
    settings.vbr = 1;
    settings.vbr_quality = vbr_quality;
    settings.vbr_min_index = min_index;
    settings.vbr_max_index = max_index;
  }
};

// Spectra of `level` per channel (0: silent) with block type `block_type`.
inline void fill(quant_test::stream& q, vbr_frame& f, unsigned seed, const double level[2], int block_type) {
  for (int gr = 0; gr < q.settings.granules; ++gr) {
    for (int ch = 0; ch < q.settings.out_channels; ++ch) {
      const std::vector<double> xr = quant_test::music_spectrum(seed + 10 * gr + ch, level[ch] > 0 ? level[ch] : 1.0);
      for (int i = 0; i < kGranuleLines; ++i) f.spectrum[gr][ch][i] = level[ch] > 0 ? xr[i] : 0.0;
      f.pe[gr][ch] = 900.0;
      band_masking& m = f.masking[gr][ch];
      for (int b = 0; b < kLongBands; ++b) {
        m.energy_l[b] = 1.0;
        m.threshold_l[b] = 1e-2;
      }
      for (int b = 0; b < kShortBands; ++b) {
        for (int w = 0; w < kShortWindows; ++w) {
          m.energy_s[b][w] = 1.0;
          m.threshold_s[b][w] = 1e-2;
        }
      }
      q.side_info.gr[gr][ch].block_type = block_type;
      q.side_info.gr[gr][ch].window_switching_flag = block_type != 0;
    }
  }
}

inline void quantise(quant_test::stream& q, vbr_frame& f, frame_analysis* observer = nullptr) {
  quant_vbr_frame(&q.quant, &q.settings, &q.header, f.pe, f.ms_ratio, f.spectrum, f.masking, &q.side_info, f.ix, f.sf,
                  observer);
}

// Main-data bits the frame of the header's index may use: the frame's own plus the
// reservoir's fill before the frame.
inline int available_bits(const quant_test::stream& q, int fill_before) {
  int frame_bits = 0, mean_bits = 0;
  compute_frame_bits(&q.settings, &q.header, &frame_bits, &mean_bits);
  return mean_bits * q.settings.granules + fill_before;
}

inline int main_data_bits(const quant_test::stream& q) {
  int bits = 0;
  for (int gr = 0; gr < q.settings.granules; ++gr) {
    for (int ch = 0; ch < q.settings.out_channels; ++ch) bits += q.side_info.gr[gr][ch].part2_3_length;
  }
  return bits;
}

}  // namespace vbr_test
