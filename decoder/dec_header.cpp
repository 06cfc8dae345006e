/*
 * Turns a header word into dec_frame_info and the Layer III frame size, and reads bits from the
 * frame buffer through dec_bit_reader. All the bit readers share one byte offset and bit index.
 * Bytes before zero or at or past `end` read as zero, so a reader can run past the data and still
 * advance. The text functions format a parsed header for display.
 */
#include "decoder/dec_header.h"

#include <algorithm>
#include <cstdio>

namespace {

// Takes `width` bits starting at `low_bit`. For example, field(h, 12, 4) returns header bits
// 15..12, which is the bitrate index.
uint32_t field(uint32_t word, int low_bit, int width) { return (word >> low_bit) & ((1u << width) - 1u); }

// A byte of the current frame buffer; everything past the frame's end reads as zero.
uint32_t byte_at(const dec_bit_reader* br, int offset) {
  return offset >= 0 && offset < br->end ? br->buffer[offset] : 0u;
}

// Carries whole bytes from the bit count into ptr. For example, index 6 plus n 5 gives 11 bits, so
// ptr moves on one byte and index becomes 3.
void advance(dec_bit_reader* br, int n) {
  const int bits = br->index + n;
  br->ptr += bits >> 3;
  br->index = bits & 7;
}

const char* version_text(const dec_frame_info* f) { return f->mpeg25 ? "2.5" : f->lsf ? "2.0" : "1.0"; }
const char* layer_name(int layer) {
  static const char* const names[] = {"Unknown", "I", "II", "III"};
  return layer >= 0 && layer <= 3 ? names[layer] : names[0];
}

}  // namespace

int dec_parse_header(dec_frame_info* frame, uint32_t h, dec_messages* messages) {
  // Bit 20 set means MPEG-1 or MPEG-2, and bit 19 then picks lsf. Bit 20 clear is read as
  // MPEG-2.5, which is always lsf.
  if (field(h, 20, 1)) {
    frame->mpeg25 = 0;
    frame->lsf = 1 - static_cast<int>(field(h, 19, 1));
  } else {
    frame->lsf = 1;
    frame->mpeg25 = 1;
  }
  // Layer bits 3, 2 and 1 give layers 1, 2 and 3; the pattern 0 gives 4, the reserved value.
  frame->layer = 4 - static_cast<int>(field(h, 17, 2));
  const int rate_bits = static_cast<int>(field(h, 10, 2));
  // This is checked before the later fields, so on the fatal result those fields of `frame` are
  // left as they were.
  if (rate_bits == 3) {
    dec_report(messages, DEC_MSG_STREAM_ERROR);
    return kDecHeaderFatal;
  }
  // MPEG-1 uses indexes 0..2, MPEG-2 uses 3..5 and MPEG-2.5 uses 6..8. For example, MPEG-2 with
  // rate bits 1 gives index 4.
  frame->rate_index = rate_bits + (frame->mpeg25 ? 6 : 3 * frame->lsf);
  frame->crc_present = 1 - static_cast<int>(field(h, 16, 1));
  frame->bitrate_index = static_cast<int>(field(h, 12, 4));
  frame->padding = static_cast<int>(field(h, 9, 1));
  frame->private_bit = static_cast<int>(field(h, 8, 1));
  frame->mode = static_cast<int>(field(h, 6, 2));
  frame->mode_extension = static_cast<int>(field(h, 4, 2));
  frame->copyright = static_cast<int>(field(h, 3, 1));
  frame->original = static_cast<int>(field(h, 2, 1));
  frame->emphasis = static_cast<int>(field(h, 0, 2));
  frame->channels = frame->mode == 3 ? 1 : 2;

  if (frame->bitrate_index == 0) {
    dec_report(messages, DEC_MSG_FREE_FORMAT);
    return kDecHeaderRefused;
  }
  switch (frame->layer) {
    case 1:
      dec_report(messages, DEC_MSG_LAYER1);
      return kDecHeaderParsed;
    case 2:
      dec_report(messages, DEC_MSG_LAYER2);
      return kDecHeaderParsed;
    case 4:
      dec_report(messages, DEC_MSG_UNKNOWN_LAYER);
      return kDecHeaderRefused;
    default:
      break;
  }
  frame->frame_size =
      dec_layer3_frame_bytes(frame->lsf, frame->rate_index, frame->bitrate_index, frame->padding) - kDecHeaderBytes;
  return kDecHeaderParsed;
}

int dec_layer3_frame_bytes(int lsf, int rate_index, int bitrate_index, int padding) {
  // The shift doubles the divisor for lsf, which gives the 72000 factor. For example, 128 kbit/s
  // at 44100 Hz gives 18432000 / 44100 = 417, plus padding.
  return dec_kbps_table[lsf][2][bitrate_index] * 144000 / (dec_sample_rates[rate_index] << lsf) + padding;
}

bool dec_header_supported(uint32_t h) {
  const uint32_t bitrate = field(h, 12, 4);
  return (h & kDecSyncMask) == kDecSyncMask && field(h, 19, 2) != 1 /* reserved version */ &&
         field(h, 17, 2) == 1 /* Layer III */ && bitrate != 0 && bitrate != 15 && field(h, 10, 2) != 3;
}

void dec_set_bit_buffer(dec_bit_reader* br, const uint8_t* buffer, int byte_offset, int end_offset) {
  br->buffer = buffer;
  br->ptr = byte_offset;
  br->index = 0;
  br->end = end_offset;
}

int dec_get_bits(dec_bit_reader* br, int n) {
  if (n <= 0) return 0;
  // The 24-bit window covers any n up to 17 at any index. The shift and mask drop the bits already
  // consumed, and the top n bits are returned.
  uint32_t window = byte_at(br, br->ptr) << 16 | byte_at(br, br->ptr + 1) << 8 | byte_at(br, br->ptr + 2);
  window = (window << br->index) & 0xFFFFFFu;
  advance(br, n);
  return static_cast<int>(window >> (24 - n));
}

int dec_get_bits_fast(dec_bit_reader* br, int n) {
  if (n <= 0) return 0;
  uint32_t window = byte_at(br, br->ptr) << 8 | byte_at(br, br->ptr + 1);
  window = (window << br->index) & 0xFFFFu;
  advance(br, n);
  return static_cast<int>(window >> (16 - n));
}

int dec_get_bit(dec_bit_reader* br) {
  const int bit = static_cast<int>((byte_at(br, br->ptr) >> (7 - br->index)) & 1u);
  advance(br, 1);
  return bit;
}

void dec_skip_bits(dec_bit_reader* br, int n) {
  if (n > 0) advance(br, n);
}

int dec_bit_position(const dec_bit_reader* br) { return 8 * br->ptr + br->index; }

void dec_set_bit_position(dec_bit_reader* br, int bits) {
  // The position is not checked against `end`; reads beyond it return zeros.
  br->ptr = bits >> 3;
  br->index = bits & 7;
}

namespace {

// printf into a string; the descriptions are short.
template <typename... Args>
void append(std::string* text, const char* format, Args... args) {
  char line[160];
  // snprintf returns the untruncated length, so the min keeps the append within the 159 characters
  // written. A negative result appends nothing.
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) text->append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

}  // namespace

std::string dec_describe_header_long(const dec_frame_info* f) {
  static const char* const modes[] = {"Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel"};
  // A reserved layer shows as "Unknown" with bitrate 0. The masks keep the mode and bitrate
  // indexes inside their tables.
  const int layer = f->layer >= 1 && f->layer <= 3 ? f->layer : 0;
  std::string text;
  append(&text, "MPEG %s, Layer: %s, Freq: %ld, mode: %s, modext: %d, BPF : %d\n", version_text(f),
         layer_name(layer), static_cast<long>(dec_sample_rates[f->rate_index]), modes[f->mode & 3],
         f->mode_extension, f->frame_size + kDecHeaderBytes);
  append(&text, "Channels: %d, copyright: %s, original: %s, CRC: %s, emphasis: %d.\n", f->channels,
         f->copyright ? "Yes" : "No", f->original ? "Yes" : "No", f->crc_present ? "Yes" : "No", f->emphasis);
  append(&text, "Bitrate: %d Kbits/s, Extension value: %d\n",
         layer ? dec_kbps_table[f->lsf][layer - 1][f->bitrate_index & 15] : 0, f->private_bit);
  return text;
}

std::string dec_describe_header_short(const dec_frame_info* f) {
  static const char* const modes[] = {"stereo", "joint-stereo", "dual-channel", "mono"};
  const int layer = f->layer >= 1 && f->layer <= 3 ? f->layer : 0;
  std::string text;
  append(&text, "MPEG %s layer %s, %d kbit/s, %ld Hz %s\n", version_text(f), layer_name(layer),
         layer ? dec_kbps_table[f->lsf][layer - 1][f->bitrate_index & 15] : 0,
         static_cast<long>(dec_sample_rates[f->rate_index]), modes[f->mode & 3]);
  return text;
}
