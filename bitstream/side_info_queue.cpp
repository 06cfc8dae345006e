#include "bitstream/side_info_queue.h"

#include <algorithm>
#include <new>

namespace {

// Spare entries added when a part must grow; keeps regrowth rare once frames settle.
constexpr size_t kPartGrowth = 8;

side_info_link* take_link(side_info_queue_state* q) {
  if (q->spare_links != nullptr) {
    side_info_link* link = q->spare_links;
    q->spare_links = link->next;
    link->next = nullptr;
    return link;
  }
  std::unique_ptr<side_info_link> link(new (std::nothrow) side_info_link());
  if (link == nullptr) {
    codec_fail(&q->fault, CODEC_LINK_ALLOCATION_FAILED);
    return nullptr;
  }
  q->link_store.push_back(std::move(link));
  return q->link_store.back().get();
}

int bs_queue_side_info(side_info_queue_state* q, const frame_parts* parts) {
  side_info_link* link = take_link(q);
  if (link == nullptr) return 0;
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
  if (q->queue_tail == nullptr) {
    q->queue_head = link;
  } else {
    q->queue_tail->next = link;
  }
  q->queue_tail = link;
  return bits;
}

// Moves the oldest waiting link to the front of the spare list; its contents stay valid
// until the next frame is queued. Null when no frame waits.
side_info_link* bs_pop_link(side_info_queue_state* q) {
  // Main data beyond the last waiting frame has no frame to go into: the reservoir
  // granted more than the stream holds.
  if (!VELK_CHECK(&q->fault, q->queue_head != nullptr, "main data runs past the last queued frame")) return nullptr;
  side_info_link* link = q->queue_head;
  q->queue_head = link->next;
  if (q->queue_head == nullptr) q->queue_tail = nullptr;
  link->next = q->spare_links;
  q->spare_links = link;
  return link;
}

int bs_write_part_direct(const bit_part& part, bit_buffer* bs) {
  int bits = 0;
  for (const bit_field& f : part.fields) {
    bs_put_bits(bs, f.value, f.length);
    bits += f.length;
  }
  return bits;
}

// Writes the oldest waiting frame's header and side information straight to the output
// and makes it the frame whose length counts; returns their bits, or -1 when no frame waits
// (the fault is recorded).
int bs_write_queued_side_info(side_info_queue_state* q, bit_buffer* bs) {
  const side_info_link* link = bs_pop_link(q);
  if (link == nullptr) return -1;
  q->frame_length = link->frame_bits;
  int bits = bs_write_part_direct(link->header, bs);
  bits += bs_write_part_direct(link->frame_side_info, bs);
  for (int ch = 0; ch < link->channels; ++ch) bits += bs_write_part_direct(link->channel_side_info[ch], bs);
  for (int gr = 0; gr < link->granules; ++gr) {
    for (int ch = 0; ch < link->channels; ++ch) bits += bs_write_part_direct(link->granule_side_info[gr][ch], bs);
  }
  return bits;
}

// False when the next frame cannot be started (the fault is recorded).
bool start_next_frame(side_info_queue_state* q, bit_buffer* bs) {
  const int s = bs_write_queued_side_info(q, bs);
  if (s < 0) return false;
  q->frame_bits_written = s;
  q->frame_bits_left = q->frame_length - s;
  return VELK_CHECK(&q->fault, q->frame_bits_left >= 0, "a frame is too short for its side information");
}

void bs_put_main_bits(side_info_queue_state* q, bit_buffer* bs, uint32_t value, int n) {
  // After a fault the frame being filled is no longer known: nothing more is written.
  if (!q->fault.ok()) return;
  if (!VELK_CHECK(&q->fault, n >= 0 && n <= kMaxFieldBits, "more than 32 bits in one write")) return;
  // A field may run over the end of the frame being filled: its upper bits finish that
  // frame, the next waiting frame's header and side information follow, then the rest. At
  // the lowest bitrates a frame leaves only a few bits of main data, so one field can span
  // several frames.
  while (n > 0) {
    if (q->frame_bits_left == 0 && !start_next_frame(q, bs)) return;
    const int now = std::min(n, q->frame_bits_left);
    n -= now;
    bs_put_bits(bs, n == 0 ? value : value >> n, now);  // the low `now` bits are written
    q->frame_bits_written += now;
    q->frame_bits_left -= now;
  }
}

int bs_write_part_main(side_info_queue_state* q, bit_buffer* bs, const bit_part& part) {
  int bits = 0;
  for (const bit_field& f : part.fields) {
    bs_put_main_bits(q, bs, f.value, f.length);
    bits += f.length;
  }
  return bits;
}

int bs_write_main_data(side_info_queue_state* q, bit_buffer* bs, const frame_parts* parts, format_results* results) {
  results->main_data_bits = 0;
  int bits = 0;
  for (int gr = 0; gr < parts->granules; ++gr) {
    for (int ch = 0; ch < parts->channels; ++ch) {
      bits += bs_write_part_main(q, bs, *parts->scalefactors[gr][ch]);
      bits += bs_write_part_main(q, bs, *parts->huffman[gr][ch]);
      bits += bs_write_part_main(q, bs, *parts->extra_spectrum[gr][ch]);
    }
  }
  bits += bs_write_part_main(q, bs, *parts->extra_frame_data);
  return bits;
}

int bs_count_queued(const side_info_queue_state* q, int* frame_bits_sum, int* side_info_bits_sum) {
  int frames = 0;
  *frame_bits_sum = 0;
  *side_info_bits_sum = 0;
  for (const side_info_link* link = q->queue_head; link != nullptr; link = link->next) {
    ++frames;
    *frame_bits_sum += link->frame_bits;
    *side_info_bits_sum += link->side_info_bits;
  }
  return frames;
}

void bs_free_queue(side_info_queue_state* q) {
  q->queue_head = q->queue_tail = q->spare_links = nullptr;
  q->link_store.clear();
  q->link_store.shrink_to_fit();
  q->frame_bits_written = q->frame_length = q->frame_bits_left = 0;
  q->queued_frames = q->queued_frame_bits = q->queued_side_info_bits = 0;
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

void bs_reset_formatter(side_info_queue_state* q) {
  bs_free_queue(q);
  q->fault = codec_status{};
}

void bs_format_frame(side_info_queue_state* q, const frame_parts* parts, format_results* results, bit_buffer* bs) {
  results->side_info_bits = bs_queue_side_info(q, parts);
  results->main_data_bits = bs_write_main_data(q, bs, parts, results);
  q->queued_frames = bs_count_queued(q, &q->queued_frame_bits, &q->queued_side_info_bits);
  results->back_pointer = q->frame_bits_left / 8 + q->queued_frame_bits / 8 - q->queued_side_info_bits / 8;
}

void bs_flush_formatter(side_info_queue_state* q, format_results* results, bit_buffer* bs) {
  q->queued_frames = bs_count_queued(q, &q->queued_frame_bits, &q->queued_side_info_bits);
  int zeros = q->frame_bits_left + q->queued_frame_bits - q->queued_side_info_bits;
  for (; zeros >= kMaxFieldBits; zeros -= kMaxFieldBits) bs_put_main_bits(q, bs, 0, kMaxFieldBits);
  bs_put_main_bits(q, bs, 0, zeros);
  results->side_info_bits = q->queued_side_info_bits;
  results->main_data_bits = q->queued_frame_bits - q->queued_side_info_bits;
  results->back_pointer = 0;
  bs_free_queue(q);
}
