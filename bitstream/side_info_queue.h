// Side-information queue of the bit reservoir: each frame's header and side information
// wait in a side_info_link until the main data of the frames before it has filled their
// space; main data flows on behind them. Entry points bs_reset_formatter, bs_format_frame
// and bs_flush_formatter on the caller's side_info_queue_state; reads the frame_parts the
// formatter fills, writes format_results and every bit into the bit buffer it is handed
// (ISO/IEC 11172-3 2.4.3.4 main_data_begin).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "layer3/codec_status.h"
#include "layer3/frame_records.h"

// The most bits one field of a part holds.
constexpr int kMaxFieldBits = 32;

// One field to be written: the `length` low bits of `value`, most significant first.
struct bit_field {
  uint32_t value;
  uint16_t length;
};

// An ordered list of fields that owns its storage (the part and its holder in one).
struct bit_part {
  std::vector<bit_field> fields;
};

// Appends a copy of the field; grows with 8 spare entries only when the part is full, so
// that after the first frames formatting allocates nothing.
void part_holder_append(bit_part* part, const bit_field& field);
// Appends (value, length); a length of 0 appends nothing.
void part_holder_add(bit_part* part, uint32_t value, uint16_t length);
// Replaces the holder's fields by those of `source`, in order.
void part_holder_load(bit_part* holder, const bit_part& source);
// Sum of the field lengths.
[[nodiscard]] int part_bits(const bit_part& part);

// One frame as parts, filled by the formatter; the pointers refer to the formatter's parts.
struct frame_parts {
  int frame_bits;  // the whole frame, header included
  int granules;
  int channels;
  bit_part* header;  // 32 header bits and, with protection, the 16 CRC bits
  bit_part* frame_side_info;  // main_data_begin and private bits
  bit_part* channel_side_info[kMaxChannels];  // scfsi (empty in MPEG-2)
  bit_part* granule_side_info[kMaxGranules][kMaxChannels];
  bit_part* scalefactors[kMaxGranules][kMaxChannels];  // main data
  bit_part* huffman[kMaxGranules][kMaxChannels];       // main data
  bit_part* extra_spectrum[kMaxGranules][kMaxChannels];  // main data, always empty
  bit_part* extra_frame_data;  // ancillary (stuffing) bits after the last granule
};

struct format_results {
  int side_info_bits;  // header, CRC and side information of the frame
  int main_data_bits;
  int back_pointer;    // bytes free before the next frame's header: its main_data_begin
};

// One waiting frame: its header and side information, copied out of the formatter's parts.
struct side_info_link {
  side_info_link* next;  // queue or spare list; the links are owned by the queue's link_store
  int frame_bits;
  int side_info_bits;
  int granules;
  int channels;
  bit_part header;
  bit_part frame_side_info;
  bit_part channel_side_info[kMaxChannels];
  bit_part granule_side_info[kMaxGranules][kMaxChannels];
};

// The queue of one stream. A fresh record is an empty queue; after a fault it writes nothing.
struct side_info_queue_state {
  // The frame being filled: written + left = length.
  int frame_bits_written = 0;
  int frame_length = 0;
  int frame_bits_left = 0;
  // Every link allocated since the last flush; queue_head/queue_tail and spare_links only
  // point into it.
  std::vector<std::unique_ptr<side_info_link>> link_store;
  side_info_link* queue_head = nullptr;
  side_info_link* queue_tail = nullptr;
  side_info_link* spare_links = nullptr;
  // The waiting frames as counted after the latest frame.
  int queued_frames = 0;
  int queued_frame_bits = 0;
  int queued_side_info_bits = 0;
  codec_status fault;
};

// Starts an empty queue: no frame waiting, none being filled. Called before the first frame.
void bs_reset_formatter(side_info_queue_state* queue);
// Queues the frame's header and side information and writes its main data into `bs`.
void bs_format_frame(side_info_queue_state* queue, const frame_parts* parts, format_results* results, bit_buffer* bs);
// Completes the frame being filled and every waiting frame with zero bits, then frees the
// queue; the stream then ends exactly at the end of the last frame.
void bs_flush_formatter(side_info_queue_state* queue, format_results* results, bit_buffer* bs);
