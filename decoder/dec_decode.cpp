#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "decoder/dec_header.h"
#include "decoder/dec_interface.h"
#include "decoder/dec_layer3.h"
#include "decoder/dec_side_info.h"
#include "decoder/dec_sync.h"
#include "decoder/dec_synth.h"
#include "layer3/frame_analysis_record.h"
#include "layer3/layer3_constants.h"
#include "decoder/dec_tables.h"

namespace {

void end_stream(dec_state* st, int status) { st->stream_status = status; }

// Queues a copy of the chunk; false (nothing queued) when memory runs out.
bool queue_chunk(dec_state* st, const uint8_t* input, int size) {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
  if (!copy) return false;
  std::memcpy(copy.get(), input, static_cast<size_t>(size));
  try {
    st->queue.push_back(dec_buffer_node{std::move(copy), size, 0});
  } catch (const std::bad_alloc&) {
    dec_report(&st->messages, DEC_MSG_OUT_OF_MEMORY);
    return false;
  }
  st->buffered_bytes += size;
  return true;
}

// Copies `count` queued bytes to `dest`, releasing every chunk it uses up.
void take_bytes(dec_state* st, uint8_t* dest, int count) {
  while (count > 0) {
    assert(!st->queue.empty());
    dec_buffer_node& head = st->queue.front();
    const int n = std::min(count, head.size - head.pos);
    std::memcpy(dest, head.data.get() + head.pos, static_cast<size_t>(n));
    head.pos += n;
    dest += n;
    count -= n;
    st->buffered_bytes -= n;
    if (head.pos >= head.size) st->queue.pop_front();
  }
}

// Reads and checks the next header; false when the stream ends here.
bool start_frame(dec_state* st) {
  dec_read_header_bytes(st);
  if (st->stream_status != DEC_STREAM_RUNNING) return false;
  // A header without sync (a trailing tag, garbage after the last frame) ends the stream:
  // the decoder never searches for the next frame.
  if ((st->header_word & kDecSyncMask) != kDecSyncMask) {
    end_stream(st, DEC_STREAM_ENDED);
    return false;
  }
  const int parsed = dec_parse_header(&st->frame, st->header_word, &st->messages);
  if (parsed == kDecHeaderFatal) {
    end_stream(st, DEC_STREAM_FATAL);
    return false;
  }
  if (parsed == kDecHeaderRefused || st->frame.layer != 3) {
    end_stream(st, DEC_STREAM_ENDED);
    return false;
  }
  if (st->frame.bitrate_index == 15) {
    dec_report(&st->messages, DEC_MSG_BITRATE15);
    end_stream(st, DEC_STREAM_ENDED);
    return false;
  }
  st->frame_size = st->frame.frame_size;
  assert(st->frame_size > 0 && kDecBackArea + st->frame_size <= kDecFrameBufferBytes);
  return true;
}

// Main data of the frame being decoded: its body behind the side information (and CRC),
// where the bit position stands when the driver steps back.
int own_main_data_bytes(const dec_state* st) { return std::max(0, kDecBackArea + st->frame_size - st->bits.ptr); }

}  // namespace

int dec_init(dec_state* state) {
  dec_free_buffers(state);
  state->buffered_bytes = 0;
  state->frame_size = 0;
  state->prev_frame_size = -1;
  std::memset(&state->frame, 0, sizeof state->frame);
  std::memset(state->frame_buffers, 0, sizeof state->frame_buffers);
  std::memset(state->overlap, 0, sizeof state->overlap);
  state->overlap_index[0] = state->overlap_index[1] = 0;
  state->header_word = 0;
  state->frame_buffer_index = 0;
  std::memset(state->synth_ring, 0, sizeof state->synth_ring);
  state->synth_offset = 1;
  state->stream_status = DEC_STREAM_RUNNING;
  state->reservoir_bytes = 0;
  state->decoded_any = false;
  state->concealed_samples = 0;
  state->bits = dec_bit_reader{};
  state->side_info = dec_side_info{};
  std::memset(state->scalefactors, 0, sizeof state->scalefactors);
  std::memset(state->spectrum, 0, sizeof state->spectrum);
  std::memset(state->hybrid_out, 0, sizeof state->hybrid_out);
  state->messages.count = 0;
  return 1;
}

int dec_decode(dec_state* state, const uint8_t* input, int input_size, int16_t* out, int out_capacity, int* out_bytes) {
  state->messages.count = 0;
  state->concealed_samples = 0;
  if (out_capacity < kDecMinOutBytes) {
    dec_report(&state->messages, DEC_MSG_OUT_SPACE);
    return DEC_ERROR;
  }
  if (state->stream_status != DEC_STREAM_RUNNING) return DEC_ERROR;
  if (input != nullptr && input_size > 0) {
    if (input_size > INT32_MAX - state->buffered_bytes || !queue_chunk(state, input, input_size)) return DEC_ERROR;
  }

  if (state->frame_size == 0) {
    if (state->buffered_bytes < kDecHeaderBytes) return DEC_NEED_MORE;
    if (!start_frame(state)) return DEC_ERROR;
  }
  if (state->frame_size > state->buffered_bytes) return DEC_NEED_MORE;

  uint8_t* buffer = state->frame_buffers[state->frame_buffer_index];
  state->frame_buffer_index ^= 1;
  take_bytes(state, buffer + kDecBackArea, state->frame_size);
  dec_set_bit_buffer(&state->bits, buffer, kDecBackArea, kDecBackArea + state->frame_size);

  *out_bytes = 0;
  if (state->frame.crc_present) dec_skip_bits(&state->bits, kDecCrcBits);  // not verified
  (void)dec_layer3_frame(state, out, out_bytes);

  state->prev_frame_size = state->frame_size;
  state->frame_size = 0;
  if (state->stream_status != DEC_STREAM_RUNNING) return DEC_ERROR;
  return DEC_OK;
}

bool dec_stream_fatal(const dec_state* state) { return state->stream_status == DEC_STREAM_FATAL; }

void dec_read_header_bytes(dec_state* st) {
  for (int i = 0; i < kDecHeaderBytes; ++i) {
    while (!st->queue.empty() && st->queue.front().pos >= st->queue.front().size) st->queue.pop_front();
    if (st->queue.empty()) {
      // dec_decode asks only with 4 bytes buffered; an empty queue means the books are wrong.
      dec_report(&st->messages, DEC_MSG_QUEUE_EMPTY);
      end_stream(st, DEC_STREAM_FATAL);
      return;
    }
    dec_buffer_node& head = st->queue.front();
    st->header_word = st->header_word << 8 | head.data[head.pos];
    ++head.pos;
    --st->buffered_bytes;
  }
}

int dec_step_back(dec_state* st, int main_data_begin) {
  const int n = main_data_begin;
  assert(n >= 0 && n < kDecBackArea && st->bits.ptr >= kDecBackArea);
  // The bit reader's buffer is the current frame buffer, the one not named by the index.
  uint8_t* current = st->frame_buffers[st->frame_buffer_index ^ 1];
  const uint8_t* previous = st->frame_buffers[st->frame_buffer_index];
  const int own = own_main_data_bytes(st);
  if (n > st->reservoir_bytes) {
    if (st->prev_frame_size < 0) dec_report(&st->messages, DEC_MSG_STEP_BACK, n);
    // The frame is lost, but the bytes that are there go in front of its main data, so
    // that the run grows and a later frame finds its reservoir again.
    const int kept = std::min(st->reservoir_bytes, kDecBackArea - 1);
    if (kept > 0) {
      std::memmove(current + st->bits.ptr - kept, previous + kDecBackArea + st->prev_frame_size - kept,
                   static_cast<size_t>(kept));
    }
    st->reservoir_bytes = kept + own;
    return -1;
  }
  st->reservoir_bytes = n + own;
  st->bits.ptr -= n;
  st->bits.index = 0;
  if (n > 0) {
    const int source = kDecBackArea + st->prev_frame_size - n;
    assert(source >= 0);
    std::memmove(current + st->bits.ptr, previous + source, static_cast<size_t>(n));
  }
  return 0;
}

void dec_mark_gap(dec_state* state) { state->reservoir_bytes = 0; }

int dec_conceal_frame(dec_state* state, uint32_t header_word, int16_t* out, int out_capacity, int* out_bytes) {
  state->messages.count = 0;
  state->concealed_samples = 0;
  if (out_capacity < kDecMinOutBytes) {
    dec_report(&state->messages, DEC_MSG_OUT_SPACE);
    return DEC_ERROR;
  }
  if (state->stream_status != DEC_STREAM_RUNNING || state->frame_size != 0 || !dec_header_supported(header_word)) {
    return DEC_ERROR;
  }
  dec_messages unused{};
  (void)dec_parse_header(&state->frame, header_word, &unused);
  *out_bytes = 0;
  (void)dec_layer3_silence(state, out, out_bytes);
  dec_mark_gap(state);
  // The stream has given samples: a frame whose reservoir is missing is silence from now on,
  // and this frame, whose main data are lost, counts as the previous one.
  state->decoded_any = true;
  if (state->prev_frame_size < 0) state->prev_frame_size = 0;
  return DEC_OK;
}

int dec_pass_frame(dec_state* state, const uint8_t* frame, int length, int16_t* out, int out_capacity,
                   int* out_bytes) {
  state->messages.count = 0;
  state->concealed_samples = 0;
  if (out_capacity < kDecMinOutBytes) {
    dec_report(&state->messages, DEC_MSG_OUT_SPACE);
    return DEC_ERROR;
  }
  if (state->stream_status != DEC_STREAM_RUNNING || state->frame_size != 0 || state->buffered_bytes != 0 ||
      length < kDecHeaderBytes || !dec_header_supported(dec_header_word(frame))) {
    return DEC_ERROR;
  }
  dec_messages unused{};
  (void)dec_parse_header(&state->frame, dec_header_word(frame), &unused);
  const int body = state->frame.frame_size;
  const int side_info = (state->frame.crc_present ? kDecCrcBits / 8 : 0) +
                        dec_side_info_bytes(state->frame.lsf, state->frame.channels);
  if (body != length - kDecHeaderBytes || body < side_info || kDecBackArea + body > kDecFrameBufferBytes) {
    return DEC_ERROR;
  }
  uint8_t* buffer = state->frame_buffers[state->frame_buffer_index];
  state->frame_buffer_index ^= 1;
  std::memcpy(buffer + kDecBackArea, frame + kDecHeaderBytes, static_cast<size_t>(body));
  state->frame_size = body;
  dec_set_bit_buffer(&state->bits, buffer, kDecBackArea, kDecBackArea + body);
  dec_skip_bits(&state->bits, 8 * side_info);
  // The run of main data in front stays in front, and the frame's own joins it.
  (void)dec_step_back(state, std::min(state->reservoir_bytes, kDecBackArea - 1));
  *out_bytes = 0;
  (void)dec_layer3_silence(state, out, out_bytes);
  if (frame_analysis* fa = state->observer) {
    // Its side information is not to be trusted, but it is there: where its main data begin.
    dec_bit_reader mdb{};
    dec_set_bit_buffer(&mdb, buffer, kDecBackArea + (state->frame.crc_present ? kDecCrcBits / 8 : 0),
                       kDecBackArea + body);
    fa->main_data_begin = dec_get_bits(&mdb, state->frame.lsf ? kMainDataBeginBitsMpeg2 : kMainDataBeginBitsMpeg1);
  }
  state->decoded_any = true;
  state->prev_frame_size = body;
  state->frame_size = 0;
  return DEC_OK;
}

void dec_free_buffers(dec_state* state) {
  state->queue.clear();
  state->buffered_bytes = 0;
}
