// Shared set-up of the quantisation tests: one stream's records (the settings the derivation
// gives one output rate, channel count and quality, the frame header, the side information
// and a quant_state prepared for the run), and an independent count of the bits the frame
// formatter writes for a granule (from the frame layout, not from the encoder's counting).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "quantization/mag34_lines.h"
#include "layer3/mpeg_tables.h"
#include "quantization/quant_state.h"

namespace quant_test {

// The records one run of the loops works on. Large: keep it static or on the heap where a
// test makes many.
struct stream {
  encoder_settings settings{};
  frame_header header{};
  frame_side_info side_info{};
  quant_state quant;

  // A new run at the rate (MPEG-1 128 kbps, MPEG-2 64 kbps) with the quality switches of
  // `quality`, as the derivation sets them.
  stream(int rate_hz, int channels, int quality = 5);

  // Starts the run again, after a test changed a setting the set-up reads (no_ath).
  void restart();
};

// Bits of the Huffman data of one granule as the formatter codes it: big values by the
// region boundaries and tables in gi, then the count1 quadruples (values may be signed).
int formatter_huffman_bits(const sfb_bounds_record& bounds, const int ix[kGranuleLines], const granule_info& gi);

// Cost of coding the pairs of [begin, end) with `table` (signs and linbits included), or -1
// when a value does not fit the table. `interleaved` takes short-block pairs.
int table_cost(const int* begin, const int* end, int table, bool interleaved);

// The records a frame loop reads and fills, zeroed (static in tests: too large for a stack).
struct frame_loop_records {
  pe_frame pe{};
  double ms_ratio[2] = {0.0, 0.0};
  mdct_spectrum spectrum{};
  band_masking_frame masking{};
  quant_values ix{};
  scalefac_frame sf{};
};

// A spectrum shaped like music at full-scale units: decaying with frequency, random signs.
std::vector<double> music_spectrum(uint32_t seed, double level);

// Magnitudes as the quantisers take them, from values a test chose.
inline mag34_lines mag34_of_values(const double* values) {
  mag34_lines m;
  for (int i = 0; i < kGranuleLines; ++i) m.value[i] = values[i];
  mag34_summarize(&m);
  return m;
}

}  // namespace quant_test
