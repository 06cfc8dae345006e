// The encoder's input: new samples are resampled when the rates differ, appended to a
// two-channel look-ahead buffer, and handed to the frame driver one frame at a time, never
// more frames in one call than the caller's output buffer holds; the flush pushes silent
// frames through at the end of the run.
#pragma once

#include <algorithm>
#include <cstdint>

#include "layer3/frame_records.h"

constexpr int kLookaheadSamples = 752;


// The most bytes one frame can add to the output. A frame's main data may begin up to
// main_data_begin bytes before its own header (the bit reservoir), and the bit buffer holds
// back the header and side information of every frame that main data has not reached yet;
// they all come out with the frame whose main data reaches them. So one frame adds at most
// its own length, the reach of main_data_begin, and the header, CRC and side information of
// the frames wholly inside that reach, each of which holds at least one byte of main data.
// The first frame also brings the reserved Xing frame along, but no reservoir lies before it.
constexpr int frame_output_bound(int largest_frame_bytes, int main_data_reach_bytes, int smallest_frame_bytes,
                                 int largest_side_bytes) {
  return largest_frame_bytes + main_data_reach_bytes +
         main_data_reach_bytes / (smallest_frame_bytes - largest_side_bytes) * largest_side_bytes;
}
// MPEG-1: 320 kbps at 32 kHz with padding is 1441 bytes, main_data_begin reaches 511 bytes,
// 32 kbps at 48 kHz is 96 bytes, two-channel side information with header and CRC 38 bytes.
constexpr int kMaxFrameOutputBytesMpeg1 = frame_output_bound(144 * 320 / 32 + 1, 511, 144 * 32 / 48, 4 + 2 + 32);
// MPEG-2: 160 kbps at 16 kHz with padding is 721 bytes, main_data_begin reaches 255 bytes,
// 8 kbps at 24 kHz is 24 bytes and holds a single byte of main data beside 23 of side
// information: a full reservoir spans 255 frames. This is the larger bound (6841 bytes).
constexpr int kMaxFrameOutputBytesMpeg2 = frame_output_bound(72 * 160 / 16 + 1, 255, 72 * 8 / 24, 4 + 2 + 17);
constexpr int kMaxFrameOutputBytes = std::max(kMaxFrameOutputBytesMpeg1, kMaxFrameOutputBytesMpeg2);
static_assert(kMaxFrameOutputBytes == 6841, "the bound named above");

// What one call did: the bytes it wrote to `out` and the input samples per channel it took.
struct encode_result {
  int bytes_written;
  int samples_consumed;
};

// Appends `count` samples per channel (`right` read only for two encoded channels) and
// encodes the frames that become complete, as long as `out` has room for one more frame
// (kMaxFrameOutputBytes). Takes fewer than `count` samples only when the room ran out: the
// caller writes the bytes out and calls again with the rest. `out_size` must be at least
// kMaxFrameOutputBytes. How the input is split over calls never changes the frames.
[[nodiscard]] encode_result encode_samples(const int16_t* left, const int16_t* right, int count, uint8_t* out,
                                           int out_size);

struct flush_result {
  int bytes_written;
  bool done;  // the stream is complete; until then the caller writes the bytes and calls again
};

// Encodes the buffered samples with silent frames and returns the last bytes of the stream,
// as many as `out_size` (at least kMaxFrameOutputBytes) allows per call.
[[nodiscard]] flush_result flush_encoder(uint8_t* out, int out_size);

// Encodes the analyzer's input up to the end of one frame without counting it as pending:
// stops after the first frame finished, so an up-sampled input leaves samples for the next
// call. `out_size` as for encode_samples.
[[nodiscard]] encode_result encode_single_frame(const int16_t* left, const int16_t* right, int count, uint8_t* out,
                                                int out_size);

// Resamples one channel by encoder_settings::rate_ratio; returns the samples produced
// (at most `wanted`) and stores the input samples consumed through `used`.
int resample_channel(int16_t* out, int wanted, const int16_t* in, int available, int* used, int channel);
