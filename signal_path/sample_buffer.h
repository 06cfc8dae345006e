// The encoder's input buffer: new samples, resampled by resample_channel when the input and
// output rates differ, are appended to a two-channel look-ahead buffer from which the frame
// driver takes one frame at a time. Entries sample_buffer_init, sample_buffer_start, sample_buffer_append,
// sample_buffer_frame_ready, sample_buffer_take_frame, resampler_held_back and
// resample_channel, on a sample_buffer_state the caller owns (inside the encoder's state).
#pragma once

#include <cstdint>

#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/layer3_constants.h"

// The frame driver reads this many samples beyond each frame (the model's look-ahead).
constexpr int kLookaheadSamples = 752;
// A pass adds at most one frame to a buffer that holds less than a frame plus the
// look-ahead, so it never holds more than two frames plus the look-ahead.
constexpr int kSampleBufferSamples = 2 * kMaxFrameSamples + kLookaheadSamples;  // 3056
// Samples past the input that must be framed so that a decoder plays the whole input: its
// output runs 1329 samples behind the buffer's input (the 752 silent samples the buffer
// starts with, one granule of MDCT overlap, one sample of filterbank delay). The look-ahead
// of 1088 (576 + 512) that the model needs left the last 241 samples unencoded whenever the
// input ended in the wrong place of a frame.
constexpr int kInitialPendingSamples = kLookaheadSamples + kGranuleLines + 1;
constexpr int kResampleHistory = 5;

// One channel's resampler: where the next chunk starts on the output grid, and the input
// samples before it that the interpolation still reads.
struct resampler_state {
  double resample_time = 0;  // read position offset, in input samples
  int16_t resample_history[kResampleHistory] = {};
};

struct sample_buffer_state {
  int16_t samples[kMaxChannels][kSampleBufferSamples];
  int samples_buffered = 0;
  // Samples not yet covered by a frame, counting the ones a decoder holds back; what the
  // flush must still frame.
  int samples_pending = 0;
  bool started = false;  // the silent lead-in is in place (sample_buffer_start)
  resampler_state resampler[kMaxChannels];
  codec_status fault;
};

// Clears the buffer and the resamplers for a new stream; the lead-in is laid by the first
// sample_buffer_start.
void sample_buffer_init(sample_buffer_state* buffer);

// Lays the silent look-ahead in front of the first frame: the buffer holds 752 zero samples
// per channel and kInitialPendingSamples are pending.
void sample_buffer_start(sample_buffer_state* buffer);

// Appends up to `frame_size` samples per channel of output rate (settings->out_channels
// channels, resampled by settings->rate_ratio) from `count` input samples; returns the input
// samples per channel it took. Takes nothing once the buffer has a fault (a resampling ratio
// that is not a positive number).
int sample_buffer_append(sample_buffer_state* buffer, const encoder_settings* settings, const int16_t* const in[2],
                         int count, int frame_size);

// True when a frame plus the look-ahead is buffered.
bool sample_buffer_frame_ready(const sample_buffer_state* buffer, int frame_size);

// Drops the first frame of every encoded channel, keeping what follows it.
void sample_buffer_take_frame(sample_buffer_state* buffer, int frame_size, int channels);

// Output samples that the resampler still owes for input it has already consumed: their
// positions lie before the start of the next chunk. Zero without resampling.
int resampler_held_back(const sample_buffer_state* buffer, float rate_ratio);

// Resamples one channel by `rate_ratio` (input rate / output rate); returns the samples
// produced (at most `wanted`) and stores the input samples consumed through `used`. A ratio
// that is not a positive number records an internal error in *fault and produces nothing.
int resample_channel(resampler_state* st, float rate_ratio, int16_t* out, int wanted, const int16_t* in,
                     int available, int* used, codec_status* fault);
