/*
 * Turns one frame's header, side information, scalefactors and quantised values into lists of bit
 * fields (bit_part), then hands them to bs_format_frame, which writes them into the bit buffer
 * through the side-information queue. write_l3_frame runs encode_side_info, encode_main_data and
 * drain_ancillary_bits in that order, and each of them clears and refills its parts, so the parts
 * hold only the latest frame. formatter_init must come first, since it resets the record and
 * reserves the parts' capacity. Each side-information field passes through add_protected, which
 * folds it into a CRC restarted for every frame and appended once all of them are in. A broken
 * record is noted in the formatter's fault, and such a frame never reaches the queue;
 * flush_frame_formatter writes out what the queue still holds at the end of the stream.
 */
#include "bitstream/l3_formatter.h"

#include <algorithm>

namespace {

// version_id 1 is MPEG-1; any other value takes the MPEG-2 widths and scalefactor layout.
constexpr int kMpeg1 = 1;
constexpr int kFirstLinbitsTable = 16;
constexpr int kEscapeValue = 15;       // a pair value of 15 in tables 16..31 carries linbits
constexpr int kShortTableSwitchLine = 12;  // short bands from this line on use table_select[1]
constexpr int kMixedRegion1Start = 36;

// Initial capacities of the formatter's parts, in fields (they grow when a frame needs more).
constexpr int kHeaderFields = 14;
constexpr int kFrameSideInfoFields = 12;
constexpr int kChannelSideInfoFields = 8;
constexpr int kGranuleSideInfoFields = 32;
constexpr int kScalefactorFields = 64;
constexpr int kHuffmanFields = 576;
constexpr int kExtraSpectrumFields = 4;
constexpr int kExtraFrameDataFields = 8;

// A side-information field: written and fed into the CRC.
void add_protected(formatter_state* f, bit_part* part, uint32_t value, int length) {
  // The CRC runs bit by bit in stream order, so it must be updated in the same order the fields
  // are added.
  f->crc = crc_update(f->crc, value, length);
  part_holder_add(part, value, static_cast<uint16_t>(length));
}

// The syncword, id, layer and protection bit stay outside the CRC; from the bitrate index on,
// every field enters it. The layer is stored as 4 - layer, so layer 3 is written as 1. The return
// value never counts the CRC, which encode_side_info adds later.
int encode_header(formatter_state* f, const frame_header& h) {
  bit_part* p = &f->header;
  p->fields.clear();
  part_holder_add(p, kSyncword, kSyncwordBits);
  part_holder_add(p, static_cast<uint32_t>(h.version_id), kIdBits);
  part_holder_add(p, static_cast<uint32_t>(4 - h.layer), kLayerBits);
  // The protection bit is 0 when a CRC follows.
  part_holder_add(p, h.error_protection ? 0u : 1u, kProtectionBits);
  add_protected(f, p, static_cast<uint32_t>(h.bitrate_index), kBitrateIndexBits);
  add_protected(f, p, static_cast<uint32_t>(h.samplerate_index), kSamplingFrequencyBits);
  add_protected(f, p, static_cast<uint32_t>(h.padding_bit), kPaddingBits);
  add_protected(f, p, static_cast<uint32_t>(h.private_bit), kPrivateBitBits);
  add_protected(f, p, static_cast<uint32_t>(h.mode), kModeBits);
  add_protected(f, p, static_cast<uint32_t>(h.mode_extension), kModeExtensionBits);
  add_protected(f, p, static_cast<uint32_t>(h.copyright), kCopyrightBits);
  add_protected(f, p, static_cast<uint32_t>(h.original), kOriginalBits);
  add_protected(f, p, static_cast<uint32_t>(h.emphasis), kEmphasisBits);
  return kHeaderBits;
}

// The fields follow the stream order of one granule and channel, and every one of them is
// protected.
void encode_granule_side_info(formatter_state* f, bit_part* p, const granule_info& gi, bool mpeg1) {
  p->fields.clear();
  add_protected(f, p, static_cast<uint32_t>(gi.part2_3_length), kPart23LengthBits);
  add_protected(f, p, static_cast<uint32_t>(gi.big_values), kBigValuesBits);
  add_protected(f, p, static_cast<uint32_t>(gi.global_gain), kGlobalGainBits);
  add_protected(f, p, static_cast<uint32_t>(gi.scalefac_compress),
                mpeg1 ? kScalefacCompressBitsMpeg1 : kScalefacCompressBitsMpeg2);
  add_protected(f, p, static_cast<uint32_t>(gi.window_switching_flag), kWindowSwitchingFlagBits);
  // Window switching writes the block type, the mixed flag, two table selects and three subblock
  // gains in place of the three table selects and two region counts.
  if (gi.window_switching_flag) {
    add_protected(f, p, static_cast<uint32_t>(gi.block_type), kBlockTypeBits);
    add_protected(f, p, static_cast<uint32_t>(gi.mixed_block_flag), kMixedBlockFlagBits);
    for (int r = 0; r < 2; ++r) add_protected(f, p, static_cast<uint32_t>(gi.table_select[r]), kTableSelectBits);
    for (int w = 0; w < 3; ++w) add_protected(f, p, static_cast<uint32_t>(gi.subblock_gain[w]), kSubblockGainBits);
  } else {
    for (int r = 0; r < 3; ++r) add_protected(f, p, static_cast<uint32_t>(gi.table_select[r]), kTableSelectBits);
    add_protected(f, p, static_cast<uint32_t>(gi.region0_count), kRegion0CountBits);
    add_protected(f, p, static_cast<uint32_t>(gi.region1_count), kRegion1CountBits);
  }
  // preflag exists only in MPEG-1; MPEG-2 carries the same information in its
  // scalefactor_compress.
  if (mpeg1) add_protected(f, p, static_cast<uint32_t>(gi.preflag), kPreflagBits);
  add_protected(f, p, static_cast<uint32_t>(gi.scalefac_scale), kScalefacScaleBits);
  add_protected(f, p, static_cast<uint32_t>(gi.count1table_select), kCount1TableSelectBits);
}

// Header, CRC and side information into their parts; returns their bits.
int encode_side_info(formatter_state* f, const encoder_settings& settings, const frame_header& h,
                     const frame_side_info& si) {
  const int channels = settings.out_channels;
  const int granules = settings.granules;
  const bool mpeg1 = h.version_id == kMpeg1;
  // Restarting here makes each frame's CRC independent of the frames before it.
  f->crc = kCrcInitial;
  int bits = encode_header(f, h);

  bit_part* fsi = &f->frame_side_info;
  fsi->fields.clear();
  if (mpeg1) {
    add_protected(f, fsi, static_cast<uint32_t>(si.main_data_begin), kMainDataBeginBitsMpeg1);
    // The width of the private bits depends on whether the frame has one channel or two.
    add_protected(f, fsi, static_cast<uint32_t>(si.private_bits), channels == 1 ? kPrivateBitsMpeg1Mono : kPrivateBitsMpeg1Stereo);
  } else {
    add_protected(f, fsi, static_cast<uint32_t>(si.main_data_begin), kMainDataBeginBitsMpeg2);
    add_protected(f, fsi, static_cast<uint32_t>(si.private_bits), channels == 1 ? kPrivateBitsMpeg2Mono : kPrivateBitsMpeg2Stereo);
  }
  bits += part_bits(*fsi);

  // The loop runs over every channel slot, so unused slots and every MPEG-2 slot end up empty and
  // add 0 bits; only MPEG-1 channels in use get their four scfsi bits.
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    bit_part* csi = &f->channel_side_info[ch];
    csi->fields.clear();
    if (mpeg1 && ch < channels) {
      for (int band = 0; band < kScfsiGroups; ++band) add_protected(f, csi, static_cast<uint32_t>(si.scfsi[ch][band]), kScfsiBits);
    }
    bits += part_bits(*csi);
  }
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      encode_granule_side_info(f, &f->granule_side_info[gr][ch], si.gr[gr][ch], mpeg1);
      bits += part_bits(f->granule_side_info[gr][ch]);
    }
  }
  // The CRC covers everything above, so it is appended last, as the header part's final field.
  if (h.error_protection) {
    // Appending to the header part puts the CRC right after the header fields, ahead of the side
    // information in the stream.
    part_holder_add(&f->header, f->crc, kCrcBits);
    bits += kCrcBits;
  }
  return bits;
}

// MPEG-1 scalefactor band groups that scfsi shares between granules (11172-3 2.4.2.7).
constexpr int kScfsiGroupStart[kScfsiGroups + 1] = {0, 6, 11, 16, 21};
constexpr int kShortBandsSlen1 = 6;  // short bands 0..5 in slen1 bits, 6..11 in slen2

void encode_scalefactors_mpeg1(bit_part* p, const granule_info& gi, const scalefac_set& sf,
                               const int* scfsi, int gr) {
  // The mask keeps the index within the 16 entries of the slen tables.
  const int slen1 = slen1_by_compress[gi.scalefac_compress & 15];
  const int slen2 = slen2_by_compress[gi.scalefac_compress & 15];
  // Short blocks write 12 bands of three windows each, with no scfsi skipping; bands 0..5 use
  // slen1 and the rest slen2.
  if (gi.block_type == 2) {
    for (int band = 0; band < kShortBands; ++band) {
      const int slen = band < kShortBandsSlen1 ? slen1 : slen2;
      for (int w = 0; w < kShortWindows; ++w) part_holder_add(p, static_cast<uint32_t>(sf.scalefac_s[band][w]), static_cast<uint16_t>(slen));
    }
    return;
  }
  for (int group = 0; group < kScfsiGroups; ++group) {
    // When scfsi is set, the second granule omits the group and the decoder reuses the first
    // granule's values. For example, scfsi[2] = 1 drops bands 11..15.
    if (gr == 1 && scfsi[group] == 1) continue;
    // Groups 0 and 1 (bands 0..10) take slen1; groups 2 and 3 take slen2.
    const int slen = group < 2 ? slen1 : slen2;
    for (int band = kScfsiGroupStart[group]; band < kScfsiGroupStart[group + 1]; ++band) {
      part_holder_add(p, static_cast<uint32_t>(sf.scalefac_l[band]), static_cast<uint16_t>(slen));
    }
  }
}

void encode_scalefactors_mpeg2(codec_status* fault, bit_part* p, const granule_info& gi, const scalefac_set& sf) {
  if (!VELK_CHECK(fault, gi.lsf_partition_row != nullptr, "MPEG-2 granule without a scalefactor partition row")) return;
  const int* count = gi.lsf_partition_row;
  int band = 0;
  if (gi.window_switching_flag && gi.block_type == 2) {
    for (int part = 0; part < 4; ++part) {
      // A short partition's count is divided by 3 to get whole bands, because each band writes
      // three window values: a count of 9 gives 3 bands.
      for (int i = 0; i < count[part] / 3; ++i, ++band) {
        // Each bound check stops writing and records the fault before a band past the scalefac
        // arrays is read.
        if (!VELK_CHECK(fault, band < kShortBands + 1, "MPEG-2 short partitions hold more than 13 bands")) return;
        for (int w = 0; w < kShortWindows; ++w) {
          part_holder_add(p, static_cast<uint32_t>(sf.scalefac_s[band][w]), static_cast<uint16_t>(gi.slen[part]));
        }
      }
    }
  } else {
    for (int part = 0; part < 4; ++part) {
      for (int i = 0; i < count[part]; ++i, ++band) {
        if (!VELK_CHECK(fault, band < kLongBands + 1, "MPEG-2 long partitions hold more than 22 bands")) return;
        part_holder_add(p, static_cast<uint32_t>(sf.scalefac_l[band]), static_cast<uint16_t>(gi.slen[part]));
      }
    }
  }
}

// Negating through int64 keeps INT_MIN from overflowing.
uint32_t magnitude(int v) { return static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v); }

// Codes the pair (x, y) with table t into the Huffman part; returns the bits added.
int code_huffman_pair(codec_status* fault, bit_part* p, int t, int x, int y) {
  // Table 0 codes nothing; pairs in its region cost 0 bits.
  if (t == 0) return 0;
  const huff_table_entry& table = huff_code_tables[t];
  if (!VELK_CHECK(fault, table.codes != nullptr, "a granule selects an empty Huffman table")) return 0;
  const uint32_t ax = magnitude(x);
  const uint32_t ay = magnitude(y);
  // Tables below 16 index by 16*|x| + |y|, and the sign bits follow the code, x's first. For
  // example, (-1, 2) uses index 18, and the bits 1 then 0 are appended.
  if (t < kFirstLinbitsTable) {
    const uint32_t size = static_cast<uint32_t>(table.size_or_linbits);
    if (!VELK_CHECK(fault, ax < size && ay < size, "a value lies outside its Huffman table")) return 0;
    const int index = static_cast<int>(16 * ax + ay);
    uint32_t code = table.codes[index];
    int length = table.lengths[index];
    if (x != 0) {
      code = (code << 1) | (x < 0 ? 1u : 0u);
      ++length;
    }
    if (y != 0) {
      code = (code << 1) | (y < 0 ? 1u : 0u);
      ++length;
    }
    part_holder_add(p, code, static_cast<uint16_t>(length));
    return length;
  }
  // Linbits tables index with each magnitude capped at 15; what exceeds 15 follows the code, in
  // the order x excess, x sign, y excess, y sign. For example, |x| = 20 codes 15 and then 5 in
  // linbits bits.
  const int linbits = table.size_or_linbits;
  const uint32_t cx = std::min<uint32_t>(ax, kEscapeValue);
  const uint32_t cy = std::min<uint32_t>(ay, kEscapeValue);
  if (!VELK_CHECK(fault,
                  ax - cx <= static_cast<uint32_t>(table.escape_limit) && ay - cy <= static_cast<uint32_t>(table.escape_limit),
                  "a value exceeds the linbits of its Huffman table")) {
    return 0;
  }
  const int index = static_cast<int>(16 * cx + cy);
  const int code_length = table.lengths[index];
  part_holder_add(p, table.codes[index], static_cast<uint16_t>(code_length));
  // All four extension parts share one field of up to 2*linbits + 2 bits, so the table's linbits
  // must keep that within 32.
  uint32_t ext = 0;
  int ext_length = 0;
  if (ax >= kEscapeValue) {
    ext = (ext << linbits) | (ax - kEscapeValue);
    ext_length += linbits;
  }
  if (x != 0) {
    ext = (ext << 1) | (x < 0 ? 1u : 0u);
    ++ext_length;
  }
  if (ay >= kEscapeValue) {
    ext = (ext << linbits) | (ay - kEscapeValue);
    ext_length += linbits;
  }
  if (y != 0) {
    ext = (ext << 1) | (y < 0 ? 1u : 0u);
    ++ext_length;
  }
  part_holder_add(p, ext, static_cast<uint16_t>(ext_length));
  return code_length + ext_length;
}

// Codes one count1 quadruple (values 0 or +-1); returns the bits added.
int code_quadruple(codec_status* fault, bit_part* p, const huff_table_entry& table, const int* v) {
  // v[0] is the top bit of the index: (1, 0, -1, 0) gives index 10, followed by the sign bits 0
  // and 1.
  uint32_t index = 0;
  for (int i = 0; i < 4; ++i) {
    if (!VELK_CHECK(fault, magnitude(v[i]) <= 1, "a count1 value is larger than 1")) return 0;
    index = 2 * index + magnitude(v[i]);
  }
  uint32_t code = table.codes[index];
  int length = table.lengths[index];
  for (int i = 0; i < 4; ++i) {
    if (v[i] != 0) {
      code = (code << 1) | (v[i] < 0 ? 1u : 0u);
      ++length;
    }
  }
  part_holder_add(p, code, static_cast<uint16_t>(length));
  return length;
}

// The Huffman data of one granule and channel; returns the bits coded.
int encode_huffman(codec_status* fault, bit_part* p, const sfb_bounds_record& bands, const granule_info& gi,
                   const int* ix) {
  // big_values counts pairs, so the pair region covers 2*big_values lines, clamped to the granule.
  const int count = std::clamp(2 * gi.big_values, 0, kGranuleLines);
  int bits = 0;
  if (gi.window_switching_flag && gi.block_type == 2 && !gi.mixed_block_flag) {
    for (int b = 0; b < kShortBandStarts - 1; ++b) {
      const int start = bands.short_starts[b];
      const int end = bands.short_starts[b + 1];
      const int t = start < kShortTableSwitchLine ? gi.table_select[0] : gi.table_select[1];
      for (int w = 0; w < kShortWindows; ++w) {
        for (int k = start; k < end; k += 2) bits += code_huffman_pair(fault, p, t, ix[3 * k + w], ix[3 * (k + 1) + w]);
      }
    }
  } else {
    // The clamp keeps oversized region counts from reading past the band table.
    const auto long_start = [&bands](int band) { return bands.long_starts[std::clamp(band, 0, kLongBandStarts - 1)]; };
    // Region 1 starts at band region0_count + 1, and region 2 at band region0_count +
    // region1_count + 2. For example, counts of 7 and 5 give long_starts[8] and long_starts[14].
    int r1 = long_start(gi.region0_count + 1);
    int r2 = long_start(gi.region0_count + gi.region1_count + 2);
    if (gi.mixed_block_flag) {
      r1 = kMixedRegion1Start;
      r2 = kGranuleLines;
    }
    for (int i = 0; i < count; i += 2) {
      const int t = i < r1 ? gi.table_select[0] : i < r2 ? gi.table_select[1] : gi.table_select[2];
      bits += code_huffman_pair(fault, p, t, ix[i], ix[i + 1]);
    }
  }
  // The low bit of count1table_select picks quadruple table A or B.
  const huff_table_entry& quad = huff_code_tables[kCount1TableA + (gi.count1table_select & 1)];
  const int count1_end = std::min(count + 4 * std::max(gi.count1, 0), kGranuleLines);
  for (int i = count; i + 4 <= count1_end; i += 4) bits += code_quadruple(fault, p, quad, ix + i);
  return bits;
}

void append_bits(bit_part* p, uint32_t value, int n) {
  // Fields are at most kMaxFieldBits wide. Only the last one is masked, so full fields carry the
  // value unmasked, which the fills here (all ones, all zeros) leave unchanged.
  for (; n >= kMaxFieldBits; n -= kMaxFieldBits) part_holder_add(p, value, kMaxFieldBits);
  if (n > 0) part_holder_add(p, value & ((1u << n) - 1u), static_cast<uint16_t>(n));
}

void encode_main_data(formatter_state* f, const encoder_settings& settings, const sfb_bounds_record& bands,
                      const quant_values ix, const frame_side_info& si, const scalefac_frame sf, bool mpeg1) {
  // Every slot is cleared, used or not, so no part keeps fields from an earlier frame.
  for (int gr = 0; gr < kMaxGranules; ++gr) {
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      f->scalefactors[gr][ch].fields.clear();
      f->huffman[gr][ch].fields.clear();
      f->extra_spectrum[gr][ch].fields.clear();
    }
  }
  // Stuffing fills are recorded afresh for every frame.
  f->stuffing_fills.count = 0;
  for (int gr = 0; gr < settings.granules; ++gr) {
    for (int ch = 0; ch < settings.out_channels; ++ch) {
      const granule_info& gi = si.gr[gr][ch];
      if (mpeg1) {
        encode_scalefactors_mpeg1(&f->scalefactors[gr][ch], gi, sf[gr][ch], si.scfsi[ch], gr);
      } else {
        encode_scalefactors_mpeg2(&f->fault, &f->scalefactors[gr][ch], gi, sf[gr][ch]);
        // Writing stops at the first fault, and the parts not yet reached stay empty.
        if (!f->fault.ok()) return;
      }
      bit_part* huff = &f->huffman[gr][ch];
      const int coded = encode_huffman(&f->fault, huff, bands, gi, ix[gr][ch]);
      if (!f->fault.ok()) return;
      // d is the part of part2_3_length that the scalefactors and Huffman codes did not use, and
      // it is filled with ones. For example, 1200 - 80 - 1100 leaves 20 one bits.
      const int d = gi.part2_3_length - gi.scalefac_bits - coded;
      if (!VELK_CHECK(&f->fault, d >= 0, "a granule's Huffman codes exceed its part2_3_length")) return;
      if (d != 0) {
        f->stuffing_fills.bits[f->stuffing_fills.count++] = d;
        append_bits(huff, 0xFFFFFFFFu, d);
      }
    }
  }
}

void drain_ancillary_bits(formatter_state* f, int n) {
  // A negative count is recorded as a fault, and the previous frame's ancillary fields are then
  // left as they were.
  if (!VELK_CHECK(&f->fault, n >= 0, "negative stuffing bit count")) return;
  f->extra_frame_data.fields.clear();
  // The frame's stuffing bits go out as zeros after all granules.
  append_bits(&f->extra_frame_data, 0, n);
}

// The fault to report: the formatter's, else the queue's, else the bit buffer's. The
// formatter checks a frame's records before the queue writes any of it; the other two are
// broken invariants of the writers that no valid frame reaches.
codec_status first_fault(const formatter_state* f, const side_info_queue_state* q, const bit_buffer* bs) {
  if (!f->fault.ok()) return f->fault;
  if (!q->fault.ok()) return q->fault;
  return bs->fault;
}

}  // namespace

// Feeds the low `length` bits of value, most significant first, into a 16-bit shift register: the
// polynomial is XORed in whenever the bit shifted out differs from the data bit.
uint16_t crc_update(uint16_t crc, uint32_t value, int length) {
  for (int i = length - 1; i >= 0; --i) {
    const bool data_bit = ((value >> i) & 1u) != 0;
    const bool top_bit = (crc & 0x8000u) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (top_bit != data_bit) crc ^= kCrcPolynomial;
  }
  return crc;
}

// The record is reset to its defaults before reserving, so reserve sets only capacity and leaves
// every part empty.
void formatter_init(formatter_state* f) {
  *f = formatter_state{};
  f->header.fields.reserve(kHeaderFields);
  f->frame_side_info.fields.reserve(kFrameSideInfoFields);
  for (int ch = 0; ch < kMaxChannels; ++ch) f->channel_side_info[ch].fields.reserve(kChannelSideInfoFields);
  for (int gr = 0; gr < kMaxGranules; ++gr) {
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      f->granule_side_info[gr][ch].fields.reserve(kGranuleSideInfoFields);
      f->scalefactors[gr][ch].fields.reserve(kScalefactorFields);
      f->huffman[gr][ch].fields.reserve(kHuffmanFields);
      f->extra_spectrum[gr][ch].fields.reserve(kExtraSpectrumFields);
    }
  }
  f->extra_frame_data.fields.reserve(kExtraFrameDataFields);
}

codec_status write_l3_frame(formatter_state* f, side_info_queue_state* queue, bit_buffer* bs,
                            const encoder_settings* settings, const sfb_bounds_record* bands, int bits_per_frame,
                            const frame_header* header, const quant_values ix, frame_side_info* side_info,
                            const scalefac_frame scalefacs) {
  const bool mpeg1 = header->version_id == kMpeg1;
  // The side information is encoded first so the CRC is complete; the main data then reads the
  // same side_info for its regions, scfsi and part2_3_length.
  encode_side_info(f, *settings, *header, *side_info);
  encode_main_data(f, *settings, *bands, ix, *side_info, scalefacs, mpeg1);
  drain_ancillary_bits(f, side_info->stuffing_bits);
  // A frame with a broken record is not handed on: the stream keeps only whole frames.
  if (!f->fault.ok()) return f->fault;

  // The parts point into the formatter and stay valid only until its next frame.
  frame_parts parts{};
  parts.frame_bits = bits_per_frame;
  parts.granules = settings->granules;
  parts.channels = settings->out_channels;
  parts.header = &f->header;
  parts.frame_side_info = &f->frame_side_info;
  for (int ch = 0; ch < kMaxChannels; ++ch) parts.channel_side_info[ch] = &f->channel_side_info[ch];
  for (int gr = 0; gr < kMaxGranules; ++gr) {
    for (int ch = 0; ch < kMaxChannels; ++ch) {
      parts.granule_side_info[gr][ch] = &f->granule_side_info[gr][ch];
      parts.scalefactors[gr][ch] = &f->scalefactors[gr][ch];
      parts.huffman[gr][ch] = &f->huffman[gr][ch];
      parts.extra_spectrum[gr][ch] = &f->extra_spectrum[gr][ch];
    }
  }
  parts.extra_frame_data = &f->extra_frame_data;

  // encode_side_info has already used the earlier main_data_begin, and the value the queue reports
  // for this frame is stored back into the caller's side info.
  bs_format_frame(queue, &parts, &f->results, bs);
  side_info->main_data_begin = f->results.back_pointer;
  return first_fault(f, queue, bs);
}

// Called at the end of the stream to write what the queue still holds; it reports faults in the
// same order as write_l3_frame.
codec_status flush_frame_formatter(formatter_state* f, side_info_queue_state* queue, bit_buffer* bs) {
  bs_flush_formatter(queue, &f->results, bs);
  return first_fault(f, queue, bs);
}
