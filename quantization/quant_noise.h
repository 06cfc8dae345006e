// The loops' sense of quality: the noise each scalefactor band may carry (from the model's
// thresholds and the threshold of hearing), the noise a quantisation leaves per band, the
// seven ways of comparing two quantisations, and the amplification of the noisiest bands.
// Entries: quant_allowed_distortion, quant_measure_noise, quant_better_noise, quant_amplify.
// Reads band_masking, granule_info, scalefac_set, the power tables and the run's band bounds
// and thresholds of hearing (quant_state).
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"
#include "quantization/mag34_lines.h"

struct quant_state;

// allowed_distortion: long band b at b; short band b, window w at 21 + 3b + w.
constexpr int kAllowedBands = kLongBands + kShortBands * kShortWindows;  // 57
// band_noise, band_noise_db: long band b at b; short band b, window w at 21 + 21w + b.
constexpr int kBandNoiseSize = kLongBands * (1 + kShortWindows);        // 84

constexpr int allowed_index_short(int band, int window) { return kLongBands + 3 * band + window; }
constexpr int noise_index_short(int band, int window) { return kLongBands + kLongBands * window + band; }

// A band's noise in dB against its allowance never counts below this ratio (-30 dB).
constexpr double kLeastNoiseRatio = 0.001;

// The four numbers that judge one quantisation, in dB against the allowed distortion.
struct noise_summary {
  double over_count;   // bands whose noise exceeds the allowance
  double max_noise;    // the largest band value
  double over_noise;   // mean over the bands over the allowance
  double total_noise;  // mean over all bands measured
};

// Fills allowed_out for the bands in use, scaled by st->masking_scale; returns how many bands
// have a mean energy above their threshold of hearing (0 with s->ath_only).
int quant_allowed_distortion(const quant_state* st, const encoder_settings* s, const double xr[kGranuleLines],
                             const band_masking* masking, const granule_info* gi, double allowed_out[kAllowedBands]);

// What the last measurements of one granule's lines saw, band by band. A band whose values
// and step are the same again has the same noise power, and with the same allowance the
// same dB value, a logarithm; a band quantised to zero throughout has the same noise at
// every step (the power of its lines). One memo serves one granule's lines xr and its block
// layout: a caller keeps it only while both stay the same.
struct noise_memo {
  bool seen[kBandNoiseSize] = {};       // the band's entries below hold a measurement
  bool zero_seen[kBandNoiseSize] = {};  // zero_noise holds the band's noise when all zero
  bool least_db_seen = false;           // least_db holds the dB value of kLeastNoiseRatio
  double least_db;
  int ix[kGranuleLines];  // of each band seen, the values it was measured with
  int step_index[kBandNoiseSize];
  double allowance[kBandNoiseSize];
  double noise[kBandNoiseSize];
  double noise_db[kBandNoiseSize];
  double zero_noise[kBandNoiseSize];
};

// Noise of the quantisation ix (magnitudes) of xr; returns the bands over their allowance.
// memo, when given, must have seen only this xr and block layout (or be fresh); it is brought
// up to date.
int quant_measure_noise(const quant_state* st, const double xr[kGranuleLines], const int ix[kGranuleLines],
                        const granule_info* gi, double noise_out[kBandNoiseSize], double noise_db_out[kBandNoiseSize],
                        const double allowed[kAllowedBands], const scalefac_set* sf, double* over_noise_out,
                        double* total_noise_out, double* max_noise_out, noise_memo* memo = nullptr);

// Raises the scalefactors of the worst bands and scales their mag34 lines to match; marks
// the blocks it changed in changes when given. Returns the number of bands amplified: a pass
// that amplifies none would repeat itself. largest_db, when given, is the largest of noise_db
// over gi's bands, as quant_measure_noise reports it with noise_db; the scan for it is saved.
int quant_amplify(const quant_state* st, mag34_lines* mag34, const granule_info* gi, scalefac_set* sf,
                  const double noise_db[kBandNoiseSize], mag34_changes* changes = nullptr,
                  const double* largest_db = nullptr);

// 1 when the new quantisation is better than the best by s->compare_mode.
int quant_better_noise(const encoder_settings* s, int best_over, double best_total, double best_over_noise,
                       double best_max, int new_over, double new_total, double new_over_noise, double new_max);
