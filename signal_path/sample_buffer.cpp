/*
 * Keeps each channel's samples in a fixed array whose first samples_buffered entries are the frame
 * driver's input. sample_buffer_start lays a silent lead-in, append writes new samples at the end
 * (copied or resampled), frame_ready tests for a frame plus the look-ahead, and take_frame shifts
 * the remainder to the front. Resampling keeps a fractional read position and a five-sample
 * history per channel, so successive chunks continue one output grid. After the resampler records
 * a fault, appends take nothing.
 */
#include "signal_path/sample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kIntegerRatioTolerance = 0.0001;

int16_t to_sample(long double y) {
  // Lagrange interpolation overshoots near full scale: saturate instead of wrapping.
  const long double r = std::floor(y + 0.5L);
  if (r > 32767.0L) return 32767;
  if (r < -32768.0L) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

void sample_buffer_init(sample_buffer_state* buffer) {
  std::memset(buffer->samples, 0, sizeof buffer->samples);
  buffer->samples_buffered = 0;
  buffer->samples_pending = 0;
  buffer->started = false;
  for (resampler_state& r : buffer->resampler) r = resampler_state{};
  buffer->fault = codec_status{};
}

void sample_buffer_start(sample_buffer_state* buffer) {
  std::memset(buffer->samples, 0, sizeof buffer->samples);
  // The first frame therefore begins with 752 zero samples.
  buffer->samples_buffered = kLookaheadSamples;
  buffer->samples_pending = kInitialPendingSamples;
  buffer->started = true;
}

int resample_channel(resampler_state* st, float rate_ratio, int16_t* out, int wanted, const int16_t* in,
                     int available, int* used, codec_status* fault) {
  const long double ratio = rate_ratio;
  *used = 0;
  // The input layer refuses rates below 1 Hz; a ratio of 0 would read before the history.
  if (!VELK_CHECK(fault, ratio > 0 && std::isfinite(ratio), "resampling ratio out of range")) return 0;
  // Ratios within the tolerance of an integer use linear interpolation between x(j) and x(j+1);
  // any other ratio uses four-point Lagrange interpolation over x(j-1) to x(j+2).
  const bool linear = std::fabs(ratio - std::floor(ratio + 0.5L)) < kIntegerRatioTolerance;
  // Negative indices read the previous chunk's last samples, down to x(-5).
  auto x = [&](long j) -> long double {
    return j >= 0 ? in[j] : st->resample_history[kResampleHistory + j];
  };

  int k = 0;
  long j = 0;
  for (; k < wanted; ++k) {
    const long double t = k * ratio;
    // Output k lies at input position t - resample_time: j is its integer part and f the fraction,
    // in [0, 1).
    j = static_cast<long>(std::floor(t - st->resample_time));
    // Stops before x(j+2) would pass the end of the input, so that output is produced by the next
    // call.
    if (j + 2 >= available) break;
    const long double f = t - (j + st->resample_time);
    long double y;
    if (linear) {
      y = f * x(j + 1) - (f - 1) * x(j);
    } else {
      y = -x(j - 1) * f * (f - 1) * (f - 2) / 6 + x(j) * (f + 1) * (f - 1) * (f - 2) / 2 -
          x(j + 1) * f * (f + 1) * (f - 2) / 2 + x(j + 2) * f * (f + 1) * (f - 1) / 6;
    }
    out[k] = to_sample(y);
  }
  // With nothing wanted j stays 0 and nothing is consumed.
  const int consumed = wanted > 0 ? static_cast<int>(std::clamp<long>(j + 2, 0, available)) : 0;
  *used = consumed;
  // Example: ratio 2, resample_time 0 and 10 input samples give outputs at j = 0, 2, 4 and 6. j =
  // 8 breaks, so k = 4, consumed = 10 and resample_time becomes 2. The next call's output 0 then
  // has j = -2, which is the old in[8].
  st->resample_time += consumed - k * ratio;

  // Built in a temporary array because x() can still read the old history when fewer than five
  // samples were consumed.
  int16_t history[kResampleHistory];
  for (int i = 0; i < kResampleHistory; ++i) history[i] = static_cast<int16_t>(x(consumed - kResampleHistory + i));
  std::copy(history, history + kResampleHistory, st->resample_history);
  return k;
}

int sample_buffer_append(sample_buffer_state* buffer, const encoder_settings* settings, const int16_t* const in[2],
                         int count, int frame_size) {
  if (!buffer->fault.ok()) return 0;
  int produced = 0;
  int used = 0;
  // produced and used keep the values of the last channel.
  for (int ch = 0; ch < settings->out_channels; ++ch) {
    int16_t* dest = buffer->samples[ch] + buffer->samples_buffered;
    if (settings->rate_ratio != 1.0f) {
      produced = resample_channel(&buffer->resampler[ch], settings->rate_ratio, dest, frame_size, in[ch], count, &used,
                                  &buffer->fault);
    } else {
      produced = used = std::min(count, frame_size);
      std::memcpy(dest, in[ch], sizeof(int16_t) * static_cast<size_t>(used));
    }
  }
  buffer->samples_buffered += produced;
  buffer->samples_pending += produced;
  return used;
}

bool sample_buffer_frame_ready(const sample_buffer_state* buffer, int frame_size) {
  return buffer->samples_buffered >= frame_size + kLookaheadSamples;
}

void sample_buffer_take_frame(sample_buffer_state* buffer, int frame_size, int channels) {
  buffer->samples_pending -= frame_size;
  buffer->samples_buffered -= frame_size;
  for (int ch = 0; ch < channels; ++ch) {
    // The source and destination overlap, so memcpy would not do.
    std::memmove(buffer->samples[ch], buffer->samples[ch] + frame_size,
                 sizeof(int16_t) * static_cast<size_t>(buffer->samples_buffered));
  }
}

int resampler_held_back(const sample_buffer_state* buffer, float rate_ratio) {
  if (rate_ratio == 1.0f) return 0;
  // Reads channel 0 only. Example: resample_time 2 at ratio 2 owes one sample.
  const double owed = std::ceil(buffer->resampler[0].resample_time / rate_ratio);
  return owed > 0 ? static_cast<int>(owed) : 0;
}
