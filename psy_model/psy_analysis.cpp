// psy_analyze_granule: the long-block half of the model (spectra, unpredictability,
// partition thresholds with pre-echo memory, perceptual entropy, long bands) and the order
// of one call; the short-block half and the decisions are in psy_blocktype.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "layer3/vector_clones.h"
#include "psy_model/psy_blocktype.h"
#include "psy_model/psy_fft.h"
#include "psy_model/psy_lanes.h"
#include "psy_model/psy_model.h"
#include "psy_model/psy_state.h"
#include "psy_model/psy_tables.h"

namespace {

constexpr float kSqrtHalf = 0.70710677f;
// Tonality: the spread unpredictability over the spread energy, t, gives the tonality
// index tb = -0.299 - 0.43 ln t within 0..1 and the masking factor 10^(-1.2 tb); a tonal
// partition is protected 12 dB more than a noise-like one.
constexpr double kTonalT = 0.04875584301;        // tb = 1 at and below
constexpr double kNoisyT = 0.4989003827;         // tb = 0 above
constexpr double kTonalFactorLn = -2.7631021116;  // ln(10^-1.2)
constexpr double kTonalitySlope = 1.188133907988;
constexpr double kTonalityOffset = 0.8261675313683999;
constexpr double kPreEchoLast = 2.0;     // a threshold may be at most this over the last call's
constexpr double kPreEchoBefore = 16.0;  // ... and this over the one before

// Unpredictability of one line: the distance of its value z = (a + b)/2 + i (a - b)/2 from
// the prediction of magnitude 2 r1 - r2 and phase 2 phi1 - phi2, over r + |2 r1 - r2|.
// d1 is the squared magnitude of the previous value.
float unpredictability_of(double a, double b, double r, double a1, double b1, double r1, double d1, double a2,
                          double b2, double r2) {
  double u = 1.0, v = 0.0, d = 1.0;
  if (r1 != 0.0) {
    u = a1 * b1;
    v = (a1 * a1 - b1 * b1) / 2.0;
    d = d1;
  }
  if (r2 != 0.0) {
    const double t = (v + u) * (a2 + b2) / 2.0;
    const double v_new = t - a2 * u;
    const double u_new = t - b2 * v;
    u = u_new;
    v = v_new;
    d *= r2;
  }
  const double f = (2.0 * r1 - r2) / d;
  u *= f;
  v *= f;
  const double denominator = r + std::fabs(2.0 * r1 - r2);
  if (denominator == 0.0) return 0.0f;
  const double re = (a + b) / 2.0 - u;
  const double im = (a - b) / 2.0 - v;
  return static_cast<float>(std::sqrt(re * re + im * im) / denominator);
}

void long_line_unpredictability(psy_model_state& model, psy_channel_state& st, const float* x, const float* e) {
  for (int j = 0; j < model.tables.tonality_low_line; ++j) {
    const float a = x[j];
    const float b = x[j == 0 ? 0 : kPsyLongFft - j];
    const float r = std::sqrt(e[j]);
    const float r1 = st.history_radius[0][j], a1 = st.history_a[0][j], b1 = st.history_b[0][j];
    const float r2 = st.history_radius[1][j], a2 = st.history_a[1][j], b2 = st.history_b[1][j];
    st.history_radius[1][j] = r1;
    st.history_a[1][j] = a1;
    st.history_b[1][j] = b1;
    st.history_radius[0][j] = r;
    st.history_a[0][j] = a;
    st.history_b[0][j] = b;
    model.unpredictability[j] =
        unpredictability_of(a, b, r, a1, b1, r1, static_cast<double>(r1) * r1, a2, b2, r2);
  }
}

// unpredictability_of for four neighbouring short lines k .. k + 3 side by side: both sides
// of each branch are computed and each lane takes the side its own test picks, so every lane
// gets the value of the scalar function.
// Always inlined, so that it is compiled for the processor of its caller's copy.
[[gnu::always_inline]] inline psy_float_lanes short_unpredictability_lanes(
    const float xs[kPsyShortBlocks][kPsyShortFft], const psy_short_power& es, int k) {
  const int kp = kPsyShortFft - k - (kPsyLanes - 1);  // lowest of the lanes' lines N - k
  psy_float_lanes radius[kPsyShortBlocks];
  for (int s = 0; s < kPsyShortBlocks; ++s) {
    for (int l = 0; l < kPsyLanes; ++l) radius[s][l] = std::sqrt(es[s][k + l]);
  }
  const psy_double_lanes a = psy_load_lanes(xs[2] + k), b = psy_load_lanes_reversed(xs[2] + kp);
  const psy_double_lanes a1 = psy_load_lanes(xs[1] + k), b1 = psy_load_lanes_reversed(xs[1] + kp);
  const psy_double_lanes a2 = psy_load_lanes(xs[0] + k), b2 = psy_load_lanes_reversed(xs[0] + kp);
  const psy_double_lanes r = __builtin_convertvector(radius[2], psy_double_lanes);
  const psy_double_lanes r1 = __builtin_convertvector(radius[1], psy_double_lanes);
  const psy_double_lanes r2 = __builtin_convertvector(radius[0], psy_double_lanes);
  const psy_double_lanes d1 = psy_load_lanes(es[1] + k);
  const psy_double_lanes one = {1.0, 1.0, 1.0, 1.0};
  const psy_double_lanes zero = {};

  const psy_lane_mask has_r1 = r1 != zero;
  psy_double_lanes u = psy_select_lanes(has_r1, a1 * b1, one);
  psy_double_lanes v = psy_select_lanes(has_r1, (a1 * a1 - b1 * b1) / 2.0, zero);
  psy_double_lanes d = psy_select_lanes(has_r1, d1, one);
  const psy_lane_mask has_r2 = r2 != zero;
  const psy_double_lanes t = (v + u) * (a2 + b2) / 2.0;
  const psy_double_lanes v_new = t - a2 * u;
  const psy_double_lanes u_new = t - b2 * v;
  u = psy_select_lanes(has_r2, u_new, u);
  v = psy_select_lanes(has_r2, v_new, v);
  d = psy_select_lanes(has_r2, d * r2, d);
  const psy_double_lanes f = (2.0 * r1 - r2) / d;
  u *= f;
  v *= f;
  const psy_double_lanes denominator = r + psy_abs_lanes(2.0 * r1 - r2);
  const psy_double_lanes re = (a + b) / 2.0 - u;
  const psy_double_lanes im = (a - b) / 2.0 - v;
  const psy_double_lanes square = re * re + im * im;
  psy_double_lanes magnitude;
  for (int l = 0; l < kPsyLanes; ++l) magnitude[l] = std::sqrt(square[l]);
  return __builtin_convertvector(psy_select_lanes(denominator == zero, zero, magnitude / denominator),
                                 psy_float_lanes);
}

// Lines from tonality_low_line up, four at a time, from the three short spectra of this
// call: the last sub-block predicted from the two before it, in time order like the long
// lines' history, so that a steady tone is predicted at every frequency. (Predicting the
// middle sub-block from its outer neighbours would extrapolate the phase over the wrong
// span and call most steady tones noise.)
VELK_VECTOR_CLONES void short_line_unpredictability(psy_model_state& model,
                                                    const float xs[kPsyShortBlocks][kPsyShortFft],
                                                    const psy_short_power& es) {
  int j = model.tables.tonality_low_line;
  for (; j + 4 * (kPsyLanes - 1) < model.tables.tonality_high_line; j += 4 * kPsyLanes) {
    const psy_float_lanes u = short_unpredictability_lanes(xs, es, (j + 2) / 4);
    for (int l = 0; l < kPsyLanes; ++l) {
      for (int i = 0; i < 4; ++i) model.unpredictability[j + 4 * l + i] = u[l];
    }
  }
  for (; j < model.tables.tonality_high_line; j += 4) {
    const int k = (j + 2) / 4;
    const float r = std::sqrt(es[2][k]);
    const float r1 = std::sqrt(es[1][k]);
    const float r2 = std::sqrt(es[0][k]);
    const float u = unpredictability_of(xs[2][k], xs[2][kPsyShortFft - k], r, xs[1][k], xs[1][kPsyShortFft - k],
                                        r1, es[1][k], xs[0][k], xs[0][kPsyShortFft - k], r2);
    for (int i = 0; i < 4; ++i) model.unpredictability[j + i] = u;
  }
}

// e[j] = (a^2 + b^2) / 2 of lines a = x[j], b = x[N - j], four lines side by side.
VELK_VECTOR_CLONES void half_power_lines(const float* x, int n, float* e) {
  for (int j = 1; j < n / 2 + 1; j += kPsyLanes) {
    const psy_double_lanes a = psy_load_lanes(x + j);
    const psy_double_lanes b = psy_load_lanes_reversed(x + n - j - (kPsyLanes - 1));
    psy_store_lanes(e + j, (a * a + b * b) * 0.5);
  }
}
static_assert((kPsyLongLines - 1) % kPsyLanes == 0 && (kPsyShortLines - 1) % kPsyLanes == 0,
              "lines 1 .. N/2 in whole groups of lanes");

void power_spectra(const float* x, const float xs[kPsyShortBlocks][kPsyShortFft], float e[kPsyLongLines],
                   psy_short_power& es) {
  e[0] = static_cast<float>(static_cast<double>(x[0]) * x[0]);
  half_power_lines(x, kPsyLongFft, e);
  for (int s = 0; s < kPsyShortBlocks; ++s) {
    es[s][0] = static_cast<float>(static_cast<double>(xs[s][0]) * xs[s][0]);
    half_power_lines(xs[s], kPsyShortFft, es[s]);
  }
}

double tonality_factor(double ctb, double ecb) {
  const double t = ctb / ecb;
  if (t <= kTonalT) return std::exp(kTonalFactorLn);
  if (t > kNoisyT) return 1.0;
  return std::exp(kTonalitySlope * std::log(t) + kTonalityOffset);
}

// The long spectrum's power and unpredictability of every model channel, lane c for channel
// c (lanes of channels not analysed are zero).
struct channel_lines {
  psy_float_lanes energy[kPsyLongLines];
  psy_float_lanes unpredictability[kPsyLongLines];
};

// Partition thresholds with the pre-echo limit and the quiet threshold, each channel's
// perceptual entropy, and the long bands, for the first `channels` model channels. The
// partition sums and the spreading, the same for every channel, are made for all channels
// side by side, one lane each; the rest channel by channel from its lane.
VELK_VECTOR_CLONES void long_thresholds(psy_model_state& model, int channels, const channel_lines& lines) {
  const psy_tables_record& t = model.tables;
  psy_double_lanes eb_lanes[kPsyMaxPartitions];
  psy_double_lanes cb_lanes[kPsyMaxPartitions];
  // The partitions hold consecutive lines from line 0 up; each sum adds its lines in order.
  for (int p = 0, j = 0; p < t.long_part_count; ++p) {
    psy_double_lanes energy = {}, weighted = {};
    for (const int end = j + t.long_part_lines[p]; j < end; ++j) {
      const psy_double_lanes ej = __builtin_convertvector(lines.energy[j], psy_double_lanes);
      energy += ej;
      weighted += ej * __builtin_convertvector(lines.unpredictability[j], psy_double_lanes);
    }
    eb_lanes[p] = energy;
    cb_lanes[p] = weighted;
  }
  psy_double_lanes ecb_lanes[kPsyMaxPartitions];
  psy_double_lanes ctb_lanes[kPsyMaxPartitions];
  for (int p = 0; p < t.long_parts_used; ++p) {
    psy_double_lanes ecb = {}, ctb = {};
    for (int q = t.spread_range_long[p][0]; q <= t.spread_range_long[p][1]; ++q) {
      ecb += t.spread_long[p][q] * eb_lanes[q];
      ctb += t.spread_long[p][q] * cb_lanes[q];
    }
    ecb_lanes[p] = ecb;
    ctb_lanes[p] = ctb;
  }

  for (int c = 0; c < channels; ++c) {
    psy_channel_state& st = model.channel[c];
    double eb[kPsyMaxPartitions] = {};
    double thr[kPsyMaxPartitions];
    for (int p = 0; p < t.long_part_count; ++p) eb[p] = eb_lanes[p][c];
    double pe = 0.0;
    for (int p = 0; p < t.long_parts_used; ++p) {
      const double ecb = ecb_lanes[p][c], ctb = ctb_lanes[p][c];
      const double nb = ecb == 0.0 ? 0.0 : ecb * std::min(tonality_factor(ctb, ecb), t.min_masking[p]);
      thr[p] = std::min({nb, kPreEchoLast * st.spread_history_1[p], kPreEchoBefore * st.spread_history_2[p]});
      thr[p] = std::max(thr[p], t.quiet_long[p]);
      st.spread_history_2[p] = st.spread_history_1[p];
      st.spread_history_1[p] = nb;
      if (eb[p] > thr[p]) pe -= t.long_part_lines[p] * std::log(thr[p] / eb[p]);
    }
    st.saved_pe = pe;

    for (int s = 0; s < kPsyLongBands; ++s) {
      const int u = t.band_first_long[s];
      const int o = t.band_last_long[s];
      st.saved_masking.energy_l[s] = psy_band_sum(eb, u, o, t.band_w1_long[s], t.band_w2_long[s]);
      st.saved_masking.threshold_l[s] = psy_band_sum(thr, u, o, t.band_w1_long[s], t.band_w2_long[s]);
    }
  }
}

}  // namespace

codec_status psy_analyze_granule(psy_model_state* model, const encoder_settings* settings,
                                 const int16_t* const pcm[2], int gr, const frame_header* header, int ms_allowed,
                                 double* switch_ratio, double* switch_ratio_ahead, double* side_share,
                                 band_masking masking_lr[kMaxGranules][kMaxChannels],
                                 band_masking masking_ms[kMaxGranules][kMaxChannels], double pe_lr[kMaxChannels],
                                 double pe_ms[kMaxChannels], int block_types[kMaxChannels], frame_analysis* observer) {
  if (!model->fault.ok()) return model->fault;

  const int model_channels =
      settings->ms_thresholds && header->mode == MODE_JOINT_STEREO ? kPsyModelChannels : settings->out_channels;
  psy_spectra& spectra = model->spectra;
  float e[kPsyLongLines];
  psy_short_power es[kPsyModelChannels];
  channel_lines lines;
  if (model_channels < kPsyModelChannels) std::memset(&lines, 0, sizeof lines);
  bool short_choice[2] = {false, false};

  for (int c = 0; c < model_channels; ++c) {
    const int buffer = c % 2;
    if (c < 2) {
      psy_spectrum_long(spectra.long_fft[c], c, pcm);
      psy_spectrum_short(spectra.short_fft[c], c, pcm);
    } else if (c == 2) {
      for (int j = 0; j < kPsyLongFft; ++j) {
        const float l = spectra.long_fft[0][j], r = spectra.long_fft[1][j];
        spectra.long_fft[0][j] = (l + r) * kSqrtHalf;
        spectra.long_fft[1][j] = (l - r) * kSqrtHalf;
      }
      for (int b = 0; b < kPsyShortBlocks; ++b) {
        for (int j = 0; j < kPsyShortFft; ++j) {
          const float l = spectra.short_fft[0][b][j], r = spectra.short_fft[1][b][j];
          spectra.short_fft[0][b][j] = (l + r) * kSqrtHalf;
          spectra.short_fft[1][b][j] = (l - r) * kSqrtHalf;
        }
      }
    }

    psy_channel_state& st = model->channel[c];
    if (c < 2) {
      pe_lr[c] = st.saved_pe;
      masking_lr[gr][c] = st.saved_masking;
    } else {
      pe_ms[c - 2] = st.saved_pe;
      masking_ms[gr][c - 2] = st.saved_masking;
    }

    const float* x = spectra.long_fft[buffer];
    power_spectra(x, spectra.short_fft[buffer], e, es[c]);
    if (observer != nullptr) {
      for (int j = 0; j < kPsyLongLines; ++j) {
        observer->fft_energy[gr][c][j] = st.saved_fft_energy[j];
        st.saved_fft_energy[j] = e[j];
      }
    }

    long_line_unpredictability(*model, st, x, e);
    short_line_unpredictability(*model, spectra.short_fft[buffer], es[c]);
    for (int j = 0; j < kPsyLongLines; ++j) {
      lines.energy[j][c] = e[j];
      lines.unpredictability[j][c] = model->unpredictability[j];
    }
  }

  // Each channel's spectrum energy, the lines added in order, all channels side by side.
  psy_float_lanes energy_lanes = {};
  for (int j = 0; j < kPsyLongLines; ++j) energy_lanes += lines.energy[j];
  float total_energy[kPsyModelChannels] = {};
  for (int c = 0; c < model_channels; ++c) total_energy[c] = energy_lanes[c];

  // The channels' long thresholds depend on nothing of one another, nor does any channel's
  // short half on another channel's long one: all long halves first, side by side.
  long_thresholds(*model, model_channels, lines);
  for (int c = 0; c < model_channels; ++c) {
    const bool choice = psy_block_channel(model, settings, c, gr, model->channel[c].saved_pe, es[c], observer);
    if (c < 2) short_choice[c] = choice;
  }

  psy_block_finish(model, settings, model_channels, ms_allowed, header->mode, short_choice, total_energy,
                   switch_ratio, switch_ratio_ahead, side_share, block_types);
  return model->fault;
}
