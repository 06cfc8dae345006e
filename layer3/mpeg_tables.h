// Constant MPEG audio tables shared by the encoder, the model, the front end and the
// analyzer (ISO/IEC 11172-3 Tables B.7, B.8 and 13818-3 Table B.2), the scalefactor-band
// starts of one output rate, and the frame arithmetic built on them: compute_frame_bits,
// SmpFrqIndex and lookup_bitrate_index.
#pragma once

#include <cstdint>

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"

constexpr int kBitrateIndexes = 15;     // 0 (free format) .. 14
constexpr int kLongBandStarts = 23;     // 22 long bands + end
constexpr int kShortBandStarts = 14;    // 13 short bands + end
constexpr int kSfbRows = 6;             // 22.05, 24, 16, 44.1, 48, 32 kHz
constexpr int kHuffTables = 34;         // pair tables 0..31, count1 tables A (32), B (33)

// Bitrates in kbps, [version_id][layer - 1][bitrate_index]; 11172-3 2.4.2.3 and 13818-3.
extern const int kbps_table[2][3][kBitrateIndexes];

// Sample rates in kHz, [version_id][samplerate_index]; index 3 is reserved and holds 0.
extern const double samplerate_khz_table[2][4];

// Scalefactor-band start lines, [version_id * 3 + samplerate_index]: 23 long starts
// (0..576), then 14 short starts (0..192, lines of one window).
extern const int sfb_boundary_table[kSfbRows][kLongBandStarts + kShortBandStarts];

// The band starts of one output rate, copied from its row of sfb_boundary_table.
struct sfb_bounds_record {
  int long_starts[kLongBandStarts];
  int short_starts[kShortBandStarts];
};

// The row of sfb_boundary_table for the header's version and sample-rate index.
void sfb_bounds_for_rate(const frame_header* header, sfb_bounds_record* bounds);

// One Huffman code table (11172-3 Table B.7). Pair tables are indexed [16 * x + y],
// count1 tables [8 * v + 4 * w + 2 * x + y]; codes are right-aligned.
struct huff_table_entry {
  int size_or_linbits;        // tables 1..15: values per dimension; 16..31: linbits
  int escape_limit;           // tables 16..31: 2^linbits - 1
  const uint32_t* codes;
  const uint8_t* lengths;
};
extern const huff_table_entry huff_code_tables[kHuffTables];

// Preemphasis added to the long-band scalefactors when preflag is set (11172-3 Annex B).
extern const int pretab[21];

// slen1 and slen2 of the MPEG-1 scalefac_compress values (11172-3 2.4.2.7).
extern const int slen1_by_compress[16];
extern const int slen2_by_compress[16];

// Scalefactor bands per partition of MPEG-2 (13818-3 2.4.3.2 nr_of_sfb_block),
// [table][0 long, 1 short (bands x 3), 2 mixed][partition]; tables 3..5 serve the
// intensity-stereo right channel.
extern const int lsf_partition_table[6][3][4];

// Frame length in bits of the frame the header describes in a stream of s->granules granules
// and s->out_channels channels, and the bits per granule left for main data after the
// header, CRC and side information.
void compute_frame_bits(const encoder_settings* s, const frame_header* header, int* bits_per_frame,
                        int* mean_bits_per_granule);

// Sample-rate index 0..2 of an output rate, storing the MPEG version through `version`;
// -1 (version 0) for any other rate.
int SmpFrqIndex(long rate_hz, int* version);

// First bitrate index of `layer` whose rate equals kbps; -1 when none does.
int lookup_bitrate_index(int layer, int kbps, int version);
