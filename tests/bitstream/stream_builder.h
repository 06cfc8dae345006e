// Test-side stream building for the signal-path tests: sets up the encoder's records for a
// stream of given header fields, writes frames from hand-made side information, scalefactors
// and quantised values through the formatter, and counts the bits a granule needs with its
// own reading of the Huffman tables, so that part2_3_length and stuffing can be filled in.
#pragma once

#include <memory>
#include <string>

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"

namespace signal_test {

struct stream_config {
  int version_id = 1;        // 1 MPEG-1, 0 MPEG-2
  int samplerate_index = 0;  // 44.1 / 22.05 kHz
  int bitrate_index = 14;    // 320 / 160 kbps
  int mode = MODE_STEREO;
  bool crc = false;
  int copyright = 0;
};

// One frame's records, zeroed; granule_info fields are set by the tests.
struct frame_data {
  frame_side_info si{};
  scalefac_frame sf{};
  quant_values ix{};
};

std::unique_ptr<frame_data> new_frame();

// Fresh settings, header, band table, bit buffer and formatter for a stream.
void begin_stream(const stream_config& config);
// Bits of a frame's main-data area (frame minus header, CRC and side information).
int main_data_space_bits();
// Formats the frame (carrying main_data_begin from the previous one) and returns the bytes
// that became complete.
std::string write_frame(frame_data& frame);
// Flushes the formatter and returns the last bytes; frees the bit buffer.
std::string end_stream();

// The Huffman bits of a granule's big-value and count1 regions, counted independently.
int count_huffman_bits(const granule_info& gi, const int* ix);
// The scalefactor bits the granule's fields call for.
int count_scalefactor_bits(const granule_info& gi, int version_id, int gr, const int* scfsi);
// Sets scalefac_bits and part2_3_length from the two counts.
void finish_granule(granule_info& gi, const int* ix, int version_id, int gr, const int* scfsi);
// Fills the frame's main-data area exactly with stuffing bits; false when it overflows.
bool fill_with_stuffing(frame_data& frame);

// A long-block granule whose big-value region (big_values pairs) uses `table` throughout.
void long_granule(granule_info& gi, int big_values, int table, int global_gain);
// MPEG-2 scalefac_compress of partition table row 0 for the four lengths.
int lsf_scalefac_compress(const int slen[4]);

}  // namespace signal_test
