// Test-side stream building for the formatter and signal-path tests: a stream's own
// settings, header, band starts and bit-stream records for given header fields; frames
// written from hand-made side information, scalefactors and quantised values through the
// formatter; and the bits a granule needs, counted with the test's own reading of the
// Huffman tables, so that part2_3_length and stuffing can be filled in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/side_info_queue.h"
#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"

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

// The fields of the settings, the header and the band starts that a stream of these header
// fields needs (the rest of the settings as load_default_settings leaves them).
void configure_stream(const stream_config& config, encoder_settings* settings, frame_header* header,
                      sfb_bounds_record* bands);

// One stream's records, owned by the test.
struct stream {
  encoder_settings settings{};
  frame_header header{};
  sfb_bounds_record bands{};
  bit_buffer bits;
  side_info_queue_state queue;
  formatter_state formatter;
  int next_main_data_begin = 0;  // the back pointer of the latest frame
  codec_status status;           // the first fault a write or the flush reported
  std::vector<int> fills;        // the stuffing fills of every frame written, in order
};

// A fresh stream: records configured, bit buffer opened, formatter and queue empty.
std::unique_ptr<stream> begin_stream(const stream_config& config);
// Bits of a frame's main-data area (frame minus header, CRC and side information).
int main_data_space_bits(const encoder_settings& settings, const frame_header& header);
// Formats the frame (carrying main_data_begin from the previous one) and returns the bytes
// that became complete; a fault is kept in s.status.
std::string write_frame(stream& s, frame_data& frame);
// Flushes the formatter and returns the last bytes; frees the bit buffer. A fault of the
// stream fails the test.
std::string end_stream(stream& s);

// The Huffman bits of a granule's big-value and count1 regions, counted independently.
int count_huffman_bits(const granule_info& gi, const int* ix, const sfb_bounds_record& bands);
// The scalefactor bits the granule's fields call for.
int count_scalefactor_bits(const granule_info& gi, int version_id, int gr, const int* scfsi);
// Sets scalefac_bits and part2_3_length from the two counts.
void finish_granule(granule_info& gi, const int* ix, int version_id, int gr, const int* scfsi,
                    const sfb_bounds_record& bands);
// Fills the frame's main-data area exactly with stuffing bits; false when it overflows.
bool fill_with_stuffing(frame_data& frame, const encoder_settings& settings, const frame_header& header);

// A long-block granule whose big-value region (big_values pairs) uses `table` throughout.
void long_granule(granule_info& gi, int big_values, int table, int global_gain);
// MPEG-2 scalefac_compress of partition table row 0 for the four lengths.
int lsf_scalefac_compress(const int slen[4]);

}  // namespace signal_test
