#include "encoder/derive_settings.h"

#include <algorithm>
#include <cmath>

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/mpeg_tables.h"

namespace {

// Width of one polyphase subband as a fraction of half the output rate. The subband
// positions i * c are compared with the single-precision edges without rounding them to
// single precision (long double holds the double product exactly).
constexpr double kSubbandStep = 1.0 / 31;

// The bitrate index of `kbps` at the output rate; -1, with the bitrate reported, when it has
// none.
int legal_bitrate_index(int kbps, int version, codec_status* status) {
  const int index = lookup_bitrate_index(3, kbps, version);
  if (index < 0) codec_fail(status, CODEC_ILLEGAL_BITRATE, kbps);
  return index;
}

int rate_from_input(int in_rate) {
  if (in_rate >= 48000) return 48000;
  if (in_rate >= 44100) return 44100;
  if (in_rate >= 32000) return 32000;
  if (in_rate >= 24000) return 24000;
  if (in_rate >= 22050) return 22050;
  return 16000;
}

int legal_rate_at_least(int rate) {
  if (rate <= 16000) return 16000;
  if (rate <= 22050) return 22050;
  if (rate <= 24000) return 24000;
  if (rate <= 32000) return 32000;
  if (rate <= 44100) return 44100;
  return 48000;
}

void derive_lowpass_subbands(encoder_settings& s) {
  int lowest_transition = -1;
  for (int i = 0; i < 32; ++i) {
    const long double x = static_cast<long double>(i) * kSubbandStep;
    if (x >= s.lowpass_end) s.lowpass_subband = std::min(s.lowpass_subband, i);
    if (s.lowpass_start < x && x < s.lowpass_end && lowest_transition < 0) lowest_transition = i;
  }
  const int m = lowest_transition >= 0 ? lowest_transition : s.lowpass_subband;
  s.lowpass_start = static_cast<float>((m - 0.75) * kSubbandStep);
  s.lowpass_end = static_cast<float>(s.lowpass_subband * kSubbandStep);
}

// The highpass edge of a highpass at `highpass_hz`, as a fraction of half the output rate.
float highpass_edge(int highpass_hz, int output_rate_hz) {
  return std::min(static_cast<float>(2.0 * highpass_hz / output_rate_hz), 1.0f);
}

// The last subband at or below a highpass edge: the last one the highpass stops.
int last_subband_at_or_below(float edge) {
  int last = -1;
  for (int i = 0; i < 32; ++i) {
    if (static_cast<long double>(i) * kSubbandStep <= edge) last = i;
  }
  return last;
}

// False when the highpass edge lies too low for any subband: the highpass is then dropped.
bool derive_highpass_subbands(encoder_settings& s) {
  if (s.highpass_end < 0.675 * kSubbandStep) {
    s.highpass_start = 0;
    s.highpass_end = 0;
    return false;
  }
  s.highpass_subband = std::max(s.highpass_subband, last_subband_at_or_below(s.highpass_start));
  int highest_transition = -1;
  for (int i = 0; i < 32; ++i) {
    const long double x = static_cast<long double>(i) * kSubbandStep;
    if (s.highpass_start < x && x < s.highpass_end) highest_transition = i;
  }
  const int m = highest_transition >= 0 ? highest_transition : s.highpass_subband;
  s.highpass_start = static_cast<float>(s.highpass_subband * kSubbandStep);
  s.highpass_end = static_cast<float>((m + 0.75) * kSubbandStep);
  return true;
}

// A highpass at or above the Nyquist frequency leaves nothing to pass, whatever the lowpass.
void check_highpass_below_nyquist(const encoder_settings& s, derive_report* report) {
  if (s.highpass_hz <= 0) return;
  const int nyquist_hz = s.output_rate_hz / 2;
  if (s.highpass_hz >= nyquist_hz) {
    report->highpass_refused = HIGHPASS_AT_NYQUIST;
    report->highpass_limit_hz = nyquist_hz;
  }
}

// Once both edges have snapped to subbands, every subband between the last one the highpass
// stops and the first one the lowpass stops passes, even one weighted down by both
// transitions; with none between them the stream would be silent. The limit named is the
// first whole Hz whose highpass stops the last subband the lowpass passes. When that is
// subband 0, only a highpass too low to be kept leaves it, and there is no limit to name.
// A lowpass whose width reaches 0 Hz stops no subband; a highpass at or above the
// frequency given asks for an empty band all the same and is refused by that frequency.
void check_highpass_leaves_a_subband(const encoder_settings& s, derive_report* report) {
  if (s.highpass_hz <= 0 || report->highpass_refused != HIGHPASS_ACCEPTED) return;
  if (s.lowpass_subband < 32 && s.highpass_subband >= s.lowpass_subband - 1) {
    const int last_passed = s.lowpass_subband - 1;
    if (last_passed == 0) {
      report->highpass_refused = HIGHPASS_ABOVE_ONLY_SUBBAND;
      return;
    }
    // The estimate lands within a Hz of the bound; the steps settle it by the derivation's
    // own comparison.
    int limit_hz = static_cast<int>(std::ceil(last_passed * kSubbandStep * s.output_rate_hz / 2));
    auto stops_it = [&](int hz) {
      return last_subband_at_or_below(highpass_edge(hz, s.output_rate_hz)) >= last_passed;
    };
    while (stops_it(limit_hz - 1)) --limit_hz;
    while (!stops_it(limit_hz)) ++limit_hz;
    report->highpass_refused = HIGHPASS_ABOVE_LAST_SUBBAND;
    report->highpass_limit_hz = limit_hz;
    return;
  }
  if (s.lowpass_hz > 0 && s.highpass_hz >= s.lowpass_hz) {
    report->highpass_refused = HIGHPASS_AT_LOWPASS;
    report->highpass_limit_hz = s.lowpass_hz;
  }
}

struct quality_switches {
  int table_quantizer, measure_noise, use_compare, use_psy_model, ms_thresholds, region_search;
};

quality_switches switches_for_quality(int quality) {
  if (quality >= 9) return {0, 0, 0, 0, 0, 0};
  if (quality >= 5) return {0, 1, 0, 1, 0, 0};
  return {1, 1, 0, 1, 1, 1};
}

}  // namespace

derive_report derive_encoder_settings(encoder_settings* settings_record, frame_header* header) {
  encoder_settings& s = *settings_record;
  frame_header& h = *header;
  derive_report report;

  if (s.in_channels == 1) s.mode = MODE_MONO;
  s.out_channels = s.mode == MODE_MONO ? 1 : 2;

  if (s.output_rate_hz == 0) {
    int rate = rate_from_input(s.input_rate_hz);
    if (s.bitrate_kbps > 0 && !s.vbr) {
      const float r = 16.0f * s.out_channels * rate / (1000.0f * s.bitrate_kbps);
      if (r > 13) {
        // An absurd bitrate must still reach the bitrate-list error, so the quotient is
        // taken in double and only truncated when it fits an int.
        const double wanted = static_cast<double>(s.bitrate_kbps) * 10000 / (16 * s.out_channels);
        rate = legal_rate_at_least(wanted < 2147483647.0 ? static_cast<int>(wanted) : 2147483647);
      }
    }
    s.output_rate_hz = rate;
  }

  s.granules = s.output_rate_hz > 24000 ? 2 : 1;
  s.frame_size = 576 * s.granules;
  if (s.bitrate_kbps == 0) s.bitrate_kbps = s.granules == 1 ? 64 : 128;

  s.rate_ratio = 1.0f;
  if (s.output_rate_hz != s.input_rate_hz) {
    s.rate_ratio = static_cast<float>(s.input_rate_hz) / static_cast<float>(s.output_rate_hz);
  }

  if (s.bitrate_kbps > 319) s.vbr = 0;

  float r = 16.0f * s.out_channels * s.output_rate_hz / (1000.0f * s.bitrate_kbps);
  if (s.vbr && r > 11) r = static_cast<float>(s.vbr_quality + 4.4);

  if (!s.mode_by_user && s.mode != MODE_MONO && r < 9) s.mode = MODE_STEREO;

  if (s.lowpass_hz == 0) {
    const double b = std::floor(14.5 - 18 * std::log(r * 0.0625)) + 1;
    if (b <= 30) {
      s.lowpass_start = s.lowpass_end = static_cast<float>(b * kSubbandStep);
    }
  }

  if (s.highpass_hz > 0) {
    s.highpass_start = highpass_edge(s.highpass_hz, s.output_rate_hz);
    s.highpass_end = s.highpass_width_hz >= 0
                         ? static_cast<float>(2.0 * (s.highpass_hz + static_cast<double>(s.highpass_width_hz)) / s.output_rate_hz)
                         : static_cast<float>(2.0 * s.highpass_hz / s.output_rate_hz);
    s.highpass_end = std::min(s.highpass_end, 1.0f);
  }

  if (s.lowpass_hz > 0) {
    s.lowpass_end = static_cast<float>(2.0 * s.lowpass_hz / s.output_rate_hz);
    s.lowpass_start = s.lowpass_width_hz >= 0
                          ? std::max(static_cast<float>(2.0 * (s.lowpass_hz - static_cast<double>(s.lowpass_width_hz)) / s.output_rate_hz), 0.0f)
                          : s.lowpass_end;
    s.lowpass_start = std::min(s.lowpass_start, 1.0f);
    s.lowpass_end = std::min(s.lowpass_end, 1.0f);
  }

  check_highpass_below_nyquist(s, &report);

  if (s.filter_method == 0) {
    if (s.lowpass_start > 0) derive_lowpass_subbands(s);
    if (s.highpass_end > 0 && !derive_highpass_subbands(s)) report.highpass_disabled = true;
  }
  check_highpass_leaves_a_subband(s, &report);

  h.emphasis = s.emphasis;
  h.copyright = s.copyright;
  h.original = s.original;
  h.error_protection = s.error_protection;
  h.mode = s.mode;
  h.layer = 3;
  h.mode_extension = 0;
  s.out_channels = h.mode == MODE_MONO ? 1 : 2;

  h.samplerate_index = SmpFrqIndex(s.output_rate_hz, &h.version_id);
  if (h.samplerate_index < 0) {
    codec_fail(&report.status, CODEC_ILLEGAL_SAMPLE_RATE, s.output_rate_hz);
    return report;
  }

  h.bitrate_index = legal_bitrate_index(s.bitrate_kbps, h.version_id, &report.status);
  if (!report.status.ok()) return report;

  if (s.vbr) {
    if (s.vbr_max_kbps == 0) {
      s.vbr_max_index = 13;
      if (s.vbr_min_kbps > 255) s.vbr_max_index = 14;
      if (s.vbr_quality == 0) s.vbr_max_index = 14;
      if (s.vbr_quality > 3) s.vbr_max_index = 12;
      if (s.vbr_quality > 7) s.vbr_max_index = 9;
    } else {
      s.vbr_max_index = legal_bitrate_index(s.vbr_max_kbps, h.version_id, &report.status);
      if (!report.status.ok()) return report;
    }
    s.vbr_min_index =
        s.vbr_min_kbps == 0 ? 1 : legal_bitrate_index(s.vbr_min_kbps, h.version_id, &report.status);
    if (!report.status.ok()) return report;
    // The search runs from the minimum up to the maximum: a minimum above the maximum
    // (-V 4 -b 256) raises the maximum.
    if (s.vbr_max_index < s.vbr_min_index) s.vbr_max_index = s.vbr_min_index;
    s.quality = std::min(s.quality, 2);
  }

  // Forced mid/side applies to joint stereo only: a later -m or preset that chose another
  // mode, or a mono input, drops it.
  if (s.mode != MODE_JOINT_STEREO) s.ms_forced = 0;

  if (!s.vbr) s.write_vbr_tag = 0;
  if (s.out_path == nullptr || s.out_path[0] == '\0' || s.out_path[0] == '-') s.write_vbr_tag = 0;
  if (s.run_analyzer) s.write_vbr_tag = 0;

  const quality_switches q = switches_for_quality(s.quality);
  s.table_quantizer = q.table_quantizer;
  s.measure_noise = q.measure_noise;
  s.use_compare = q.use_compare;
  s.use_psy_model = q.use_psy_model;
  s.ms_thresholds = q.ms_thresholds;
  s.region_search = q.region_search;
  s.filter_method = 0;
  if (s.compare_mode != 0) s.use_compare = 1;
  return report;
}

int estimate_total_frames(const encoder_settings* settings) {
  const encoder_settings& s = *settings;
  return estimate_frame_count(s.sample_count, static_cast<float>(s.frame_size) * s.rate_ratio);
}

int estimate_frame_count(uint32_t sample_count, float input_samples_per_frame) {
  // Single precision, as the estimate always was; an unknown count (0xFFFFFFFF) gives a
  // huge estimate that the input layer corrects at the end, held within an int here.
  const float frames = static_cast<float>(sample_count) / input_samples_per_frame;
  return frames < 2147483000.0f ? static_cast<int>(frames) + 2 : 2147483647;
}
