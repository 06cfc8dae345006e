// Shared set-up of the quantisation tests: settings and header of one output rate, the band
// bounds and tables of the loops, and an independent count of the bits the frame formatter
// writes for a granule (from the frame layout, not from the encoder's counting).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "layer3/frame_records.h"

namespace quant_test {

// Sets settings (granules, channels, quality switches of `quality`), the frame header of
// the rate, sfb_bounds, the tables and the ATH; frame_num 0.
void setup_stream(int rate_hz, int channels, int quality = 5);

// Bits of the Huffman data of one granule as the formatter codes it: big values by the
// region boundaries and tables in gi, then the count1 quadruples (values may be signed).
int formatter_huffman_bits(const int ix[kGranuleLines], const granule_info& gi);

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

}  // namespace quant_test
