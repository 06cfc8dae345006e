#include "bitstream/side_info_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "bitstream/l3_formatter.h"
#include "layer3/internal_check.h"

namespace {

// Spare entries added when a part must grow; keeps regrowth rare once frames settle.
constexpr size_t kPartGrowth = 8;

// One waiting frame: its header and side information, copied out of the formatter's parts.
struct side_info_link {
  side_info_link* next;  // queue or spare list; the links are owned by link_store
  int frame_bits;
  int side_info_bits;
  int granules;
  int channels;
  bit_part header;
  bit_part frame_side_info;
  bit_part channel_side_info[kMaxChannels];
  bit_part granule_side_info[kMaxGranules][kMaxChannels];
};

// The frame being filled: written + left = length.
int frame_bits_written = 0;
int frame_length = 0;
int frame_bits_left = 0;

// Every link ever allocated; queue_head/queue_tail and spare_links only point into it.
std::vector<std::unique_ptr<side_info_link>> link_store;
side_info_link* queue_head = nullptr;
side_info_link* queue_tail = nullptr;
side_info_link* spare_links = nullptr;

int queued_frames = 0;
int queued_frame_bits = 0;
int queued_side_info_bits = 0;

side_info_link* take_link() {
  if (spare_links != nullptr) {
    side_info_link* link = spare_links;
    spare_links = link->next;
    link->next = nullptr;
    return link;
  }
  std::unique_ptr<side_info_link> link(new (std::nothrow) side_info_link());
  if (link == nullptr) {
    std::fprintf(stderr, "cannot allocate side_info_link");
    std::exit(1);
  }
  link_store.push_back(std::move(link));
  return link_store.back().get();
}

int bs_queue_side_info(const frame_parts* parts) {
  side_info_link* link = take_link();
  link->frame_bits = parts->frame_bits;
  link->granules = parts->granules;
  link->channels = parts->channels;
  part_holder_load(&link->header, *parts->header);
  part_holder_load(&link->frame_side_info, *parts->frame_side_info);
  int bits = part_bits(link->header) + part_bits(link->frame_side_info);
  for (int ch = 0; ch < parts->channels; ++ch) {
    part_holder_load(&link->channel_side_info[ch], *parts->channel_side_info[ch]);
    bits += part_bits(link->channel_side_info[ch]);
  }
  for (int gr = 0; gr < parts->granules; ++gr) {
    for (int ch = 0; ch < parts->channels; ++ch) {
      part_holder_load(&link->granule_side_info[gr][ch], *parts->granule_side_info[gr][ch]);
      bits += part_bits(link->granule_side_info[gr][ch]);
    }
  }
  link->side_info_bits = bits;
  if (queue_tail == nullptr) {
    queue_head = link;
  } else {
    queue_tail->next = link;
  }
  queue_tail = link;
  return bits;
}

// Moves the oldest waiting link to the front of the spare list; its contents stay valid
// until the next frame is queued.
side_info_link* bs_pop_link() {
  // Main data beyond the last waiting frame has no frame to go into: the reservoir
  // granted more than the stream holds.
  VELK_CHECK_OR_EXIT(queue_head != nullptr, "main data runs past the last queued frame");
  side_info_link* link = queue_head;
  queue_head = link->next;
  if (queue_head == nullptr) queue_tail = nullptr;
  link->next = spare_links;
  spare_links = link;
  return link;
}

int bs_write_part_direct(const bit_part& part) {
  int bits = 0;
  for (const bit_field& f : part.fields) {
    put_output_bits(f.value, f.length);
    bits += f.length;
  }
  return bits;
}

int bs_write_queued_side_info() {
  const side_info_link* link = bs_pop_link();
  frame_length = link->frame_bits;
  int bits = bs_write_part_direct(link->header);
  bits += bs_write_part_direct(link->frame_side_info);
  for (int ch = 0; ch < link->channels; ++ch) bits += bs_write_part_direct(link->channel_side_info[ch]);
  for (int gr = 0; gr < link->granules; ++gr) {
    for (int ch = 0; ch < link->channels; ++ch) bits += bs_write_part_direct(link->granule_side_info[gr][ch]);
  }
  return bits;
}

void start_next_frame() {
  const int s = bs_write_queued_side_info();
  frame_bits_written = s;
  frame_bits_left = frame_length - s;
  VELK_CHECK_OR_EXIT(frame_bits_left >= 0, "a frame is too short for its side information");
}

void bs_put_main_bits(uint32_t value, int n) {
  VELK_CHECK_OR_EXIT(n >= 0 && n <= kMaxFieldBits, "more than 32 bits in one write");
  // A field may run over the end of the frame being filled: its upper bits finish that
  // frame, the next waiting frame's header and side information follow, then the rest. At
  // the lowest bitrates a frame leaves only a few bits of main data, so one field can span
  // several frames.
  while (n > 0) {
    if (frame_bits_left == 0) start_next_frame();
    const int now = std::min(n, frame_bits_left);
    n -= now;
    put_output_bits(n == 0 ? value : value >> n, now);  // the low `now` bits are written
    frame_bits_written += now;
    frame_bits_left -= now;
  }
}

int bs_write_part_main(const bit_part& part) {
  int bits = 0;
  for (const bit_field& f : part.fields) {
    bs_put_main_bits(f.value, f.length);
    bits += f.length;
  }
  return bits;
}

int bs_write_main_data(const frame_parts* parts, format_results* results) {
  results->main_data_bits = 0;
  int bits = 0;
  for (int gr = 0; gr < parts->granules; ++gr) {
    for (int ch = 0; ch < parts->channels; ++ch) {
      bits += bs_write_part_main(*parts->scalefactors[gr][ch]);
      bits += bs_write_part_main(*parts->huffman[gr][ch]);
      bits += bs_write_part_main(*parts->extra_spectrum[gr][ch]);
    }
  }
  bits += bs_write_part_main(*parts->extra_frame_data);
  return bits;
}

int bs_count_queued(int* frame_bits_sum, int* side_info_bits_sum) {
  int frames = 0;
  *frame_bits_sum = 0;
  *side_info_bits_sum = 0;
  for (const side_info_link* link = queue_head; link != nullptr; link = link->next) {
    ++frames;
    *frame_bits_sum += link->frame_bits;
    *side_info_bits_sum += link->side_info_bits;
  }
  return frames;
}

void bs_free_queue() {
  queue_head = queue_tail = spare_links = nullptr;
  link_store.clear();
  link_store.shrink_to_fit();
  frame_bits_written = frame_length = frame_bits_left = 0;
  queued_frames = queued_frame_bits = queued_side_info_bits = 0;
}

}  // namespace

void part_holder_append(bit_part* part, const bit_field& field) {
  std::vector<bit_field>& f = part->fields;
  if (f.size() == f.capacity()) f.reserve(f.size() + 1 + kPartGrowth);
  f.push_back(field);
}

void part_holder_add(bit_part* part, uint32_t value, uint16_t length) {
  if (length == 0) return;
  part_holder_append(part, bit_field{value, length});
}

void part_holder_load(bit_part* holder, const bit_part& source) {
  holder->fields.clear();
  for (const bit_field& f : source.fields) part_holder_append(holder, f);
}

int part_bits(const bit_part& part) {
  int bits = 0;
  for (const bit_field& f : part.fields) bits += f.length;
  return bits;
}

void bs_reset_formatter() {
  frame_bits_written = 0;
  frame_length = 0;
  frame_bits_left = 0;
}

void bs_format_frame(const frame_parts* parts, format_results* results) {
  results->side_info_bits = bs_queue_side_info(parts);
  results->main_data_bits = bs_write_main_data(parts, results);
  queued_frames = bs_count_queued(&queued_frame_bits, &queued_side_info_bits);
  results->back_pointer = frame_bits_left / 8 + queued_frame_bits / 8 - queued_side_info_bits / 8;
}

void bs_flush_formatter(const frame_parts* /*parts*/, format_results* results) {
  queued_frames = bs_count_queued(&queued_frame_bits, &queued_side_info_bits);
  int zeros = frame_bits_left + queued_frame_bits - queued_side_info_bits;
  for (; zeros >= kMaxFieldBits; zeros -= kMaxFieldBits) bs_put_main_bits(0, kMaxFieldBits);
  bs_put_main_bits(0, zeros);
  results->side_info_bits = queued_side_info_bits;
  results->main_data_bits = queued_frame_bits - queued_side_info_bits;
  results->back_pointer = 0;
  bs_free_queue();
}
