#include "signal_path/sample_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "encoder/encoder_state.h"
#include "encoder/frame_driver.h"
#include "front_end/messages.h"
#include "front_end/progress_display.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/internal_check.h"

namespace {

constexpr int kBufferSamples = 2 * kMaxFrameSamples + kLookaheadSamples;  // 3056
static_assert(kMaxFrameOutputBytes < kBitBufferBytes, "what one frame adds fits the bit buffer between copy-outs");
// Samples past the input that the flush must frame so that a decoder plays the whole input:
// its output runs 1329 samples behind the buffer's input (the 752 silent samples the buffer
// starts with, one granule of MDCT overlap, one sample of filterbank delay). The look-ahead
// of 1088 (576 + 512) that the model needs left the last 241 samples unencoded whenever the
// input ended in the wrong place of a frame.
constexpr int kInitialPending = kLookaheadSamples + 576 + 1;
constexpr int kHistory = 5;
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
  VELK_CHECK_OR_EXIT(ratio > 0 && std::isfinite(ratio), "resampling ratio out of range");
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

namespace {

// No limit on the frames of one call but the room in the caller's buffer.
constexpr int kAnyNumberOfFrames = 1 << 30;
// A silent chunk of the flush makes as many frames as a read of the input: one or two at
// the usual ratios, at most seven from 8 kHz up to 48 kHz, but hundreds when the input rate
// is tiny. The flush goes on to the end of a chunk, as it always did, unless the chunk has
// already made this many frames more than the buffered samples needed, which takes a ratio
// below 1/6; the stream then ends with at most this much silence beyond the input.
constexpr int kFlushSpareFrames = 6;

// The flush in progress: the samples still owed a frame and the silent input samples of the
// current chunk not yet taken. Kept between calls of flush_encoder.
bool flush_started = false;
int flush_owed = 0;
int flush_chunk_left = 0;

// Appends and encodes one pass at a time: a pass takes up to one frame of (resampled)
// input and then encodes at most one frame. A pass starts only while the room left in `out`
// holds a frame and fewer than `max_frames` frames were made, so the calls stop between
// passes and the passes are the same however the input is split.
encode_result encode_passes(const int16_t* left, const int16_t* right, int count, uint8_t* out, int out_size,
                            int max_frames) {
  encoder_settings& s = settings;
  const int frame = kGranuleLines * s.granules;
  if (s.frame_num == 0 && !buffer_started) {
    std::memset(sample_buffer, 0, sizeof sample_buffer);
    samples_buffered = kLookaheadSamples;
    samples_pending = kInitialPending;
    buffer_started = true;
  }
  if (s.frame_num == 1) buffer_started = false;
  // A smaller buffer could never take a frame: the caller would call again for ever.
  VELK_CHECK_OR_EXIT(count <= 0 || out_size >= kMaxFrameOutputBytes, "output buffer smaller than one frame's bytes");

  const int16_t* in[kMaxChannels] = {left, right};
  encode_result result{0, 0};
  int frames = 0;
  while (count > 0 && out_size - result.bytes_written >= kMaxFrameOutputBytes && frames < max_frames) {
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
    result.samples_consumed += used;
    samples_buffered += produced;
    samples_pending += produced;

    if (samples_buffered >= frame + kLookaheadSamples) {
      const int bytes = encode_frame(sample_buffer[0], sample_buffer[1], out + result.bytes_written);
      ++frames_encoded;
      ++frames;
      result.bytes_written += bytes;
      samples_pending -= frame;
      samples_buffered -= frame;
      for (int ch = 0; ch < s.out_channels; ++ch) {
        std::memmove(sample_buffer[ch], sample_buffer[ch] + frame, sizeof(int16_t) * static_cast<size_t>(samples_buffered));
      }
    }
  }
  return result;
}

}  // namespace

encode_result encode_samples(const int16_t* left, const int16_t* right, int count, uint8_t* out, int out_size) {
  return encode_passes(left, right, count, out, out_size, kAnyNumberOfFrames);
}

flush_result flush_encoder(uint8_t* out, int out_size) {
  encoder_settings& s = settings;
  const int frame = s.frame_size;
  static const int16_t silence[kMaxFrameSamples] = {};
  flush_result result{0, false};
  if (!flush_started) {
    flush_started = true;
    flush_owed = samples_pending + resampler_held_back();
    flush_chunk_left = 0;
  }

  // Silent chunks of one frame of input until every owed sample is framed. With resampling a
  // silent chunk need not complete exactly one output frame, so the owed count goes down by
  // the frames really encoded; taking them one at a time lets the count stop a long chunk.
  while (flush_owed > -kFlushSpareFrames * frame) {
    if (flush_chunk_left == 0) {
      if (flush_owed <= 0) break;
      flush_chunk_left = frame;
    }
    if (out_size - result.bytes_written < kMaxFrameOutputBytes) return result;
    const int before = frames_encoded;
    const encode_result r =
        encode_passes(silence, silence, flush_chunk_left, out + result.bytes_written, out_size - result.bytes_written, 1);
    result.bytes_written += r.bytes_written;
    flush_chunk_left -= r.samples_consumed;
    flush_owed -= frame * (frames_encoded - before);
  }
  if (out_size - result.bytes_written < kMaxFrameOutputBytes) return result;

  s.frame_num -= 1;
  if (!s.run_analyzer && !s.silent) progress_show_encoder_end(&the_frame_header, s.frame_num, s.total_frames);

  bit_buffer* bits = &the_encoder.output_bits;
  const codec_status flushed = flush_frame_formatter(&the_encoder.formatter, &the_encoder.side_info_queue, bits);
  if (!flushed.ok()) exit_on_codec_fault(flushed);
  VELK_CHECK_OR_EXIT(bs_complete_bytes(bits) <= kMaxFrameOutputBytes, "the end of the stream exceeds its output bound");
  result.bytes_written += bs_copy_out(out + result.bytes_written, bits);
  bs_rewind(bits);
  bs_free(bits);
  flush_started = false;
  result.done = true;
  return result;
}

encode_result encode_single_frame(const int16_t* left, const int16_t* right, int count, uint8_t* out, int out_size) {
  const int saved = samples_pending;
  const encode_result result = encode_passes(left, right, count, out, out_size, 1);
  samples_pending = saved;
  return result;
}
