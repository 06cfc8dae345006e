/*
 * Reads a Layer III frame's side information into state->side_info and, for each granule and
 * channel, its scalefactors. read_granule serves both readers: the MPEG-1 reader runs it for two
 * granules, with the channel loop inside the granule loop, and the MPEG-2 reader runs it for one
 * granule. It clamps big_values, turns the gains into indices for the gain_pow2 table and places
 * the Huffman region starts in line pairs. Granule 0 always gets scfsi -1, so
 * dec_read_scalefactors_mpeg1 reads all of its values. A refused block type stops reading and
 * moves the bit position to the end of the side information.
 */
#include "decoder/dec_side_info.h"

#include <algorithm>

#include "decoder/dec_header.h"
#include "decoder/dec_interface.h"
#include "decoder/dec_tables.h"
#include "layer3/frame_analysis_record.h"

namespace {

// One granule of one channel; false when the block type is refused.
bool read_granule(dec_state* st, dec_granule_info* gi, int gr, int ch, bool lsf, int ms_stereo, int rate_index) {
  dec_bit_reader* br = &st->bits;
  gi->part2_3_length = dec_get_bits(br, kPart23LengthBits);
  gi->big_values = dec_get_bits(br, kBigValuesBits);
  // A value above kMaxBigValues is reported once for each granule and channel, then cut to the
  // limit, so the Huffman decoding stays within the granule's lines.
  if (gi->big_values > kMaxBigValues) {
    dec_report(&st->messages, DEC_MSG_BIG_VALUES);
    gi->big_values = kMaxBigValues;
  }
  // Worked number: global_gain 210 gives gain_base 46, which is 2^0 = 1 in gain_pow2, or 48
  // (2^-0.5) under mid/side. Each step up in global_gain moves the index one step down, a factor
  // of 2^(1/4).
  gi->global_gain = dec_get_bits_fast(br, kGlobalGainBits);
  // The 1/sqrt(2) of mid/side stereo rides in the gain: two steps of 2^(-1/4).
  gi->gain_base = 256 - gi->global_gain + (ms_stereo ? 2 : 0);
  gi->scalefac_compress =
      lsf ? dec_get_bits(br, kScalefacCompressBitsMpeg2) : dec_get_bits_fast(br, kScalefacCompressBitsMpeg1);
  gi->window_switching = dec_get_bit(br);
  if (gi->window_switching) {
    gi->block_type = dec_get_bits_fast(br, kBlockTypeBits);
    gi->mixed_block_flag = dec_get_bit(br);
    gi->table_select[0] = dec_get_bits_fast(br, kTableSelectBits);
    gi->table_select[1] = dec_get_bits_fast(br, kTableSelectBits);
    gi->table_select[2] = 0;
    for (int w = 0; w < 3; ++w) {
      gi->subblock_gain[w] = dec_get_bits_fast(br, kSubblockGainBits);
      // Eight index steps are a factor of 1/4, so a subblock_gain of 3 lowers that window's gain
      // by 2^-6.
      gi->window_gain[w] = gi->gain_base + 8 * gi->subblock_gain[w];
    }
    // All of this granule's fields have been read before this check, so the caller only has to
    // jump to the end of the side information.
    if (gi->block_type == 0) {
      dec_report(&st->messages, DEC_MSG_BLOCK_TYPE);
      return false;
    }
    // Region 1 starts where the implicit region0_count of the block's band table puts it:
    // after short band 2 of a short block (72 lines at 8 kHz), after long band 7 of a start
    // or stop block, and after the six long bands and two windows of short band 3 of a
    // mixed MPEG-2 block.
    gi->region2_start = kMaxBigValues;
    // In MPEG-1, 18 pairs (36 lines) for every window-switched block type.
    if (!lsf) {
      gi->region1_start = 18;
    } else if (gi->block_type == 2 && !gi->mixed_block_flag) {
      gi->region1_start = rate_index == 8 ? 36 : 18;
    } else if (gi->block_type == 2) {
      // long_start[6] lines plus two windows of short band 3, halved into pairs.
      gi->region1_start = (dec_band_info[rate_index].long_start[6] + 2 * dec_band_info[rate_index].short_width[3]) / 2;
    } else {
      gi->region1_start = rate_index == 8 ? 54 : 27;
    }
  } else {
    for (int r = 0; r < 3; ++r) gi->table_select[r] = dec_get_bits_fast(br, kTableSelectBits);
    const int region0_count = dec_get_bits_fast(br, kRegion0CountBits);
    const int region1_count = dec_get_bits_fast(br, kRegion1CountBits);
    // Region 0 holds region0_count + 1 long bands and region 1 the next region1_count + 1. Band
    // starts are in lines and halving gives pairs, so region0_count 7 puts region 1 at
    // long_start[8] / 2.
    const int16_t* long_start = dec_band_info[rate_index].long_start;
    // Counts outside the standard could index past the last boundary (576 lines).
    gi->region1_start = long_start[std::min(region0_count + 1, kLongBandCount)] / 2;
    gi->region2_start = long_start[std::min(region0_count + region1_count + 2, kLongBandCount)] / 2;
    gi->block_type = 0;
    gi->mixed_block_flag = 0;
    for (int w = 0; w < 3; ++w) {
      gi->subblock_gain[w] = 0;
      gi->window_gain[w] = gi->gain_base;
    }
  }
  // MPEG-2 has no preflag bit here; dec_read_scalefactors_mpeg2 sets preflag from the slen code.
  if (!lsf) gi->preflag = dec_get_bit(br);
  gi->scalefac_scale = dec_get_bit(br);
  gi->count1table_select = dec_get_bit(br);

  // The analyzer record is filled only when an observer is attached. Subblock gains are written
  // only for window-switched granules, so other entries keep what they held.
  if (frame_analysis* fa = st->observer) {
    fa->decoder_global_gain[gr][ch] = gi->global_gain;
    if (gi->window_switching) {
      for (int w = 0; w < 3; ++w) fa->subblock_gain[gr][ch][w] = gi->subblock_gain[w];
    }
    fa->scalefac_scale[gr][ch] = gi->scalefac_scale;
  }
  return true;
}

int read_values(dec_bit_reader* br, int* dest, int count, int bits) {
  for (int i = 0; i < count; ++i) dest[i] = dec_get_bits_fast(br, bits);
  // The bits counted are count times width, whatever values were read.
  return count * bits;
}

}  // namespace

int dec_side_info_bytes(int lsf, int channels) {
  if (lsf) return channels == 1 ? 9 : 17;
  return channels == 1 ? 17 : 32;
}

bool dec_read_side_info_mpeg1(dec_state* st, int channels, int ms_stereo, int rate_index) {
  dec_side_info* si = &st->side_info;
  // The end is fixed before reading, 256 bits past the start for MPEG-1 stereo, so a refusal can
  // skip the rest of the record.
  const int end = dec_bit_position(&st->bits) + 8 * dec_side_info_bytes(0, channels);
  si->main_data_begin = dec_get_bits(&st->bits, kMainDataBeginBitsMpeg1);
  si->private_bits = dec_get_bits_fast(&st->bits, channels == 1 ? kPrivateBitsMpeg1Mono : kPrivateBitsMpeg1Stereo);
  for (int ch = 0; ch < channels; ++ch) {
    // scfsi -1 makes granule 0 read every scalefactor. Granule 1's field has one bit per group,
    // with the first group in the top bit, as the scalefactor reader tests it.
    si->ch[ch][0].scfsi = -1;
    si->ch[ch][1].scfsi = dec_get_bits_fast(&st->bits, kScfsiGroups * kScfsiBits);
  }
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      if (!read_granule(st, &si->ch[ch][gr], gr, ch, false, ms_stereo, rate_index)) {
        // The remaining granules stay unread; the reader resumes behind the side information,
        // where the main data begins.
        dec_set_bit_position(&st->bits, end);
        return false;
      }
    }
  }
  return true;
}

bool dec_read_side_info_mpeg2(dec_state* st, int channels, int ms_stereo, int rate_index) {
  dec_side_info* si = &st->side_info;
  const int end = dec_bit_position(&st->bits) + 8 * dec_side_info_bytes(1, channels);
  si->main_data_begin = dec_get_bits(&st->bits, kMainDataBeginBitsMpeg2);
  si->private_bits = dec_get_bits_fast(&st->bits, channels == 1 ? kPrivateBitsMpeg2Mono : kPrivateBitsMpeg2Stereo);
  for (int ch = 0; ch < channels; ++ch) {
    si->ch[ch][0].scfsi = -1;
    if (!read_granule(st, &si->ch[ch][0], 0, ch, true, ms_stereo, rate_index)) {
      dec_set_bit_position(&st->bits, end);
      return false;
    }
  }
  return true;
}

int dec_read_scalefactors_mpeg1(dec_bit_reader* br, int scalefactors[39], dec_granule_info* gi) {
  const int slen1 = dec_slen[0][gi->scalefac_compress & 15];
  const int slen2 = dec_slen[1][gi->scalefac_compress & 15];
  int bits = 0;
  // Short blocks: a mixed block reads 8 long values plus 9 (three windows of bands 3..5) with
  // slen1, a pure short block reads 18. Both then read 18 with slen2 and add three zeros, giving
  // 38 and 39 entries.
  if (gi->block_type == 2) {
    int* sf = scalefactors;
    if (gi->mixed_block_flag) {
      bits += read_values(br, sf, 8, slen1);   // long bands 0..7
      bits += read_values(br, sf + 8, 9, slen1);  // short bands 3..5
      sf += 17;
    } else {
      bits += read_values(br, sf, 18, slen1);  // short bands 0..5
      sf += 18;
    }
    bits += read_values(br, sf, 18, slen2);    // short bands 6..11
    sf += 18;
    sf[0] = sf[1] = sf[2] = 0;             // band 12 carries no scalefactor
    return bits;
  }
  // Long blocks: bands 0..10 use slen1 and bands 11..20 use slen2, 21 values in all, then entry 21
  // is set to zero.
  if (gi->scfsi < 0) {
    bits += read_values(br, scalefactors, 11, slen1);
    bits += read_values(br, scalefactors + 11, 10, slen2);
  } else {
    // Groups whose scfsi bit is set keep granule 0's values.
    static constexpr int group_start[5] = {0, 6, 11, 16, 21};
    // The groups are bands 0..5, 6..10, 11..15 and 16..20. For example, scfsi 0b1010 skips groups
    // 0 and 2, leaving those entries untouched, and reads 5 values of group 1 with slen1 and 5 of
    // group 3 with slen2.
    for (int g = 0; g < 4; ++g) {
      if (gi->scfsi & (8 >> g)) continue;
      const int n = group_start[g + 1] - group_start[g];
      bits += read_values(br, scalefactors + group_start[g], n, g < 2 ? slen1 : slen2);
    }
  }
  scalefactors[21] = 0;
  return bits;
}

// The slen code packs four 3-bit lengths, a table row in bits 12..14 and preflag in bit 15. With
// intensity coding on the right channel, scalefac_compress is halved first.
int dec_read_scalefactors_mpeg2(dec_bit_reader* br, int scalefactors[39], dec_granule_info* gi, int intensity_right) {
  const dec_computed_tables& t = dec_tables();
  const int code = intensity_right ? t.slen2_intensity[(gi->scalefac_compress >> 1) & 255]
                                   : t.slen2_normal[gi->scalefac_compress & 511];
  gi->preflag = (code >> 15) & 1;
  // kind picks the partition sizes for long (0), short (1) or mixed (2) blocks within the code's
  // row.
  const int kind = gi->block_type == 2 ? (gi->mixed_block_flag ? 2 : 1) : 0;
  const uint8_t* counts = dec_sfb_count[kind][(code >> 12) & 7];
  int n = 0;
  int bits = 0;
  for (int i = 0; i < 4; ++i) {
    const int slen = (code >> (3 * i)) & 7;
    // A zero length reads no bits and gives zero scalefactors.
    for (int j = 0; j < counts[i]; ++j) scalefactors[n++] = slen > 0 ? dec_get_bits_fast(br, slen) : 0;
    bits += counts[i] * slen;
    gi->partition_end[i] = n;
    gi->partition_slen[i] = slen;
  }
  // Pads with 1, 3 or 5 zeros for long, short or mixed blocks.
  for (int j = 0; j < 2 * kind + 1; ++j) scalefactors[n++] = 0;
  return bits;
}
