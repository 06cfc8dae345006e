// The encoder's input: new samples are resampled when the rates differ, appended to a
// two-channel look-ahead buffer, and handed to the frame driver one frame at a time; the
// flush pushes silent frames through at the end of the run.
#pragma once

#include <cstdint>

constexpr int kMaxFrameSamples = 1152;
constexpr int kLookaheadSamples = 752;

// Two channels of up to one frame of 16-bit samples, channel after channel; the second
// channel is all zero for mono encodings.
using pcm_frame_buffer = int16_t[2][kMaxFrameSamples];

// Appends `count` samples per channel (`right` read only for two encoded channels) and
// encodes every frame that becomes complete; returns the bytes written to `out`, which
// must have room for every frame the call can finish (16384 bytes serve).
int encode_samples(const int16_t* left, const int16_t* right, int count, uint8_t* out, int out_size);

// Encodes the buffered samples with silent frames and returns the last bytes of the stream.
int flush_encoder(uint8_t* out);

// Encodes one frame of the analyzer's input without counting it as pending.
int encode_single_frame(const pcm_frame_buffer pcm, uint8_t* out);

// Resamples one channel by encoder_settings::rate_ratio; returns the samples produced
// (at most `wanted`) and stores the input samples consumed through `used`.
int resample_channel(int16_t* out, int wanted, const int16_t* in, int available, int* used, int channel);
