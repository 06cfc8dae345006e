// Layer III frame formatter: header, CRC-16, side information, scalefactors, Huffman codes
// and stuffing of one frame as bit fields, handed to the side-information queue
// (ISO/IEC 11172-3 2.4.1, 13818-3 2.4.1). Entry points write_l3_frame and
// flush_frame_formatter; reads frame_header, frame_side_info, scalefac_set, quant_values,
// huff_code_tables and sfb_bounds; writes main_data_begin for the next frame.
#pragma once

#include <cstdint>

#include "encoder_core/bit_buffer.h"
#include "encoder_core/frame_header.h"
#include "psy_model/frame_records.h"

// Field widths of the frame header (11172-3 2.4.1.3), in bits.
constexpr int kSyncwordBits = 12;
constexpr uint32_t kSyncword = 0xFFF;
constexpr int kIdBits = 1;
constexpr int kLayerBits = 2;
constexpr int kProtectionBits = 1;
constexpr int kBitrateIndexBits = 4;
constexpr int kSamplingFrequencyBits = 2;
constexpr int kPaddingBits = 1;
constexpr int kPrivateBitBits = 1;
constexpr int kModeBits = 2;
constexpr int kModeExtensionBits = 2;
constexpr int kCopyrightBits = 1;
constexpr int kOriginalBits = 1;
constexpr int kEmphasisBits = 2;
constexpr int kHeaderBits = 32;
constexpr int kCrcBits = 16;

// Field widths of the side information (11172-3 2.4.1.7; 13818-3 2.4.1.7 where they differ).
constexpr int kMainDataBeginBitsMpeg1 = 9;
constexpr int kMainDataBeginBitsMpeg2 = 8;
constexpr int kPrivateBitsMpeg1Mono = 5;
constexpr int kPrivateBitsMpeg1Stereo = 3;
constexpr int kPrivateBitsMpeg2Mono = 1;
constexpr int kPrivateBitsMpeg2Stereo = 2;
constexpr int kScfsiBits = 1;
constexpr int kPart23LengthBits = 12;
constexpr int kBigValuesBits = 9;
constexpr int kGlobalGainBits = 8;
constexpr int kScalefacCompressBitsMpeg1 = 4;
constexpr int kScalefacCompressBitsMpeg2 = 9;
constexpr int kWindowSwitchingFlagBits = 1;
constexpr int kBlockTypeBits = 2;
constexpr int kMixedBlockFlagBits = 1;
constexpr int kTableSelectBits = 5;
constexpr int kSubblockGainBits = 3;
constexpr int kRegion0CountBits = 4;
constexpr int kRegion1CountBits = 3;
constexpr int kPreflagBits = 1;
constexpr int kScalefacScaleBits = 1;
constexpr int kCount1TableSelectBits = 1;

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
