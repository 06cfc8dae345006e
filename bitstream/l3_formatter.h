// Layer III frame formatter: header, CRC-16, side information, scalefactors, Huffman codes
// and stuffing of one frame as bit fields, handed to the side-information queue
// (ISO/IEC 11172-3 2.4.1, 13818-3 2.4.1). Entry points formatter_init, write_l3_frame and
// flush_frame_formatter on the caller's formatter_state; reads frame_header,
// frame_side_info, scalefac_set, quant_values, huff_code_tables and the band starts;
// writes main_data_begin for the next frame.
#pragma once

#include <cstdint>

#include "bitstream/bit_buffer.h"
#include "bitstream/side_info_queue.h"
#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/layer3_constants.h"
#include "layer3/mpeg_tables.h"

// CRC-16 of the header's protected fields and the side information (11172-3 2.4.3.1).
constexpr uint16_t kCrcPolynomial = 0x8005;
constexpr uint16_t kCrcInitial = 0xFFFF;

// Granules of the latest frame whose Huffman codes came out shorter than part2_3_length
// minus their scalefactor bits: the formatter filled each gap with one-bits, so that the
// stream stays what the side information says, and lists the fills (in bits, in granule and
// channel order) for the caller to report. The loops count what the formatter codes, so a
// fill means they disagree.
struct stuffing_fill_report {
  int count = 0;
  int bits[kMaxGranules * kMaxChannels] = {};
};

// The formatter's parts of the frame being written, reused from frame to frame.
struct formatter_state {
  format_results results{};
  bit_part header, frame_side_info;
  bit_part channel_side_info[kMaxChannels];
  bit_part granule_side_info[kMaxGranules][kMaxChannels];
  bit_part scalefactors[kMaxGranules][kMaxChannels];
  bit_part huffman[kMaxGranules][kMaxChannels];
  bit_part extra_spectrum[kMaxGranules][kMaxChannels];
  bit_part extra_frame_data;
  uint16_t crc = kCrcInitial;  // the running CRC register of the frame being encoded
  stuffing_fill_report stuffing_fills;
  codec_status fault;  // a broken invariant of the frame records; nothing more is written
};

// Feeds the `length` low bits of `value`, most significant first, into the CRC register.
[[nodiscard]] uint16_t crc_update(uint16_t crc, uint32_t value, int length);

// Starts a formatter for a new stream, its parts sized for a typical frame.
void formatter_init(formatter_state* fmt);

// Formats one frame into `bs` through the queue and stores the back pointer in
// side_info->main_data_begin for the next frame. Returns the first fault of the formatter,
// the queue or the bit buffer (CODEC_OK when the frame was written).
[[nodiscard]] codec_status write_l3_frame(formatter_state* fmt, side_info_queue_state* queue, bit_buffer* bs,
                                          const encoder_settings* settings, const sfb_bounds_record* bands,
                                          int bits_per_frame, const frame_header* header, const quant_values ix,
                                          frame_side_info* side_info, const scalefac_frame scalefacs);

// Completes every queued frame with zero bits; returns the first fault as write_l3_frame does.
[[nodiscard]] codec_status flush_frame_formatter(formatter_state* fmt, side_info_queue_state* queue, bit_buffer* bs);
