// Where a frame of an MP3 input's stream stands: the read window, the chain of frames, frames
// of another stream and the start of a stream.
#include "input/mp3_chain.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "input/mp3_frame_checks.h"
#include "input/mp3_region.h"

namespace {

// Frames in a row of another stream that make it a stream of its own inside the input, and
// not damage that happens to hold a header of another stream.
constexpr int kForeignRunFrames = 3;
// Foreign frames judged inside the judging of other foreign frames: bytes full of
// look-alikes of both streams must not cost more than a few frames' worth of checks a place.
constexpr int kForeignDepth = 2;

// Free-format frames (bitrate index 0) of one length in a row that make a free-format
// stream, and the fastest such stream looked for (twice the largest index, by lsf).
constexpr int kFreeFormatRun = 3;
constexpr int kFreeFormatMaxKbps[2] = {640, 320};
constexpr uint32_t kStreamMask = 0xFFFE0C00u;
constexpr uint32_t kFreeFormatMask = kStreamMask | 0x0000F000u;
constexpr int kShortestFrameBytes = 4 + 9;  // a header and the shortest side information

uint32_t field(uint32_t word, int low_bit, int width) { return (word >> low_bit) & ((1u << width) - 1u); }
int lsf_of(uint32_t h) { return field(h, 20, 1) ? 1 - static_cast<int>(field(h, 19, 1)) : 1; }
int rate_index_of(uint32_t h) {
  const int bits = static_cast<int>(field(h, 10, 2));
  return field(h, 20, 1) ? bits + 3 * lsf_of(h) : bits + 6;
}

}  // namespace

long long mp3_input_end(const mp3_frames* f) { return mp3_window_end(f->window); }

bool mp3_need(mp3_frames* f, FILE* file, long long at, long long n) {
  assert(n <= kMp3InputChunkBytes);
  if (at < f->window.base) return false;  // bytes that have left the window
  f->keep = std::max(std::min(f->keep, at), f->window.base);
  if (at + n - f->keep > kMp3InputChunkBytes) return false;
  return mp3_window_need(&f->window, file, f->keep, at, n);
}

bool mp3_holds(const mp3_frames* f, long long at, long long n) { return mp3_window_holds(f->window, at, n); }
uint32_t mp3_word_at(const mp3_frames* f, long long at) { return mp3_window_word(f->window, at); }

const uint8_t* mp3_bytes_of(const mp3_frames* f, long long at, long long n) {
  if (mp3_holds(f, at, n)) return mp3_window_at(f->window, at);
  const long long head_end = f->region_head_at + static_cast<long long>(f->region_head.size());
  if (at >= f->region_head_at && at + n <= head_end) return f->region_head.data() + (at - f->region_head_at);
  return nullptr;
}

bool mp3_ends_at(mp3_frames* f, FILE* file, long long at) { return !mp3_need(f, file, at, 1); }

void mp3_skip_to(mp3_frames* f, FILE* file, long long to) {
  while (mp3_input_end(f) < to && !f->window.at_end) {
    f->keep = mp3_input_end(f);
    (void)mp3_need(f, file, f->keep, std::min<long long>(to - f->keep, kMp3InputChunkBytes));
  }
  f->pos = std::min(to, mp3_input_end(f));
  f->keep = f->pos;
}

mp3_tag mp3_tag_at(mp3_frames* f, FILE* file, long long at) {
  for (;;) {
    if (!mp3_holds(f, at, 0)) return mp3_tag{MP3_TAG_NONE, 0, 0};
    const mp3_tag t = mp3_find_tag(mp3_window_view(f->window, at), 0);
    if (t.status != MP3_TAG_NEED_MORE) return t;
    const long long have = mp3_input_end(f) - at;
    if (have >= kMp3TagLookahead || !mp3_need(f, file, at, have + 1)) {
      const mp3_tag last = mp3_find_tag(mp3_window_view(f->window, at), 0);
      return last.status == MP3_TAG_NEED_MORE ? mp3_tag{MP3_TAG_NONE, 0, 0} : last;
    }
  }
}

bool mp3_tag_counts(mp3_frames* f, FILE* file, long long at, const mp3_tag& t) {
  if (t.status == MP3_TAG_UNCHECKED) return true;
  if (t.status != MP3_TAG_FOUND) return false;
  if (t.kind != MP3_TAG_ID3V1) return true;
  const long long end = at + t.bytes;
  if (mp3_ends_at(f, file, end)) return true;
  if (mp3_need(f, file, end, 4) && dec_frame_bytes(mp3_word_at(f, end)) > 0) return true;
  const mp3_tag next = mp3_tag_at(f, file, end);
  return next.status == MP3_TAG_FOUND || next.status == MP3_TAG_UNCHECKED;
}

int mp3_stream_length(const mp3_frames* f, uint32_t h) { return mp3_stream_frame_bytes(h, f->stream_header); }

namespace {
bool foreign_run_at(mp3_frames* f, FILE* file, long long at, bool weak);
// Whether what stands at `at` confirms a frame ending there: the end of the input, a tag,
// frames of another stream, or a frame of the stream that is itself followed by the end (or
// cut by it), a tag or a header of the stream.
bool lands(mp3_frames* f, FILE* file, long long at, int depth = 2) {
  if (!mp3_need(f, file, at, 4)) return mp3_input_end(f) == at;
  const uint32_t h = mp3_word_at(f, at);
  const int length = mp3_stream_length(f, h);
  // A frame the end of the input cuts short is the stream's last: it confirms the one before.
  if (length > 0) return depth <= 1 || !mp3_need(f, file, at, length) || lands(f, file, at + length, depth - 1);
  const mp3_tag t = mp3_tag_at(f, file, at);
  if (t.status == MP3_TAG_FOUND || t.status == MP3_TAG_UNCHECKED) return true;
  return dec_frame_bytes(h) > 0 && mp3_foreign_run(f, file, at, true);
}

// Where a chain of the stream's frames, like `style`, starts inside [at, at + length) and
// reaches its end exactly, or -1: then whatever header stands at `at` may claim bytes that
// are frames. The window holds the bytes.
long long chain_inside(const mp3_frames* f, long long at, int length, uint32_t style) {
  const long long end = at + length;
  for (long long q = at + 1; q + 4 <= end; ++q) {
    const uint8_t* p = mp3_window_at(f->window, q);
    const void* sync = std::memchr(p, 0xFF, static_cast<size_t>(end - 4 - q + 1));
    if (sync == nullptr) return -1;
    q += static_cast<const uint8_t*>(sync) - p;
    long long y = q;
    while (y < end && mp3_holds(f, y, 4)) {
      const uint32_t h = mp3_word_at(f, y);
      const int l = mp3_stream_length(f, h);
      if (l == 0 || !mp3_same_style(h, style)) break;
      y += l;
    }
    if (y == end) return q;
  }
  return -1;
}

// Whether headers of the stream like `style`, as they stand or damaged in one bit, chain
// from `y` (headed by `w`) to `end` exactly, in at most `hops` frames.
bool reaches(const mp3_frames* f, long long y, uint32_t w, long long end, uint32_t style, int hops) {
  int lengths[kMp3MaxReadings];
  const int n = mp3_header_readings(w, f->stream_header, style, lengths);
  for (int i = 0; i < n; ++i) {
    const long long z = y + lengths[i];
    if (z == end) return true;
    if (z > end || hops <= 1 || !mp3_holds(f, z, 4)) continue;
    const uint32_t next = mp3_word_at(f, z);
    if (mp3_region_near_header(next, style) && reaches(f, z, next, end, style, hops - 1)) return true;
  }
  return false;
}

}  // namespace

// Whether such a chain starts inside [at, at + length) and reaches its end: then the frame's
// own header may be damaged too (a bitrate bit flipped to twice the length over a frame
// whose header is damaged as well), and the cut of the bytes decides. The window holds them.
bool mp3_near_chain_inside(const mp3_frames* f, long long at, int length, uint32_t style) {
  constexpr int kHops = 3;
  const long long end = at + length;
  for (long long q = at + 1; q + 4 <= end; ++q) {
    const uint32_t w = mp3_word_at(f, q);
    if (mp3_region_near_header(w, style) && reaches(f, q, w, end, style, kHops)) return true;
  }
  return false;
}

bool mp3_runs_on(const mp3_frames* f, long long at, int length) {
  if (!mp3_holds(f, at, length) || !mp3_holds(f, at + length, 4)) return false;
  const uint32_t next = mp3_word_at(f, at + length);
  const int next_length = mp3_stream_length(f, next);
  if (next_length == 0 || !mp3_holds(f, at + length, std::min(next_length, kMp3MaxFrameBytes))) return false;
  const mp3_main_data own = mp3_frame_main_data(mp3_window_at(f->window, at), length);
  const mp3_main_data behind = mp3_frame_main_data(mp3_window_at(f->window, at + length), next_length);
  return own.main_data_begin == f->spare_bytes && behind.main_data_begin == own.next_begin;
}

bool mp3_packed_here(const mp3_frames* f, long long at) {
  return f->runs_kept >= 2 && f->runs_broken == 0 && f->gap == MP3_GAP_NONE && at == f->pos;
}

bool mp3_confirmed(mp3_frames* f, FILE* file, long long at, uint32_t h) {
  if (f->judge_budget <= 0) return false;
  --f->judge_budget;
  const int length = mp3_stream_length(f, h);
  if (length == 0 || !mp3_need(f, file, at, length)) return false;
  if (!lands(f, file, at + length)) return false;
  if (!mp3_holds(f, at, length)) return false;
  const long long inside = chain_inside(f, at, length, h);
  if (inside < 0) return true;
  return mp3_packed_here(f, at) && mp3_runs_on(f, at, length) && !mp3_runs_on(f, at, static_cast<int>(inside - at));
}

long long mp3_stream_frame_inside(mp3_frames* f, FILE* file, long long at, int length) {
  for (long long q = at + 1; q < at + length; ++q) {
    if (!mp3_need(f, file, q, 4)) return -1;
    const uint8_t* p = mp3_window_at(f->window, q);
    const long long span = std::min<long long>(at + length, mp3_window_end(f->window) - 3) - q;
    if (span <= 0) continue;
    const void* sync = std::memchr(p, 0xFF, static_cast<size_t>(span));
    if (sync == nullptr) {
      q += span - 1;
      continue;
    }
    q += static_cast<const uint8_t*>(sync) - p;
    if (!mp3_need(f, file, q, 4)) return -1;
    const uint32_t h = mp3_word_at(f, q);
    if (mp3_stream_length(f, h) > 0 && mp3_confirmed(f, file, q, h)) return q;
  }
  return -1;
}

bool mp3_foreign_run(mp3_frames* f, FILE* file, long long at, bool weak) {
  // Judging a foreign frame asks whether the stream's frames inside it are confirmed, which
  // asks what follows them: in bytes full of look-alikes that must not go on and on.
  if (f->foreign_depth >= kForeignDepth || f->judge_budget <= 0) return false;
  --f->judge_budget;
  ++f->foreign_depth;
  const bool run = foreign_run_at(f, file, at, weak);
  --f->foreign_depth;
  return run;
}

namespace {

bool foreign_run_at(mp3_frames* f, FILE* file, long long at, bool weak) {
  const uint32_t other = mp3_word_at(f, at);
  long long y = at;
  for (int k = 0; k < kForeignRunFrames; ++k) {
    if (!mp3_need(f, file, y, 4)) return k > 0 && mp3_input_end(f) == y;
    const uint32_t h = mp3_word_at(f, y);
    const int length = dec_frame_bytes(h);
    if (length == 0 || !dec_same_stream(h, other) || mp3_stream_frame_inside(f, file, y, length) >= 0) {
      if (k == 0 || !weak) return false;
      if (mp3_stream_length(f, h) > 0) return mp3_confirmed(f, file, y, h);
      return mp3_tag_counts(f, file, y, mp3_tag_at(f, file, y));
    }
    if (!mp3_need(f, file, y, length)) return false;
    y += length;
  }
  return true;
}

}  // namespace

bool mp3_free_format_header(uint32_t h) {
  return (h & kDecSyncMask) == kDecSyncMask && field(h, 19, 2) != 1 && field(h, 17, 2) == 1 && field(h, 12, 4) == 0 &&
         field(h, 10, 2) != 3;
}

bool mp3_free_format_run(mp3_frames* f, FILE* file, long long at, uint32_t header) {
  const int lsf = lsf_of(header);
  const int longest = (lsf ? 72000 : 144000) * kFreeFormatMaxKbps[lsf] / dec_sample_rates[rate_index_of(header)] + 1;
  (void)mp3_need(f, file, at, static_cast<long long>(kFreeFormatRun) * longest + 4);
  const auto matches = [&](long long y) {
    return mp3_holds(f, y, 4) && (mp3_word_at(f, y) & kFreeFormatMask) == (header & kFreeFormatMask);
  };
  const auto padding = [&](long long y) { return static_cast<int>(field(mp3_word_at(f, y), 9, 1)); };
  for (long long next = at + kShortestFrameBytes; next <= at + longest; ++next) {
    if (!matches(next)) continue;
    const long long length = next - at - padding(at);
    long long y = next;
    int frames = 1;
    for (; frames < kFreeFormatRun; ++frames) {
      const long long following = y + length + padding(y);
      if (!matches(following)) break;
      y = following;
    }
    if (frames == kFreeFormatRun) return true;
  }
  return false;
}

int mp3_run_length(mp3_frames* f, FILE* file, long long at, int most, long long* after) {
  const uint32_t first = mp3_word_at(f, at);
  long long y = at;
  int n = 0;
  while (n < most) {
    if (y + 4 - f->keep > kMp3InputChunkBytes || !mp3_need(f, file, y, 4)) break;
    const uint32_t h = mp3_word_at(f, y);
    const int l = dec_frame_bytes(h);
    if (l == 0 || !dec_same_stream(h, first) || y + l + 4 - f->keep > kMp3InputChunkBytes) break;
    if (!mp3_need(f, file, y, l)) break;
    y += l;
    ++n;
  }
  *after = y;
  return n;
}

// Whether the header at `at` starts the stream: it and the two frames behind it chain, or
// fewer reach the end of the input or a tag; and no chain starts inside the first one.
bool mp3_starts_stream(mp3_frames* f, FILE* file, long long at) {
  const uint32_t first = mp3_word_at(f, at);
  const auto chained = [&] {
    long long y = at;
    for (int k = 0; k < 3; ++k) {
      if (!mp3_need(f, file, y, 4)) return k > 0 && mp3_input_end(f) == y;
      const uint32_t h = mp3_word_at(f, y);
      const int l = dec_frame_bytes(h);
      if (l == 0 || !dec_same_stream(h, first)) {
        if (k == 0) return false;
        const mp3_tag t = mp3_tag_at(f, file, y);
        return t.status == MP3_TAG_FOUND || t.status == MP3_TAG_UNCHECKED;
      }
      // The input ending inside the second or third frame ends the stream there.
      if (!mp3_need(f, file, y, l)) return k > 0 && f->window.at_end && mp3_input_end(f) < y + l;
      y += l;
    }
    return true;
  };
  // The chain inside the first frame is looked for last: it walks from every sync in it,
  // and bytes full of look-alikes that chain no further must cost no more than other junk.
  if (!chained() || !mp3_holds(f, at, dec_frame_bytes(first))) return false;
  const uint32_t saved = f->stream_header;
  f->stream_header = first;
  const bool inside = chain_inside(f, at, dec_frame_bytes(first), first) >= 0;
  f->stream_header = saved;
  return !inside;
}
