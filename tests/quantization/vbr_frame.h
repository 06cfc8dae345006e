// A frame for the VBR loop's tests: the settings of a VBR run at one output rate and the
// records quant_vbr_frame works on, filled with music-like spectra 20 dB above their
// masking thresholds.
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

// A VBR run's settings (quality 2 switches, as every VBR run has) with the index range.
inline void setup_vbr(int rate_hz, int channels, int vbr_quality, int min_index, int max_index) {
  quant_test::setup_stream(rate_hz, channels, 2);
  settings.vbr = 1;
  settings.vbr_quality = vbr_quality;
  settings.vbr_min_index = min_index;
  settings.vbr_max_index = max_index;
  the_frame_header.mode_extension = 0;
  the_side_info = frame_side_info{};
}

// Spectra of `level` per channel (0: silent) with block type `block_type`.
inline void fill(vbr_frame& f, unsigned seed, const double level[2], int block_type) {
  for (int gr = 0; gr < settings.granules; ++gr) {
    for (int ch = 0; ch < settings.out_channels; ++ch) {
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
      the_side_info.gr[gr][ch].block_type = block_type;
      the_side_info.gr[gr][ch].window_switching_flag = block_type != 0;
    }
  }
}

inline void quantise(vbr_frame& f) {
  quant_vbr_frame(f.pe, f.ms_ratio, f.spectrum, f.masking, &the_side_info, f.ix, f.sf, &the_frame_context);
}

// Main-data bits the frame of the header's index may use: the frame's own plus the
// reservoir's fill before the frame.
inline int available_bits(int fill_before) {
  int frame_bits = 0, mean_bits = 0;
  compute_frame_bits(&the_frame_header, &frame_bits, &mean_bits);
  return mean_bits * settings.granules + fill_before;
}

inline int main_data_bits() {
  int bits = 0;
  for (int gr = 0; gr < settings.granules; ++gr) {
    for (int ch = 0; ch < settings.out_channels; ++ch) bits += the_side_info.gr[gr][ch].part2_3_length;
  }
  return bits;
}

}  // namespace vbr_test
