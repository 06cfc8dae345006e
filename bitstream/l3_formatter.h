// Layer III frame formatter: header, CRC-16, side information, scalefactors, Huffman codes
// and stuffing of one frame as bit fields, handed to the side-information queue
// (ISO/IEC 11172-3 2.4.1, 13818-3 2.4.1). Entry points write_l3_frame and
// flush_frame_formatter; reads frame_header, frame_side_info, scalefac_set, quant_values,
// huff_code_tables and sfb_bounds; writes main_data_begin for the next frame.
#pragma once

#include <cstdint>

#include "bitstream/bit_buffer.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/layer3_constants.h"

// CRC-16 of the header's protected fields and the side information (11172-3 2.4.3.1).
constexpr uint16_t kCrcPolynomial = 0x8005;
constexpr uint16_t kCrcInitial = 0xFFFF;

// Feeds the `length` low bits of `value`, most significant first, into the CRC register.
[[nodiscard]] uint16_t crc_update(uint16_t crc, uint32_t value, int length);

// Formats one frame; returns the back pointer in bytes, which is also stored in
// side_info->main_data_begin for the next frame.
int write_l3_frame(int bits_per_frame, frame_context* context, const quant_values ix,
                   frame_side_info* side_info, const scalefac_frame scalefacs, bit_buffer* bs);

// Completes every queued frame with zero bits; nothing when no frame was formatted.
void flush_frame_formatter();

// Appends bits to the bit buffer of the latest write_l3_frame call; the side-information
// queue writes every bit through it.
void put_output_bits(uint32_t value, int n);
