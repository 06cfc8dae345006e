#include "encoder_core/sample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encoder_core/bit_buffer.h"
#include "encoder_core/encoder_settings.h"
#include "encoder_core/frame_driver.h"
#include "encoder_core/frame_header.h"
#include "encoder_core/internal_check.h"
#include "encoder_core/l3_formatter.h"
#include "front_end/histogram.h"
#include "front_end/status_line.h"

namespace {

constexpr int kBufferSamples = 2 * kMaxFrameSamples + kLookaheadSamples;  // 3056
// Samples past the input that the flush must frame so that a decoder plays the whole input:
// its output runs 1329 samples behind the buffer's input (the 752 silent samples the buffer
// starts with, one granule of MDCT overlap, one sample of filterbank delay). The look-ahead
// of 1088 (576 + 512) that the model needs left the last 241 samples unencoded whenever the
// input ended in the wrong place of a frame.
constexpr int kInitialPending = kLookaheadSamples + 576 + 1;
constexpr int kHistory = 5;
constexpr int kOutputBufferBytes = 16384;
constexpr double kIntegerRatioTolerance = 0.0001;

int16_t sample_buffer[kMaxChannels][kBufferSamples];
int samples_buffered = 0;
int samples_pending = 0;
bool buffer_started = false;
int frames_encoded = 0;  // frames handed to the frame driver, for the flush

struct resampler_state {
  double resample_time = 0;  // read position offset, in input samples
  int16_t resample_history[kHistory] = {};  // the five input samples before the next chunk
  bool resample_started = false;
};
resampler_state resampler[kMaxChannels];

int16_t to_sample(long double y) {
  // Lagrange interpolation overshoots near full scale: saturate instead of wrapping.
  const long double r = std::floor(y + 0.5L);
  if (r > 32767.0L) return 32767;
  if (r < -32768.0L) return -32768;
  return static_cast<int16_t>(r);
}

// Output samples that the resampler still owes for input it has already consumed: their
// positions lie before the start of the next chunk. Zero without resampling.
int resampler_held_back() {
  if (settings.rate_ratio == 1.0f) return 0;
  const double owed = std::ceil(resampler[0].resample_time / settings.rate_ratio);
  return owed > 0 ? static_cast<int>(owed) : 0;
}

}  // namespace

int resample_channel(int16_t* out, int wanted, const int16_t* in, int available, int* used, int channel) {
  resampler_state& st = resampler[channel];
  if (settings.frame_num == 0 && !st.resample_started) {
    st.resample_started = true;
    st.resample_time = 0;
    std::fill(st.resample_history, st.resample_history + kHistory, int16_t{0});
  }
  if (settings.frame_num != 0) st.resample_started = false;

  const long double ratio = settings.rate_ratio;
  // The input layer refuses rates below 1 Hz; a ratio of 0 would read before the history.
  VELK_CHECK(ratio > 0 && std::isfinite(ratio), "resampling ratio out of range");
  const bool linear = std::fabs(ratio - std::floor(ratio + 0.5L)) < kIntegerRatioTolerance;
  auto x = [&](long j) -> long double {
    return j >= 0 ? in[j] : st.resample_history[kHistory + j];
  };

  int k = 0;
  long j = 0;
  for (; k < wanted; ++k) {
    const long double t = k * ratio;
    j = static_cast<long>(std::floor(t - st.resample_time));
    if (j + 2 >= available) break;
    const long double f = t - (j + st.resample_time);
    long double y;
    if (linear) {
      y = f * x(j + 1) - (f - 1) * x(j);
    } else {
      y = -x(j - 1) * f * (f - 1) * (f - 2) / 6 + x(j) * (f + 1) * (f - 1) * (f - 2) / 2 -
          x(j + 1) * f * (f + 1) * (f - 2) / 2 + x(j + 2) * f * (f + 1) * (f - 1) / 6;
    }
    out[k] = to_sample(y);
  }
  // With no call before (wanted 0) j stays 0 and nothing is consumed beyond two samples.
  const int consumed = wanted > 0 ? static_cast<int>(std::clamp<long>(j + 2, 0, available)) : 0;
  *used = consumed;
  st.resample_time += consumed - k * ratio;

  int16_t history[kHistory];
  for (int i = 0; i < kHistory; ++i) history[i] = static_cast<int16_t>(x(consumed - kHistory + i));
  std::copy(history, history + kHistory, st.resample_history);
  return k;
}

int encode_samples(const int16_t* left, const int16_t* right, int count, uint8_t* out, int /*out_size*/) {
  encoder_settings& s = settings;
  const int frame = kGranuleLines * s.granules;
  if (s.frame_num == 0 && !buffer_started) {
    std::memset(sample_buffer, 0, sizeof sample_buffer);
    samples_buffered = kLookaheadSamples;
    samples_pending = kInitialPending;
    buffer_started = true;
  }
  if (s.frame_num == 1) buffer_started = false;

  const int16_t* in[kMaxChannels] = {left, right};
  int total = 0;
  while (count > 0) {
    int produced = 0;
    int used = 0;
    for (int ch = 0; ch < s.out_channels; ++ch) {
      int16_t* dest = sample_buffer[ch] + samples_buffered;
      if (s.rate_ratio != 1.0f) {
        produced = resample_channel(dest, frame, in[ch], count, &used, ch);
      } else {
        produced = used = std::min(count, frame);
        std::memcpy(dest, in[ch], sizeof(int16_t) * static_cast<size_t>(used));
      }
      in[ch] += used;
    }
    count -= used;
    samples_buffered += produced;
    samples_pending += produced;

    if (samples_buffered >= frame + kLookaheadSamples) {
      const int bytes = encode_frame(sample_buffer[0], sample_buffer[1], out);
      ++frames_encoded;
      out += bytes;
      total += bytes;
      samples_pending -= frame;
      samples_buffered -= frame;
      for (int ch = 0; ch < s.out_channels; ++ch) {
        std::memmove(sample_buffer[ch], sample_buffer[ch] + frame, sizeof(int16_t) * static_cast<size_t>(samples_buffered));
      }
    }
  }
  return total;
}

int flush_encoder(uint8_t* out) {
  encoder_settings& s = settings;
  const int frame = s.frame_size;
  static const int16_t silence[kMaxFrameSamples] = {};
  int total = 0;
  int n = samples_pending + resampler_held_back();
  while (n > 0) {
    // With resampling a silent input frame need not complete exactly one output frame, so
    // the pending count goes down by the frames really encoded.
    const int before = frames_encoded;
    const int bytes = encode_samples(silence, silence, frame, out, kOutputBufferBytes);
    out += bytes;
    total += bytes;
    n -= frame * (frames_encoded - before);
    samples_pending = n;
  }
  s.frame_num -= 1;

  if (!s.run_analyzer && !s.silent) {
    status_print_line(&the_frame_header, s.frame_num, s.total_frames);
    if (histogram_enabled) {
      histogram_accumulate();
      histogram_draw();
      histogram_print_average(&the_frame_header);
    }
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

  flush_frame_formatter();
  total += bs_copy_out(out, &output_bit_buffer);
  bs_rewind(&output_bit_buffer);
  bs_free(&output_bit_buffer);
  return total;
}

int encode_single_frame(const pcm_frame_buffer pcm, uint8_t* out) {
  const int saved = samples_pending;
  const int bytes = encode_samples(pcm[0], pcm[1], settings.frame_size, out, kOutputBufferBytes);
  samples_pending = saved;
  return bytes;
}
