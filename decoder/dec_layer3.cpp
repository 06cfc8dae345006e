/*
 * Decodes a Layer III frame. It reads the side information and steps back into the reservoir. For
 * each granule and channel it reads scalefactors and dequantises, then applies stereo processing,
 * antialiasing, the hybrid IMDCT with per-channel overlap, and synthesis into PCM. A frame or
 * granule that cannot be decoded becomes zero lines sent through the same path, so earlier overlap
 * fades out and the output keeps its length. The shared dec_state carries the bit position, the
 * spectrum and the alternating overlap buffers. When an observer is set, its fields are filled as
 * the frame is decoded.
 */
#include "decoder/dec_layer3.h"

#include <algorithm>
#include <iterator>

#include "decoder/dec_dequantize.h"
#include "decoder/dec_interface.h"
#include "decoder/dec_synth.h"
#include "decoder/dec_tables.h"
#include "layer3/frame_analysis_record.h"

namespace {

// Stores the raw scalefactor list. For short blocks, analyze_granule later overwrites these
// entries with amplitudes.
void analyze_scalefactors(frame_analysis* fa, int gr, int ch, const int* sf) {
  for (int i = 0; i < kDecScalefactors; ++i) fa->decoder_sfb_amp_short[gr][ch][i] = sf[i];
}

void analyze_header(const dec_frame_info* fr, frame_analysis* fa, int channels) {
  fa->bitrate_kbps = fr->layer >= 1 && fr->layer <= 3 ? dec_kbps_table[fr->lsf][fr->layer - 1][fr->bitrate_index] : 0;
  fa->sample_rate = dec_sample_rates[fr->rate_index];
  fa->emphasis = fr->emphasis;
  fa->channels = channels;
  fa->joint_stereo = fr->mode == 1;
}

void analyze_granule(const dec_state* st, frame_analysis* fa, int gr, int channels, int ms_stereo, int i_stereo) {
  const dec_frame_info* fr = &st->frame;
  analyze_header(fr, fa, channels);
  fa->decoder_silenced[gr] = 0;
  fa->ms_stereo = ms_stereo ? 2 : 0;
  fa->i_stereo = i_stereo ? 1 : 0;
  fa->main_data_begin = st->side_info.main_data_begin;
  for (int ch = 0; ch < channels; ++ch) {
    const dec_granule_info& gi = st->side_info.ch[ch][gr];
    const int* sf = st->scalefactors[ch];
    // scalefac_scale selects a step of 1 or 0.5 per scalefactor. Long bands 0..20 add the pretab
    // value when preflag is set.
    const double f = gi.scalefac_scale ? 1.0 : 0.5;
    if (gi.block_type != 2) {
      for (int sfb = 0; sfb < 21; ++sfb) fa->decoder_sfb_amp[gr][ch][sfb] = -f * (sf[sfb] + (gi.preflag ? dec_pretab[sfb] : 0));
    } else {
      // A mixed block's short bands 0..2 have no list entries; they show scalefactor 0.
      const int offset = gi.mixed_block_flag ? 9 - dec_mixed_long_bands(fr->rate_index) : 0;
      for (int sfb = 0; sfb < 12; ++sfb) {
        for (int w = 0; w < 3; ++w) {
          const int index = 3 * sfb + w - offset;
          const int value = index >= 0 && (!gi.mixed_block_flag || sfb >= 3) ? sf[index] : 0;
          fa->decoder_sfb_amp_short[gr][ch][3 * sfb + w] = -f * value - 2 * gi.subblock_gain[w];
        }
      }
      // Entries 36..38 are short band 12, which has no scalefactor, so they show only the subblock
      // gains.
      for (int w = 0; w < 3; ++w) fa->decoder_sfb_amp_short[gr][ch][36 + w] = -2 * gi.subblock_gain[w];
    }
    fa->decoder_block_type[gr][ch] = gi.block_type;
    fa->mixed_block_flag[gr][ch] = gi.mixed_block_flag;
    fa->decoder_part2_3_length[gr][ch] = gi.part2_3_length;
    if (gr == 1) fa->scfsi[ch] = gi.scfsi;
    for (int i = 0; i < kGranuleLines; ++i) fa->decoder_mdct[gr][ch][i] = st->spectrum[ch][i];
  }
}

// A granule given as silence had nothing decoded: the analyzer shows it without lines,
// scalefactors, gains or bits, both channels, rather than what the frame before left there.
void analyze_silent_granule(frame_analysis* fa, int gr) {
  for (int ch = 0; ch < 2; ++ch) {
    std::fill(std::begin(fa->decoder_mdct[gr][ch]), std::end(fa->decoder_mdct[gr][ch]), 0.0);
    std::fill(std::begin(fa->decoder_sfb_amp[gr][ch]), std::end(fa->decoder_sfb_amp[gr][ch]), 0.0);
    std::fill(std::begin(fa->decoder_sfb_amp_short[gr][ch]), std::end(fa->decoder_sfb_amp_short[gr][ch]), 0.0);
    std::fill(std::begin(fa->subblock_gain[gr][ch]), std::end(fa->subblock_gain[gr][ch]), 0);
    fa->decoder_global_gain[gr][ch] = 0;
    fa->scalefac_scale[gr][ch] = 0;
    fa->decoder_block_type[gr][ch] = 0;
    fa->mixed_block_flag[gr][ch] = 0;
    fa->decoder_part2_3_length[gr][ch] = 0;
    if (gr == 1) fa->scfsi[ch] = 0;
  }
  fa->decoder_silenced[gr] = 1;
}

}  // namespace

// Butterflies pair the last lines of subband sb with the first lines of sb+1. Long blocks process
// active_subbands - 1 boundaries; with 0 active subbands the count is -1 and nothing runs. Pure
// short blocks process none, and mixed blocks process only the boundary between subbands 0 and 1.
void dec_antialias(double spectrum[576], const dec_granule_info* gi) {
  const dec_computed_tables& t = dec_tables();
  int boundaries;
  if (gi->block_type != 2) {
    boundaries = gi->active_subbands - 1;
  } else {
    boundaries = gi->mixed_block_flag ? 1 : 0;
  }
  for (int sb = 0; sb < boundaries; ++sb) {
    double* upper = spectrum + kSubbandLines * sb + 17;
    double* lower = spectrum + kSubbandLines * (sb + 1);
    for (int i = 0; i < kDecAliasLines; ++i) {
      const double u = upper[-i];
      const double d = lower[i];
      upper[-i] = u * t.aa_cs[i] - d * t.aa_ca[i];
      lower[i] = d * t.aa_cs[i] + u * t.aa_ca[i];
    }
  }
}

// Computes 18 DCT-IV values by direct matrix product and expands them to 36 samples using the
// symmetries above. The first 18 windowed samples are added to the stored overlap to form the
// output. The last 18 become the next granule's overlap. Output is strided by kSubbands, one
// column per subband.
void dec_imdct_36(const double in[18], const double prev[18], double next[18], const double window[36], double* out) {
  const dec_computed_tables& t = dec_tables();
  // x[i] = C(i + 9) with C the 18-point DCT-IV: C(35 - m) = -C(m) and C(m + 36) = -C(m).
  double c[18];
  for (int m = 0; m < 18; ++m) {
    double sum = 0.0;
    for (int k = 0; k < 18; ++k) sum += t.imdct_kernel36[m][k] * in[k];
    c[m] = sum;
  }
  double z[36];
  for (int i = 0; i < 9; ++i) z[i] = c[i + 9];
  for (int i = 9; i < 27; ++i) z[i] = -c[26 - i];
  for (int i = 27; i < 36; ++i) z[i] = -c[i - 27];
  for (int i = 0; i < 36; ++i) z[i] *= t.imdct_unscale36[i] * window[i];
  for (int ss = 0; ss < 18; ++ss) {
    out[kSubbands * ss] = prev[ss] + z[ss];
    next[ss] = z[18 + ss];
  }
}

// Window w takes every third line, 3k + w. Its 12 samples are added into z at 6 + 6w; for example,
// w = 2 covers z[18..29]. z[0..5] and z[30..35] stay zero.
void dec_imdct_12(const double in[18], const double prev[18], double next[18], const double window[36], double* out) {
  const dec_computed_tables& t = dec_tables();
  double z[36] = {};
  for (int w = 0; w < 3; ++w) {
    // y[i] = C(i + 3) with C the 6-point DCT-IV: C(11 - m) = -C(m) and C(m + 12) = -C(m).
    double c[6];
    for (int m = 0; m < 6; ++m) {
      double sum = 0.0;
      for (int k = 0; k < 6; ++k) sum += t.imdct_kernel12[m][k] * in[3 * k + w];
      c[m] = sum;
    }
    double y[12];
    for (int i = 0; i < 3; ++i) y[i] = c[i + 3];
    for (int i = 3; i < 9; ++i) y[i] = -c[8 - i];
    for (int i = 9; i < 12; ++i) y[i] = -c[i - 9];
    for (int i = 0; i < 12; ++i) z[6 + 6 * w + i] += y[i] * t.imdct_unscale12[i] * window[i];
  }
  for (int ss = 0; ss < 18; ++ss) {
    out[kSubbands * ss] = prev[ss] + z[ss];
    next[ss] = z[18 + ss];
  }
}

void dec_hybrid(dec_state* st, const double spectrum[576], double out[18][32], int channel,
                const dec_granule_info* gi) {
  const dec_computed_tables& t = dec_tables();
  // Reads the previous overlap from one buffer and writes the next into the other, then flips the
  // index. This is why each channel must be run exactly once per granule.
  const int index = st->overlap_index[channel];
  double* prev = st->overlap[index][channel];
  double* next = st->overlap[1 - index][channel];
  st->overlap_index[channel] = 1 - index;

  int sb = 0;
  if (gi->mixed_block_flag) {
    dec_imdct_36(spectrum, prev, next, t.imdct_win[0], &out[0][0]);
    dec_imdct_36(spectrum + 18, prev + 18, next + 18, t.imdct_win_odd[0], &out[0][1]);
    sb = 2;
  }
  const int type = gi->block_type & 3;
  // Subbands are handled in pairs, the odd one with the odd window, so an odd count rounds up. For
  // example, 5 active subbands transform subbands 0..5.
  for (; sb < gi->active_subbands; sb += 2) {
    const int at = kSubbandLines * sb;
    const int odd = at + kSubbandLines;
    if (type == 2) {
      dec_imdct_12(spectrum + at, prev + at, next + at, t.imdct_win[2], &out[0][sb]);
      dec_imdct_12(spectrum + odd, prev + odd, next + odd, t.imdct_win_odd[2], &out[0][sb + 1]);
    } else {
      dec_imdct_36(spectrum + at, prev + at, next + at, t.imdct_win[type], &out[0][sb]);
      dec_imdct_36(spectrum + odd, prev + odd, next + odd, t.imdct_win_odd[type], &out[0][sb + 1]);
    }
  }
  // Subbands above the transformed ones output only the old overlap and leave a zero overlap
  // behind.
  for (; sb < kSubbands; ++sb) {
    for (int ss = 0; ss < kSubbandLines; ++ss) {
      out[ss][sb] = prev[kSubbandLines * sb + ss];
      next[kSubbandLines * sb + ss] = 0.0;
    }
  }
}

namespace {

// A granule that cannot be decoded goes through the filter bank as silent lines, long
// blocks without active subbands: the previous granule's overlap fades out as it would
// before real silence, and the next granule starts from a silent overlap.
void silence_granule(dec_state* st, int gr, int channels) {
  // With 0 active subbands, dec_antialias skips every boundary and dec_hybrid only releases the
  // old overlap. The count grows by 576 samples per channel for each silenced granule.
  for (int ch = 0; ch < channels; ++ch) {
    dec_granule_info* gi = &st->side_info.ch[ch][gr];
    gi->window_switching = 0;
    gi->block_type = 0;
    gi->mixed_block_flag = 0;
    gi->active_subbands = 0;
    std::fill(st->spectrum[ch], st->spectrum[ch] + kGranuleLines, 0.0);
  }
  st->concealed_samples += kGranuleLines;
  if (st->observer != nullptr) analyze_silent_granule(st->observer, gr);
}

// Antialias, hybrid filter bank and synthesis of a granule's lines; the clipped samples.
int synthesize_granule(dec_state* st, int gr, int channels, int16_t* out, int* out_bytes) {
  dec_side_info* si = &st->side_info;
  for (int ch = 0; ch < channels; ++ch) {
    dec_antialias(st->spectrum[ch], &si->ch[ch][gr]);
    dec_hybrid(st, st->spectrum[ch], st->hybrid_out[ch], ch, &si->ch[ch][gr]);
  }
  int clipped = 0;
  for (int ss = 0; ss < kSubbandLines; ++ss) {
    if (channels == 2) {
      // Both channel calls start from the same *out_bytes, and only the second call's advance is
      // kept. The two channels therefore fill the same stretch of output.
      int left_bytes = *out_bytes;
      clipped += dec_synth_channel(st, st->hybrid_out[0][ss], 0, out, &left_bytes);
      clipped += dec_synth_channel(st, st->hybrid_out[1][ss], 1, out, out_bytes);
    } else {
      clipped += dec_synth_mono(st, st->hybrid_out[0][ss], out, out_bytes);
    }
  }
  return clipped;
}

}  // namespace

int dec_layer3_silence(dec_state* st, int16_t* out, int* out_bytes) {
  // lsf frames have one granule and MPEG-1 frames have two. The old overlap can still clip, so a
  // clip count is returned.
  const int granules = st->frame.lsf ? 1 : 2;
  if (frame_analysis* fa = st->observer) {
    // The header is all the frame has: no stereo processing and no main data were used.
    analyze_header(&st->frame, fa, st->frame.channels);
    fa->ms_stereo = 0;
    fa->i_stereo = 0;
    fa->main_data_begin = 0;
  }
  int clipped = 0;
  for (int gr = 0; gr < granules; ++gr) {
    silence_granule(st, gr, st->frame.channels);
    clipped += synthesize_granule(st, gr, st->frame.channels, out, out_bytes);
  }
  return clipped;
}

int dec_layer3_frame(dec_state* st, int16_t* out, int* out_bytes) {
  const dec_frame_info* fr = &st->frame;
  frame_analysis* fa = st->observer;
  const int channels = fr->channels;
  const int joint = fr->mode == 1;
  // The mode_extension bits count only in joint stereo; other modes use neither stereo tool.
  const int ms_stereo = joint ? (fr->mode_extension >> 1) & 1 : 0;
  const int i_stereo = joint ? fr->mode_extension & 1 : 0;
  const int granules = fr->lsf ? 1 : 2;
  dec_side_info* si = &st->side_info;

  const bool read = fr->lsf ? dec_read_side_info_mpeg2(st, channels, ms_stereo, fr->rate_index)
                            : dec_read_side_info_mpeg1(st, channels, ms_stereo, fr->rate_index);
  // The step back also keeps the frame's main data for the reservoir of the frames after it
  // when the frame itself cannot be decoded.
  const bool reservoir = dec_step_back(st, si->main_data_begin) == 0;
  // If the reservoir is missing before any frame has decoded, the call returns without samples and
  // *out_bytes is unchanged. A failed side-information read is silenced even at the stream's
  // start.
  if (read && !reservoir && !st->decoded_any) return 0;  // the stream's start: no samples yet

  if (!read || !reservoir) {
    const int clipped = dec_layer3_silence(st, out, out_bytes);
    // The side information that was read says where the lost main data began.
    if (read && fa != nullptr) fa->main_data_begin = si->main_data_begin;
    return clipped;
  }
  st->decoded_any = true;

  int clipped = 0;

  for (int gr = 0; gr < granules; ++gr) {
    bool overrun_seen = false;
    for (int ch = 0; ch < channels; ++ch) {
      dec_granule_info* gi = &si->ch[ch][gr];
      int* sf = st->scalefactors[ch];
      // part2_3_length counts the scalefactor bits as well as the Huffman bits, so the start is
      // taken before the scalefactors are read.
      const int granule_start = dec_bit_position(&st->bits);
      const int part2_bits = fr->lsf ? dec_read_scalefactors_mpeg2(&st->bits, sf, gi, ch == 1 && i_stereo)
                                     : dec_read_scalefactors_mpeg1(&st->bits, sf, gi);
      if (fa != nullptr) analyze_scalefactors(fa, gr, ch, sf);
      const int overrun = dec_dequantize(&st->bits, st->spectrum[ch], sf, gi, fr->rate_index, part2_bits);
      if (overrun != 0) {
        dec_report(&st->messages, DEC_MSG_REWIND, overrun);
        overrun_seen = true;
      }
      // Data that ran past the granule's bits read into the next one's: the next granule
      // starts where part2_3_length says, whatever this one read.
      dec_set_bit_position(&st->bits, granule_start + gi->part2_3_length);
    }
    // An overrun in either channel silences the whole granule for every channel, including one
    // that decoded cleanly.
    if (overrun_seen) {
      silence_granule(st, gr, channels);
    } else {
      if (channels == 2) {
        // Mid/side runs before intensity stereo, and dec_intensity_stereo is told whether mid/side
        // was applied.
        if (ms_stereo) dec_mid_side(st->spectrum);
        if (i_stereo) {
          dec_intensity_stereo(st->spectrum, st->scalefactors[1], &si->ch[1][gr], fr->rate_index, ms_stereo,
                               fr->lsf);
        }
        if (ms_stereo || i_stereo) {
          // Stereo processing can put lines into the channel that had fewer, so both channels take
          // the larger count. For example, 10 and 4 become 10 and 10.
          const int active = std::max(si->ch[0][gr].active_subbands, si->ch[1][gr].active_subbands);
          si->ch[0][gr].active_subbands = si->ch[1][gr].active_subbands = active;
        }
      }
      if (fa != nullptr) analyze_granule(st, fa, gr, channels, ms_stereo, i_stereo);
    }
    // Silenced granules are synthesised too, keeping the overlap and output length consistent.
    clipped += synthesize_granule(st, gr, channels, out, out_bytes);
  }
  return clipped;
}
