// The outer loop of one granule and channel: a step-size search towards the bit target, then
// passes of quantise at the finest step that fits, measure the noise, keep the best pass,
// amplify the noisiest bands and recount the scalefactor bits (ISO/IEC 11172-3 Annex C.1.5.4).
// Entries: quant_noise_loop, quant_step_search, quant_rate_loop, the two quantisers and the
// scalefactor bit coders. Writes granule_info, scalefac_set and the quantised magnitudes.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "quantization/huff_count.h"
#include "quantization/mag34_lines.h"
#include "quantization/quant_noise.h"
#include "quantization/quant_state.h"

// scalefac_bits of a granule whose scalefactors no scalefac_compress value can hold.
constexpr int kScalefacBitsTooMany = 10000;

// Quantises one granule and channel of xr under target_bits (scalefactor bits included).
// gi must have been reset by quant_init_granule. On return quant_out, scalefac_out and gi
// hold the best pass (part2_3_length = Huffman + scalefactor bits) and result its noise;
// analyzer_noise the best pass's band noise powers when noise was measured. The step search
// starts from st->start_gain[channel] and leaves its result there. A caller that quantises
// the same granule several times may hand in its magnitudes as quant_compute_mag34 makes
// them for gi (first_mag34), so that they are not computed again; null computes them. Such a
// caller may also hand in one noise_memo for all its calls on xr (memo), null keeping one for
// this call alone, and one huff_count_memo for the step searches on first_mag34 (counts).
void quant_noise_loop(quant_state* st, const encoder_settings* s, const frame_header* header,
                      const double xr[kGranuleLines], int target_bits, noise_summary* result,
                      const double allowed[kAllowedBands], int quant_out[kGranuleLines], scalefac_set* scalefac_out,
                      granule_info* gi, double analyzer_noise[kBandNoiseSize], int channel,
                      const mag34_lines* first_mag34 = nullptr, noise_memo* memo = nullptr,
                      huff_count_memo* counts = nullptr);

// Searches global_gain from first_gain towards desired_bits, beginning with the step
// st->step_search_size and leaving there the step of the next search; leaves gi->global_gain
// at the last gain tried (within 0..255) and returns its bit count, which may exceed
// desired_bits. counts, when given, holds the counts of earlier searches on these same
// magnitudes and granule layout; ix and gi end as they would without it.
int quant_step_search(quant_state* st, const encoder_settings* s, int desired_bits, int first_gain,
                      int ix[kGranuleLines], const mag34_lines* mag34, granule_info* gi,
                      huff_count_memo* counts = nullptr);

// Raises global_gain until the count fits huffman_bits, at most to 255; returns the last
// count, which exceeds huffman_bits only when even 255 does not fit. counts as for
// quant_step_search. changed, when given, says that ix holds the quantisation at the first
// gain of mag34 but for the blocks marked (see huff_quantize_and_count).
int quant_rate_loop(const quant_state* st, const encoder_settings* s, const mag34_lines* mag34,
                    int ix[kGranuleLines], int huffman_bits, granule_info* gi, huff_count_memo* counts = nullptr,
                    const mag34_changes* changed = nullptr);

// 1 when every band in use has a non-zero scalefactor.
int quant_all_amplified(const scalefac_set* sf, const granule_info* gi);

// MPEG-1 scalefactor bits: sets scalefac_compress and scalefac_bits (and preflag, lowering
// bands 11..20, when they all reach pretab); 0 when they fit, 2 when no value holds them.
int quant_scalefac_bits_mpeg1(scalefac_set* sf, granule_info* gi);
// MPEG-2 scalefactor bits: 0 when they fit (partition row, slen, scalefac_compress and
// scalefac_bits set), else the number of partitions whose largest value is too large.
int quant_scalefac_bits_lsf(scalefac_set* sf, granule_info* gi);
// The coder of the stream's version.
int quant_scalefac_bits(scalefac_set* sf, granule_info* gi, const frame_header* header);

// Quantisers of mag34 at gi->global_gain: fixed rounding offset 0.4054, or the tabled offset
// that rounds at the midpoint of the 4/3 powers. No value of mag34 may quantise above
// kMaxQuantValue (the caller checks mag34->max). They return a multiple of eight from which
// every value of ix is zero: only the lines below the first tail of blocks that quantises to
// zero are quantised one by one. With changed, ix holds the quantisation at this gain but for
// the blocks marked, and only those are quantised.
int quant_quantize_fixed(const mag34_lines* mag34, int ix[kGranuleLines], const granule_info* gi,
                         const mag34_changes* changed = nullptr);
int quant_quantize_offset(const mag34_lines* mag34, int ix[kGranuleLines], const granule_info* gi,
                          const mag34_changes* changed = nullptr);

// |xr|^(3/4) of every line, with short windows raised by their subblock gain so that a
// window's lines are quantised with the step of global_gain - 8 subblock_gain.
void quant_compute_mag34(const double xr[kGranuleLines], const granule_info* gi, mag34_lines* mag34);

// The last resort of a granule that cannot be coded within its bits: all values and
// scalefactors zero, no Huffman or scalefactor bits.
void quant_code_as_zeros(granule_info* gi, int ix[kGranuleLines], scalefac_set* sf);
