// The encoder's calls on the caller's encoder_state: encoder_init after the derivation,
// encode_samples for every read of the input, flush_encoder at the end, encode_single_frame
// for the analyzer. They never print: each returns its bytes, what the frame driver reports,
// the first fault, and when the progress line is due, so that the caller shows it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "encoder/frame_driver.h"
#include "layer3/codec_status.h"

struct encoder_state;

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

// Sets every layer up for the run whose settings and header derive_encoder_settings filled:
// counters, band starts, model, loops, formatter and queue, bit buffer (with the reserved
// Xing frame), sample buffer, filterbank and frame driver. For a freshly created state.
// Returns the first fault (the model's refusal of the rate, a failed allocation, a Xing frame
// that cannot be laid out).
[[nodiscard]] codec_status encoder_init(encoder_state* encoder);

// What one call did. The caller writes the bytes, prints the report and, when progress_due
// is set, draws the progress line (and the histogram) from the state as it stands, then
// calls again with the samples not consumed, even when none are left.
struct encode_result {
  int bytes_written = 0;
  int samples_consumed = 0;
  // The next frame, encoder->frame_num, is due for the progress line (every 50th frame,
  // 200th for MPEG-2, unless silent or analyzing): the call stopped right before it.
  bool progress_due = false;
  frame_report report;  // of the last frame encoded; the call stops after a frame with one
  codec_status status;  // the first fault: nothing more can be encoded
};

// Appends `count` samples per channel (`right` read only for two encoded channels) and
// encodes the frames that become complete, as long as `out` has room for one more frame
// (kMaxFrameOutputBytes). Takes fewer than `count` samples when the room ran out, the
// progress line is due or a frame has a report: the caller then calls again with the rest.
// `out_size` must be at least kMaxFrameOutputBytes. How the input is split over calls never
// changes the frames.
[[nodiscard]] encode_result encode_samples(encoder_state* encoder, const int16_t* left, const int16_t* right,
                                           int count, uint8_t* out, int out_size);

struct flush_result {
  int bytes_written = 0;
  bool done = false;  // the stream is complete; until then the caller writes the bytes and calls again
  bool progress_due = false;   // as for encode_samples
  // The silent frames are encoded and the frame counter stepped back: the last progress
  // line, the histogram and the average bitrate are due (unless silent or analyzing).
  bool final_progress_due = false;
  frame_report report;
  codec_status status;
};

// Encodes the buffered samples with silent frames and returns the last bytes of the stream,
// as many as `out_size` (at least kMaxFrameOutputBytes) allows per call; frees the bit
// buffer when done.
[[nodiscard]] flush_result flush_encoder(encoder_state* encoder, uint8_t* out, int out_size);

// Encodes the analyzer's input up to the end of one frame without counting it as pending:
// stops after the first frame finished, so an up-sampled input leaves samples for the next
// call. `out_size` as for encode_samples.
[[nodiscard]] encode_result encode_single_frame(encoder_state* encoder, const int16_t* left, const int16_t* right,
                                                int count, uint8_t* out, int out_size);
