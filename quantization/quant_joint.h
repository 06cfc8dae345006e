// The joint mid/side loop: for mid/side frames judged by left/right thresholds, quantises mid
// and side together and measures their noise in the left and right channels rebuilt from the
// quantised values (ISO/IEC 11172-3 2.4.3.4.9). Entries: quant_joint_ms_loop,
// quant_init_granule_joint, quant_measure_noise_joint. Writes both channels' granule_info,
// scalefac_set and quantised magnitudes of one granule.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "quantization/quant_noise.h"
#include "quantization/reservoir.h"

struct frame_analysis;
struct quant_state;

// Quantises granule gr of a mid/side frame: xr is its left/right spectrum, xr_ms_out receives
// the mid/side lines (the caller takes the signs from them), masking_gr and pe_gr are the
// left/right records. part2_3_length includes the scalefactor bits on return. The step
// searches start from st->start_gain_joint; the loop's scratch is st->joint.
void quant_joint_ms_loop(quant_state* st, const encoder_settings* s, const frame_header* header,
                         double xr_ms_out[kMaxChannels][kGranuleLines], const double xr[kMaxChannels][kGranuleLines],
                         int mean_bits, int quant_values_gr[kMaxChannels][kGranuleLines],
                         scalefac_set sf_gr[kMaxChannels], int gr, frame_side_info* si,
                         const band_masking masking_gr[kMaxChannels], const double pe_gr[kMaxChannels],
                         const double ms_switch_ratio[kMaxGranules], frame_analysis* observer);

// The mid (0) and side (1) targets of one granule: half the reservoir's budget each, the
// perceptual-entropy add shared within the extra bits, bits moved from side to mid by the
// switch ratio unless the side would fall to 125 or below, and the cap.
void quant_joint_targets(const reservoir_state* rv, int targets[kMaxChannels], int mean_bits,
                         const granule_info* gi_mid, const granule_info* gi_side, const double pe_gr[kMaxChannels],
                         double switch_ratio);

// Clears the channel's scalefactors and resets its granule as quant_init_granule does,
// without a silence test.
void quant_init_granule_joint(const encoder_settings* s, const double xr[kGranuleLines], scalefac_set* sf,
                              granule_info* gi);

// What the last joint measurement of one granule saw, band by band. A band's errors depend on
// both channels' values and steps alone, and a channel whose band is all zero leaves its
// lines as the error at any step: a band whose values are the same again, at the same steps
// where any value is not zero, has the same sums and dB values. One memo serves one granule's
// mid/side lines, block layout and allowances: a caller keeps it only while they stay.
struct joint_noise_memo {
  bool seen[kBandNoiseSize] = {};  // the band's entries below hold a measurement
  int ix[kMaxChannels][kGranuleLines] = {};  // of each band seen, the values it was measured with
  int step_index[kMaxChannels][kBandNoiseSize];  // -1 where the channel's band was all zero
  double sum_left[kBandNoiseSize];
  double sum_right[kBandNoiseSize];
  double db[kMaxChannels][kBandNoiseSize];
};

// Noise of the left and right channels rebuilt from mid and side: per band the noise power,
// the band value for the amplification, and per channel the bands over the allowance and
// the plain sum of their dB values. memo, when given, must have seen only these lines,
// layout and allowances (or be fresh); it is brought up to date.
void quant_measure_noise_joint(const quant_state* st, const double xr_ms[kMaxChannels][kGranuleLines],
                               const int ix[kMaxChannels][kGranuleLines],
                               granule_info* gi[kMaxChannels], double noise[kMaxChannels][kBandNoiseSize],
                               double band_value[kMaxChannels][kBandNoiseSize],
                               const double allowed[kMaxChannels][kAllowedBands], const scalefac_set sf[kMaxChannels],
                               int over[kMaxChannels], double over_noise[kMaxChannels],
                               joint_noise_memo* memo = nullptr);
