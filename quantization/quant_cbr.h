// The constant-bitrate frame loop and its parts: the granule reset (with -Z subblock gains),
// the share of each channel in the granule's bits, the mid/side transform and the move of
// bits from the side to the mid channel, and the analyzer report. Entry: quant_cbr_frame
// (quant_frame.h). Writes frame_side_info, scalefac_set and the signed quant_values; charges
// the reservoir. Mid/side stereo of ISO/IEC 11172-3 2.4.3.4.9.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"
#include "quantization/quant_noise.h"
#include "quantization/reservoir.h"

struct frame_analysis;
struct quant_state;

// Granule targets never exceed what part2_3_length can hold.
constexpr int kMaxGranuleBits = 4095;
// The side channel gives the mid channel up to this share of its bits, the more the further
// the model's mid/side switch ratio lies below its midpoint (CBR and VBR loops alike).
constexpr double kSideToMidShare = 0.33;
constexpr double kSwitchRatioMidpoint = 0.5;

// Resets the granule's side information for a new quantisation (block type, window switching
// and band counts stay); with -Z (s->use_subblock_gain) sets the subblock gains of a short
// granule. Returns 1 when the channel carries signal, 0 when every line is within +-1e-99.
int quant_init_granule(const encoder_settings* s, const double xr[kGranuleLines], granule_info* gi);

// With -Z and short blocks: each window's subblock gain, half the base-2 logarithm of the
// largest window energy over its own, rounded and limited to 0..2.
void quant_subblock_gains(const double xr[kGranuleLines], granule_info* gi);

// The bit targets of granule gr's channels from the reservoir's budget and the perceptual
// entropy; channel 0 takes its share of the extra bits first.
void quant_cbr_targets(const reservoir_state* rv, const encoder_settings* s, const pe_frame pe,
                       const frame_side_info* si, int target_bits[kMaxChannels], int mean_bits, int gr);

// Mid = (L + R)/sqrt(2), side = (L - R)/sqrt(2); in place when out and in are the same.
void quant_ms_transform(double out[kMaxChannels][kGranuleLines], const double in[kMaxChannels][kGranuleLines]);

// Moves bits from the side target (1) to the mid target (0) by the switch ratio, keeping the
// side at 125 bits or more, and caps both targets.
void quant_shift_side_bits(int target_bits[kMaxChannels], double ms_ratio, int mean_bits);

// Copies granule gr, channel ch into the observer's record (nothing when observer is null).
void quant_fill_analyzer(frame_analysis* observer, const quant_state* st, const granule_info* gi,
                         const band_masking* masking, const scalefac_set* sf, const double xr[kGranuleLines],
                         const double band_noise[kBandNoiseSize], const noise_summary* noise, int gr, int ch);

// The observer's record around the joint loop of granule gr: before it, the model's left and
// right thresholds and energies the loop measures against, with the noise fields cleared;
// after it, each channel's gain, bits and band amplification (nothing when observer is null).
void quant_fill_analyzer_joint_start(frame_analysis* observer, const frame_side_info* si,
                                     const band_masking masking_gr[kMaxChannels], int gr);
void quant_fill_analyzer_joint_end(frame_analysis* observer, const granule_info* gi, const scalefac_set* sf, int gr,
                                   int ch);

// Truncates toward zero, saturating far outside any bit count instead of overflowing.
int quant_trunc_bits(double value);

// Bits a channel earns by its perceptual entropy: 1/1.55 bit per unit above 750, truncated.
int quant_pe_bits(double pe);

// Side channel's share moved to the mid channel: 2 x 0.33 x (0.5 - ratio), rounded to single
// precision as the model's ratios are, and 0 when negative.
float quant_side_share(double ms_ratio);

// Largest mid or side target: mean_bits / 2 + 1200, at most what part2_3_length holds.
int quant_ms_target_limit(int mean_bits);

// Least add of a short block, and the floor the side target keeps when bits move to mid.
constexpr int kShortBlockLeastAdd = 500;
constexpr int kLeastSideBits = 125;
