// The decoder's outer face: the state of one decoded stream, its initialisation, and the
// call that queues byte chunks and decodes at most one Layer III frame into 16-bit PCM.
// dec_decode assembles each frame from the queue into one of two frame buffers and
// dec_step_back puts the bit reservoir in front of its main data (ISO/IEC 11172-3 2.4.3.1).
// Everything of a stream lives in its dec_state, so that decoders can run side by side.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "decoder/dec_header.h"
#include "decoder/dec_messages.h"
#include "decoder/dec_side_info.h"
#include "decoder/dec_tables.h"
#include "layer3/layer3_constants.h"

struct frame_analysis;

// Results of dec_decode.
constexpr int DEC_OK = 0;
constexpr int DEC_NEED_MORE = 1;
constexpr int DEC_ERROR = -1;

constexpr int kDecFrameBufferBytes = 2304;
constexpr int kDecBackArea = 512;            // room for the longest main_data_begin (511)
constexpr int kDecMinOutBytes = 4608;        // one MPEG-1 two-channel frame of 16-bit PCM
constexpr int kDecSynthRing = 272;           // 17 x 16 matrixed values per phase

// One queued chunk: the decoder's own copy and the bytes of it already consumed.
struct dec_buffer_node {
  std::unique_ptr<uint8_t[]> data;
  int size;
  int pos;
};

// Where a stream stands: running, ended cleanly (lost sync, a header the decoder does not
// decode), or ended by corrupt data that the program treats as fatal.
enum dec_stream_status : int { DEC_STREAM_RUNNING = 0, DEC_STREAM_ENDED = 1, DEC_STREAM_FATAL = 2 };

struct dec_state {
  std::deque<dec_buffer_node> queue;  // oldest chunk first
  int buffered_bytes;
  int frame_size;          // body of the frame being assembled; 0 = no header read yet
  int prev_frame_size;     // body of the previous frame; -1 = none yet
  dec_frame_info frame;
  uint8_t frame_buffers[2][kDecFrameBufferBytes];
  double overlap[2][2][576];   // [alternation][channel][line]
  int overlap_index[2];
  uint32_t header_word;
  int frame_buffer_index;  // buffer that receives the next frame body
  double synth_ring[2][2][kDecSynthRing];  // [channel][phase][position]
  int synth_offset;
  int stream_status;       // dec_stream_status
  // Main-data bytes in front of the next frame that belong to the stream: the run the
  // previous frame buffer holds, or 0 after bytes were lost. A main_data_begin reaching
  // further back than this finds no reservoir.
  int reservoir_bytes;
  // A frame has been decoded, or given as silence. Before that a frame whose reservoir is
  // missing gives no samples (the stream's start, cut from a longer one); from then on it is delivered as
  // silence of its length, as is every frame or granule that cannot be decoded, so that
  // damage never shortens the stream.
  bool decoded_any;
  // Samples per channel of silence the last dec_decode call put in place of data it could
  // not decode (invalid side information, a Huffman overrun, a reservoir lost to damage).
  int concealed_samples;
  dec_bit_reader bits;     // position in the frame buffer being decoded
  // The frame being decoded: side information, each channel's scalefactors (granule 1 may
  // reuse granule 0's through scfsi), and one granule's lines and filter-bank output.
  dec_side_info side_info;
  int scalefactors[2][kDecScalefactors];
  double spectrum[2][kGranuleLines];
  double hybrid_out[2][kSubbandLines][kSubbands];
  dec_messages messages;   // what the last dec_decode call reported, in order
  // The analyzer's record for the frame, or null: the decoder's fields of it are filled
  // while decoding. Set by the caller; dec_init leaves it.
  frame_analysis* observer;
};

// Fresh state: empty queue (chunks of an earlier stream released), silent history, no
// messages. Always 1.
int dec_init(dec_state* state);
// Queues `input` (when not null) and decodes at most one frame into `out`.
// DEC_OK: a frame was decoded, *out_bytes holds its PCM bytes (0 when it gave no samples);
// DEC_NEED_MORE: nothing decoded yet; DEC_ERROR: the call failed or the stream has ended.
// What it met on the way is in state->messages until the next call.
[[nodiscard]] int dec_decode(dec_state* state, const uint8_t* input, int input_size, int16_t* out, int out_capacity,
                             int* out_bytes);
// True once the stream met data the program must stop on ("Stream error"); the message has
// been reported.
bool dec_stream_fatal(const dec_state* state);
void dec_read_header_bytes(dec_state* state);
// Puts the last `main_data_begin` bytes of the previous frame in front of the read position;
// -1 when they are not there (the frame then gives no samples).
[[nodiscard]] int dec_step_back(dec_state* state, int main_data_begin);
// The caller skipped bytes in front of the next frame: a reservoir reaching into them is
// lost, quietly, since the caller has reported the skip.
void dec_mark_gap(dec_state* state);
// Between frames: one frame of silence, of the channels and length of the frame header_word
// describes, through the filter bank and the synthesis into `out`, in place of a frame the
// caller could not read (state->concealed_samples counts it); the reservoir is lost with it.
// DEC_OK with *out_bytes set, or DEC_ERROR (the stream has ended, a frame is half queued,
// the header is not one of a Layer III frame, or `out` is too small).
[[nodiscard]] int dec_conceal_frame(dec_state* state, uint32_t header_word, int16_t* out, int out_capacity,
                                    int* out_bytes);
// Between frames: a whole frame (`length` bytes, header first) whose header or side
// information cannot be trusted, given as silence of its length (state->concealed_samples
// counts it), while its main-data bytes join the reservoir of the frames after it: the
// header names the channels and protection that place them. DEC_OK with *out_bytes set, or
// DEC_ERROR (the stream has ended, a frame is half queued, the header is not a Layer III
// frame's, the length is not the header's, or `out` is too small).
[[nodiscard]] int dec_pass_frame(dec_state* state, const uint8_t* frame, int length, int16_t* out, int out_capacity,
                                 int* out_bytes);
void dec_free_buffers(dec_state* state);
