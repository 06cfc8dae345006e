// Layer III frame formatter: header, CRC-16, side information, scalefactors, Huffman codes
// and stuffing of one frame as bit fields, handed to the side-information queue
// (ISO/IEC 11172-3 2.4.1, 13818-3 2.4.1).
#pragma once

#include <cstdint>

#include "encoder_core/bit_buffer.h"
#include "encoder_core/frame_header.h"
#include "psy_model/frame_records.h"

// Formats one frame; returns the back pointer in bytes, which is also stored in
// side_info->main_data_begin for the next frame.
int write_l3_frame(int bits_per_frame, frame_context* context, const quant_values ix,
                   frame_side_info* side_info, const scalefac_frame scalefacs, bit_buffer* bs);

// Completes every queued frame with zero bits; nothing when no frame was formatted.
void flush_frame_formatter();
