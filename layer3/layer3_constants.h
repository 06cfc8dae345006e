// Layer III constants shared by the encoder, the decoder and the analyzer: the dimensions of
// a frame and its scalefactor bands (ISO/IEC 11172-3 2.4.2.7, 13818-3 2.4.2.7), block types,
// the mid/side mode extension, and the widths of the header and side-information fields
// (11172-3 2.4.1.3, 2.4.1.7; 13818-3 2.4.1.7 where they differ). One definition each, so a
// width cannot be wrong in the writer or the reader alone.
#pragma once

#include <cstdint>

constexpr double kPi = 3.14159265358979323846;

// Frame dimensions.
constexpr int kMaxGranules = 2;          // MPEG-1; an MPEG-2 frame has one
constexpr int kMaxChannels = 2;
constexpr int kGranuleLines = 576;       // spectral lines, and samples per channel, of a granule
constexpr int kMaxFrameSamples = kMaxGranules * kGranuleLines;
constexpr int kSubbands = 32;            // polyphase subbands
constexpr int kSubbandLines = 18;        // spectral lines of one subband in a granule
constexpr int kShortWindows = 3;
constexpr int kLongBands = 21;           // long scalefactor bands that carry scalefactors
constexpr int kShortBands = 12;          // short scalefactor bands that carry scalefactors
constexpr int kLongBandCount = 22;       // every long band, the last one without a scalefactor
constexpr int kShortBandCount = 13;      // every short band, the last one without a scalefactor
constexpr int kScfsiGroups = 4;          // long bands 0-5, 6-10, 11-15, 16-20

// block_type.
constexpr int kBlockNormal = 0;
constexpr int kBlockStart = 1;
constexpr int kBlockShort = 2;
constexpr int kBlockStop = 3;

// mode_extension of a joint-stereo frame coded mid/side (no intensity stereo).
constexpr int kModeExtensionMidSide = 2;

// Index of count1 table A among the Huffman code tables; table B follows it.
constexpr int kCount1TableA = 32;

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
