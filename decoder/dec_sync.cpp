#include "decoder/dec_sync.h"

#include <cassert>
#include <cstring>

#include "decoder/dec_header.h"

namespace {

uint32_t field(uint32_t word, int low_bit, int width) { return (word >> low_bit) & ((1u << width) - 1u); }

// Sync, version, layer and sample-rate bits: what stays the same through one stream.
constexpr uint32_t kStreamMask = 0xFFFE0C00u;
// The same with the bitrate bits: free-format frames of one stream all carry index 0.
constexpr uint32_t kFreeFormatMask = kStreamMask | 0x0000F000u;
// The fastest free-format streams a refusal looks for, in kbit/s: twice the largest index.
constexpr int kFreeFormatMaxKbps[2] = {640, 320};  // by lsf
// A header and the shortest side information (MPEG-2, one channel).
constexpr int kShortestFrameBytes = 4 + 9;

int lsf_of(uint32_t h) { return field(h, 20, 1) ? 1 - static_cast<int>(field(h, 19, 1)) : 1; }

int rate_index_of(uint32_t h) {
  const int bits = static_cast<int>(field(h, 10, 2));
  return field(h, 20, 1) ? bits + 3 * lsf_of(h) : bits + 6;
}

// A Layer III header that only its free-format bitrate keeps from being decoded.
bool free_format_header(uint32_t h) {
  return (h & kDecSyncMask) == kDecSyncMask && field(h, 19, 2) != 1 && field(h, 17, 2) == 1 && field(h, 12, 4) == 0 &&
         field(h, 10, 2) != 3;
}

enum class verdict { yes, no, undecided };

// Whether the frame of `length` bytes at `offset` is followed by the end of the stream or
// by a header of the same stream.
verdict confirmed(const dec_sync_window& w, int offset, int length, uint32_t header) {
  const int next = offset + length;
  if (next + 4 <= w.size) {
    const uint32_t after = dec_header_word(w.data + next);
    if (dec_frame_bytes(after) != 0 && dec_same_stream(after, header)) return verdict::yes;
    const int tag = dec_id3v1_tail(w, next);
    if (tag < 0) return verdict::undecided;
    if (tag > 0) return verdict::yes;
    // A long tag's header is taken at its word: the frame in front of it is whole either way.
    const dec_ape_tag ape = dec_find_ape_tag(w, next);
    if (ape.status == DEC_APE_NEED_MORE) return verdict::undecided;
    return ape.status == DEC_APE_NONE ? verdict::no : verdict::yes;
  }
  if (!w.at_end) return verdict::undecided;
  return next == w.size ? verdict::yes : verdict::no;
}

// Whether a run of free-format frames of one length starts at `offset`: PCM and other
// data often hold a free-format header and a like one within a frame's length, but rarely
// a row of them at equal distances. The padding bit adds one byte to a frame.
verdict free_format_run(const dec_sync_window& w, int offset, uint32_t header) {
  const int lsf = lsf_of(header);
  const int longest = (lsf ? 72000 : 144000) * kFreeFormatMaxKbps[lsf] / dec_sample_rates[rate_index_of(header)] + 1;
  assert(longest <= kDecFreeFormatMaxBytes);
  if (!w.at_end && offset + kDecFreeFormatRun * longest + 4 > w.size) return verdict::undecided;
  const auto matches = [&](int at) {
    return at + 4 <= w.size && (dec_header_word(w.data + at) & kFreeFormatMask) == (header & kFreeFormatMask);
  };
  const auto padding = [&](int at) { return static_cast<int>(field(dec_header_word(w.data + at), 9, 1)); };
  for (int next = offset + kShortestFrameBytes; next <= offset + longest; ++next) {
    if (!matches(next)) continue;
    const int length = next - offset - padding(offset);  // without padding
    int at = next;
    int frames = 1;
    for (; frames < kDecFreeFormatRun; ++frames) {
      const int following = at + length + padding(at);
      if (!matches(following)) break;
      at = following;
    }
    if (frames == kDecFreeFormatRun) return verdict::yes;
  }
  return verdict::no;
}

constexpr char kApePreamble[] = "APETAGEX";
constexpr int kApePreambleBytes = 8;
constexpr uint32_t kApeIsHeaderFlag = 1u << 29;
// Item flags other than read-only and the value kind are reserved, and zero.
constexpr uint32_t kApeItemReservedFlags = ~0x7u;
constexpr int kApeItemKeyMin = 2;
constexpr int kApeItemKeyMax = 255;

uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// An APE header or footer at `at` (all 32 bytes in the window): its flags, or no value.
bool ape_frame(const dec_sync_window& w, int at, uint32_t* size, uint32_t* flags) {
  const uint8_t* b = w.data + at;
  if (std::memcmp(b, kApePreamble, kApePreambleBytes) != 0) return false;
  const uint32_t version = le32(b + 8);
  if (version != 1000 && version != 2000) return false;
  *size = le32(b + 12);
  *flags = le32(b + 20);
  return *size >= static_cast<uint32_t>(kDecApeFrameBytes);
}

}  // namespace

bool dec_ape_footer_at(const dec_sync_window& w, int offset, long long size) {
  uint32_t footer_size = 0;
  uint32_t flags = 0;
  return offset >= 0 && offset + kDecApeFrameBytes <= w.size && ape_frame(w, offset, &footer_size, &flags) &&
         !(flags & kApeIsHeaderFlag) && footer_size == size;
}

dec_ape_tag dec_find_ape_tag(const dec_sync_window& w, int offset) {
  constexpr dec_ape_tag kNone{DEC_APE_NONE, 0};
  constexpr dec_ape_tag kNeedMore{DEC_APE_NEED_MORE, 0};
  uint32_t size = 0;
  uint32_t flags = 0;
  // A tag is no shorter than its footer.
  if (offset + kDecApeFrameBytes > w.size) return w.at_end ? kNone : kNeedMore;
  if (ape_frame(w, offset, &size, &flags)) {
    if (!(flags & kApeIsHeaderFlag)) return kNone;
    // The header's size counts the items and the footer, not the header itself. A size that
    // is damage would otherwise swallow the frames behind it.
    const long long bytes = kDecApeFrameBytes + static_cast<long long>(size);
    if (bytes > kDecApeWalkBytes) return {DEC_APE_LONG, bytes};
    const long long end = offset + bytes;
    if (end > w.size) return w.at_end ? kNone : kNeedMore;
    if (dec_ape_footer_at(w, static_cast<int>(end - kDecApeFrameBytes), size)) return {DEC_APE_TAG, bytes};
    if (end == w.size) return w.at_end ? dec_ape_tag{DEC_APE_TAG, bytes} : kNeedMore;
    return kNone;
  }
  // No header: items, each a value length, flags, a key of printable ASCII and its NUL, the
  // value; then the footer, whose size counts the items and itself.
  int at = offset;
  for (;;) {
    if (at + kDecApeFrameBytes > w.size) return w.at_end ? kNone : kNeedMore;
    if (ape_frame(w, at, &size, &flags)) {
      const bool footer = !(flags & kApeIsHeaderFlag);
      return footer && size == static_cast<uint32_t>(at - offset + kDecApeFrameBytes) && at > offset
                 ? dec_ape_tag{DEC_APE_TAG, static_cast<long long>(size)}
                 : kNone;
    }
    const uint32_t value_bytes = le32(w.data + at);
    const uint32_t item_flags = le32(w.data + at + 4);
    if ((item_flags & kApeItemReservedFlags) != 0 || value_bytes > static_cast<uint32_t>(kDecApeWalkBytes)) return kNone;
    int key = 0;
    for (;; ++key) {
      const int k = at + 8 + key;
      if (k >= w.size) return w.at_end ? kNone : kNeedMore;
      const uint8_t c = w.data[k];
      if (c == 0) break;
      if (c < 0x20 || c > 0x7E || key == kApeItemKeyMax) return kNone;
    }
    if (key < kApeItemKeyMin) return kNone;
    at += 8 + key + 1 + static_cast<int>(value_bytes);
    if (at - offset > kDecApeWalkBytes) return kNone;
  }
}

uint32_t dec_header_word(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

int dec_frame_bytes(uint32_t h) {
  if (!dec_header_supported(h)) return 0;
  return dec_layer3_frame_bytes(lsf_of(h), rate_index_of(h), static_cast<int>(field(h, 12, 4)),
                                static_cast<int>(field(h, 9, 1)));
}

bool dec_same_stream(uint32_t a, uint32_t b) { return (a & kStreamMask) == (b & kStreamMask); }

int dec_id3v1_tail(const dec_sync_window& w, int offset) {
  const int left = w.size - offset;
  if (left < 3) return w.at_end ? 0 : -1;
  if (std::memcmp(w.data + offset, "TAG", 3) != 0) return 0;
  if (left > kDecId3v1Bytes) return 0;
  if (!w.at_end) return -1;
  return left == kDecId3v1Bytes ? 1 : 0;
}

dec_sync_result dec_find_frame(const dec_sync_window& w, int from, uint32_t stream_header, bool refuse_free_format) {
  assert(from >= 0 && from <= w.size);
  for (int c = from;; ++c) {
    if (c + 4 > w.size) {
      if (w.at_end) return {DEC_SYNC_NONE, w.size};
      return {DEC_SYNC_NEED_MORE, c};
    }
    const int tag = dec_id3v1_tail(w, c);
    if (tag > 0) return {DEC_SYNC_NONE, c};
    if (tag < 0) return {DEC_SYNC_NEED_MORE, c};

    const uint32_t h = dec_header_word(w.data + c);
    const int length = dec_frame_bytes(h);
    if (length != 0 && (stream_header == 0 || dec_same_stream(h, stream_header))) {
      const verdict v = confirmed(w, c, length, h);
      if (v == verdict::yes) return {DEC_SYNC_FOUND, c};
      if (v == verdict::undecided) return {DEC_SYNC_NEED_MORE, c};
    } else if (refuse_free_format && free_format_header(h) &&
               (stream_header == 0 || dec_same_stream(h, stream_header))) {
      const verdict v = free_format_run(w, c, h);
      if (v == verdict::yes) return {DEC_SYNC_FREE_FORMAT, c};
      if (v == verdict::undecided) return {DEC_SYNC_NEED_MORE, c};
    }
  }
}
