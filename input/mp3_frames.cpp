// Where the frames of an MP3 input are. The rule, in short:
// - A frame is confirmed when what stands at its end is a frame of the stream, a tag or the
//   end of the input, and no chain of the stream's frames starts inside it and reaches that
//   end (then its header claimed too much: a bit flipped to twice the bitrate, a look-alike).
// - A confirmed frame whose CRC fails, or whose protection or channel count disagrees with
//   the frames on both sides, keeps its place but is given as silence. CRCs are judged run by
//   run: a run of the stream's frames whose every check fails was written so, and passes.
// - Between anchors (confirmed frames, the input's start and its end): tags and info frames
//   pass quietly, with the reservoir; frames of another stream (three in a chain, or fewer
//   that end where the stream goes on) are skipped; anything else is damage, cut into frames
//   by mp3_region.h. In front of the stream, bytes that hold nothing of it pass quietly.
#include "input/mp3_frames.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <initializer_list>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "input/mp3_frame_checks.h"
#include "input/mp3_tags.h"

namespace {

constexpr uint32_t kProtectionBit = 1u << 16;
// Frames in a row of another stream that make it a stream of its own inside the input, and
// not damage that happens to hold a header of another stream.
constexpr int kForeignRunFrames = 3;
// A run of frames at the start shorter than this, followed by a longer run of another
// stream, is foreign frames in front of the stream.
constexpr int kLeadingRunFrames = 6;
// Protected frames of a run, all failing their checks and none passing, that show a writer
// computing them wrongly (when the run is shorter, all of them).
constexpr int kCrcJudgeFrames = 3;
// Frames of the chain looked at from a place to judge the stream's facts and CRCs.
constexpr int kLookaheadFrames = 48;
// Foreign frames judged inside the judging of other foreign frames, and frames judged in all
// for one place: bytes full of look-alikes of both streams must not cost more than a few
// frames' worth of checks a place.
constexpr int kForeignDepth = 2;
constexpr int kJudgeBudget = 64;
// Bytes a search may need from one place on: a frame, the header behind it and a tag there.
constexpr int kLookahead = kMp3MaxFrameBytes + 4 + kMp3TagLookahead;
static_assert(kMp3InputChunkBytes > 2 * kMp3MaxFrameBytes + kMp3TagLookahead + 4, "read window too small");

// Free-format frames (bitrate index 0) of one length in a row that make a free-format
// stream, and the fastest such stream looked for (twice the largest index, by lsf).
constexpr int kFreeFormatRun = 3;
constexpr int kFreeFormatMaxKbps[2] = {640, 320};
constexpr uint32_t kStreamMask = 0xFFFE0C00u;
constexpr uint32_t kFreeFormatMask = kStreamMask | 0x0000F000u;
constexpr int kShortestFrameBytes = 4 + 9;  // a header and the shortest side information
// Header places recorded in one damaged region; more are random bytes, not frames.
constexpr size_t kMaxCandidates = 1024;
// Bytes at a damaged region's start kept aside when the window moves past them: the frames
// in front of a long run of damage.
constexpr int kRegionHeadBytes = 4 * kMp3MaxFrameBytes;

uint32_t field(uint32_t word, int low_bit, int width) { return (word >> low_bit) & ((1u << width) - 1u); }
int lsf_of(uint32_t h) { return field(h, 20, 1) ? 1 - static_cast<int>(field(h, 19, 1)) : 1; }
int rate_index_of(uint32_t h) {
  const int bits = static_cast<int>(field(h, 10, 2));
  return field(h, 20, 1) ? bits + 3 * lsf_of(h) : bits + 6;
}

// ---- reading ----

long long input_end(const mp3_frames* f) { return mp3_window_end(f->window); }

// Reads until [at, at + n) is in the window; bytes in front of f->keep make room. False when
// the input ends first, or when the window cannot hold everything from f->keep on: what is
// being judged stays in the window, and a look further ahead than it allows tells nothing.
bool need(mp3_frames* f, FILE* file, long long at, long long n) {
  assert(n <= kMp3InputChunkBytes);
  if (at < f->window.base) return false;  // bytes that have left the window
  f->keep = std::max(std::min(f->keep, at), f->window.base);
  if (at + n - f->keep > kMp3InputChunkBytes) return false;
  return mp3_window_need(&f->window, file, f->keep, at, n);
}

bool holds(const mp3_frames* f, long long at, long long n) { return mp3_window_holds(f->window, at, n); }
uint32_t word_at(const mp3_frames* f, long long at) { return mp3_window_word(f->window, at); }

// The bytes [at, at + n) from the window or from a region's head kept aside; null when
// neither holds them.
const uint8_t* bytes_of(const mp3_frames* f, long long at, long long n) {
  if (holds(f, at, n)) return mp3_window_at(f->window, at);
  const long long head_end = f->region_head_at + static_cast<long long>(f->region_head.size());
  if (at >= f->region_head_at && at + n <= head_end) return f->region_head.data() + (at - f->region_head_at);
  return nullptr;
}

// True when the input has no byte at `at` (it ends there or before).
bool ends_at(mp3_frames* f, FILE* file, long long at) { return !need(f, file, at, 1); }

// Reads through to `to` (or the end of the input), letting every byte in front go.
void skip_to(mp3_frames* f, FILE* file, long long to) {
  while (input_end(f) < to && !f->window.at_end) {
    f->keep = input_end(f);
    (void)need(f, file, f->keep, std::min<long long>(to - f->keep, kMp3InputChunkBytes));
  }
  f->pos = std::min(to, input_end(f));
  f->keep = f->pos;
}

// The tag at `at`, reading as its test asks.
mp3_tag tag_at(mp3_frames* f, FILE* file, long long at) {
  for (;;) {
    if (!holds(f, at, 0)) return mp3_tag{MP3_TAG_NONE, 0, 0};
    const mp3_tag t = mp3_find_tag(mp3_window_view(f->window, at), 0);
    if (t.status != MP3_TAG_NEED_MORE) return t;
    const long long have = input_end(f) - at;
    if (have >= kMp3TagLookahead || !need(f, file, at, have + 1)) {
      const mp3_tag last = mp3_find_tag(mp3_window_view(f->window, at), 0);
      return last.status == MP3_TAG_NEED_MORE ? mp3_tag{MP3_TAG_NONE, 0, 0} : last;
    }
  }
}

// Whether a tag found at `at` stands as one: an ID3v1 tag, whose structure is three letters,
// only where what follows it is the end, a frame or another tag.
bool tag_counts(mp3_frames* f, FILE* file, long long at, const mp3_tag& t) {
  if (t.status == MP3_TAG_UNCHECKED) return true;
  if (t.status != MP3_TAG_FOUND) return false;
  if (t.kind != MP3_TAG_ID3V1) return true;
  const long long end = at + t.bytes;
  if (ends_at(f, file, end)) return true;
  if (need(f, file, end, 4) && dec_frame_bytes(word_at(f, end)) > 0) return true;
  const mp3_tag next = tag_at(f, file, end);
  return next.status == MP3_TAG_FOUND || next.status == MP3_TAG_UNCHECKED;
}

// ---- the chain ----

int stream_length(const mp3_frames* f, uint32_t h) { return mp3_stream_frame_bytes(h, f->stream_header); }

bool foreign_run(mp3_frames* f, FILE* file, long long at, bool weak);
bool foreign_run_at(mp3_frames* f, FILE* file, long long at, bool weak);

// Whether what stands at `at` confirms a frame ending there: the end of the input, a tag,
// frames of another stream, or a frame of the stream that is itself followed by the end (or
// cut by it), a tag or a header of the stream.
bool lands(mp3_frames* f, FILE* file, long long at, int depth = 2) {
  if (!need(f, file, at, 4)) return input_end(f) == at;
  const uint32_t h = word_at(f, at);
  const int length = stream_length(f, h);
  // A frame the end of the input cuts short is the stream's last: it confirms the one before.
  if (length > 0) return depth <= 1 || !need(f, file, at, length) || lands(f, file, at + length, depth - 1);
  const mp3_tag t = tag_at(f, file, at);
  if (t.status == MP3_TAG_FOUND || t.status == MP3_TAG_UNCHECKED) return true;
  return dec_frame_bytes(h) > 0 && foreign_run(f, file, at, true);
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
    while (y < end && holds(f, y, 4)) {
      const uint32_t h = word_at(f, y);
      const int l = stream_length(f, h);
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
    if (z > end || hops <= 1 || !holds(f, z, 4)) continue;
    const uint32_t next = word_at(f, z);
    if (mp3_region_near_header(next, style) && reaches(f, z, next, end, style, hops - 1)) return true;
  }
  return false;
}

// Whether such a chain starts inside [at, at + length) and reaches its end: then the frame's
// own header may be damaged too (a bitrate bit flipped to twice the length over a frame
// whose header is damaged as well), and the cut of the bytes decides. The window holds them.
bool near_chain_inside(const mp3_frames* f, long long at, int length, uint32_t style) {
  constexpr int kHops = 3;
  const long long end = at + length;
  for (long long q = at + 1; q + 4 <= end; ++q) {
    const uint32_t w = word_at(f, q);
    if (mp3_region_near_header(w, style) && reaches(f, q, w, end, style, kHops)) return true;
  }
  return false;
}

// In a stream that packs its main data, whether the frame of `length` bytes at `at` begins
// its main data where the frame in front of it left off (f->spare_bytes) and leaves off
// where the frame at its end begins: the side information agrees with that length.
bool runs_on(const mp3_frames* f, long long at, int length) {
  if (!holds(f, at, length) || !holds(f, at + length, 4)) return false;
  const uint32_t next = word_at(f, at + length);
  const int next_length = stream_length(f, next);
  if (next_length == 0 || !holds(f, at + length, std::min(next_length, kMp3MaxFrameBytes))) return false;
  const mp3_main_data own = mp3_frame_main_data(mp3_window_at(f->window, at), length);
  const mp3_main_data behind = mp3_frame_main_data(mp3_window_at(f->window, at + length), next_length);
  return own.main_data_begin == f->spare_bytes && behind.main_data_begin == own.next_begin;
}

// Whether the frame at `at` follows the last frame handed out in a stream that packs its
// main data: then its side information tells which length it has.
bool packed_here(const mp3_frames* f, long long at) {
  return f->runs_kept >= 2 && f->runs_broken == 0 && f->gap == MP3_GAP_NONE && at == f->pos;
}

// The frame of the stream headed by `h` at `at` is confirmed. A chain inside it that reaches
// its end says its header claims too much, unless in a stream that packs its main data the
// frame's side information agrees with its length and not with the shorter one: then the
// chain inside is a look-alike in its main data.
bool confirmed(mp3_frames* f, FILE* file, long long at, uint32_t h) {
  if (f->judge_budget <= 0) return false;
  --f->judge_budget;
  const int length = stream_length(f, h);
  if (length == 0 || !need(f, file, at, length)) return false;
  if (!lands(f, file, at + length)) return false;
  if (!holds(f, at, length)) return false;
  const long long inside = chain_inside(f, at, length, h);
  if (inside < 0) return true;
  return packed_here(f, at) && runs_on(f, at, length) && !runs_on(f, at, static_cast<int>(inside - at));
}

// The first place inside (at, at + length) where a confirmed frame of the stream starts, or
// -1: a header of another stream whose length passes over it heads no frame.
long long stream_frame_inside(mp3_frames* f, FILE* file, long long at, int length) {
  for (long long q = at + 1; q < at + length; ++q) {
    if (!need(f, file, q, 4)) return -1;
    const uint8_t* p = mp3_window_at(f->window, q);
    const long long span = std::min<long long>(at + length, mp3_window_end(f->window) - 3) - q;
    if (span <= 0) continue;
    const void* sync = std::memchr(p, 0xFF, static_cast<size_t>(span));
    if (sync == nullptr) {
      q += span - 1;
      continue;
    }
    q += static_cast<const uint8_t*>(sync) - p;
    if (!need(f, file, q, 4)) return -1;
    const uint32_t h = word_at(f, q);
    if (stream_length(f, h) > 0 && confirmed(f, file, q, h)) return q;
  }
  return -1;
}

// A header of another stream at `at` that heads frames of their own: kForeignRunFrames in a
// chain, or, where the stream's chain ends (`weak`), fewer that end where the stream goes
// on, at a tag or at the end of the input; none of them passing over a confirmed frame of
// the stream. Inside damaged bytes one look-alike that happens to end where the stream goes
// on is no run.
bool foreign_run(mp3_frames* f, FILE* file, long long at, bool weak) {
  // Judging a foreign frame asks whether the stream's frames inside it are confirmed, which
  // asks what follows them: in bytes full of look-alikes that must not go on and on.
  if (f->foreign_depth >= kForeignDepth || f->judge_budget <= 0) return false;
  --f->judge_budget;
  ++f->foreign_depth;
  const bool run = foreign_run_at(f, file, at, weak);
  --f->foreign_depth;
  return run;
}

bool foreign_run_at(mp3_frames* f, FILE* file, long long at, bool weak) {
  const uint32_t other = word_at(f, at);
  long long y = at;
  for (int k = 0; k < kForeignRunFrames; ++k) {
    if (!need(f, file, y, 4)) return k > 0 && input_end(f) == y;
    const uint32_t h = word_at(f, y);
    const int length = dec_frame_bytes(h);
    if (length == 0 || !dec_same_stream(h, other) || stream_frame_inside(f, file, y, length) >= 0) {
      if (k == 0 || !weak) return false;
      if (stream_length(f, h) > 0) return confirmed(f, file, y, h);
      return tag_counts(f, file, y, tag_at(f, file, y));
    }
    if (!need(f, file, y, length)) return false;
    y += length;
  }
  return true;
}

// ---- handing out ----

void push_item(mp3_frames* f, const mp3_item& item, int gap = MP3_GAP_NONE) {
  f->pending.push_back(mp3_pending{true, item, false, mp3_notice{}, gap});
}

void push_notice(mp3_frames* f, const mp3_notice& notice, int gap = MP3_GAP_NONE) {
  f->pending.push_back(mp3_pending{false, mp3_item{}, true, notice, gap});
}

mp3_item frame_item(long long at, const uint8_t* bytes, int length, uint32_t header) {
  mp3_item item{};
  item.kind = MP3_ITEM_FRAME;
  item.at = at;
  item.bytes = bytes;
  item.length = length;
  item.available = length;
  item.header = header;
  return item;
}

mp3_item silence_item(long long at, uint32_t header) {
  mp3_item item{};
  item.kind = MP3_ITEM_SILENCE;
  item.at = at;
  item.header = header;
  return item;
}

// What a frame handed out as it stood tells of the stream.
void count_confirmed(mp3_frames* f, uint32_t h, int length) {
  if (f->confirmed_frames == 0) f->first_bitrate_index = mp3_bitrate_index(h);
  f->one_bitrate = f->one_bitrate && mp3_bitrate_index(h) == f->first_bitrate_index;
  ++f->confirmed_frames;
  f->confirmed_bytes += length;
}

// Whether the frame behind the one at `at` begins its main data inside this one's own, which
// no stream holds: bytes of one of the two were lost (a cut across a header leaves a frame
// of the right length with another's bytes at its end), or the next one's side information
// is damaged. The next frame's main data are not its own: its reservoir is lost. A next frame
// of another style, or whose CRC fails, is damaged in its own right.
bool next_overlaps(const mp3_frames* f, long long at, uint32_t style, int spare_bytes) {
  if (!holds(f, at, kMp3RegionHeadBytes)) return false;
  const uint32_t next = word_at(f, at);
  const int next_length = stream_length(f, next);
  if (next_length == 0 || !mp3_same_style(next, style)) return false;
  const uint8_t* next_bytes = mp3_window_at(f->window, at);
  const int side = std::min(next_length, kMp3RegionHeadBytes);
  if (!mp3_frame_crc_matches(next_bytes, side)) return false;
  return mp3_frame_main_data(next_bytes, side).main_data_begin > spare_bytes;
}

// Sets the reservoir flag of a frame being handed out from the gap in front of it, and
// keeps what the frame leaves for the next one.
void hand_out_frame(mp3_frames* f, mp3_item* item) {
  const mp3_main_data main_data = mp3_frame_main_data(item->bytes, item->length);
  if (f->gap == MP3_GAP_LOST) {
    item->reservoir_lost = true;
  } else if (f->gap == MP3_GAP_SKIPPED) {
    // Skipped bytes were put between frames, or replaced some: the frame's main data follow
    // the last frame's only when it begins where that one's spare bytes begin.
    item->reservoir_lost = main_data.main_data_begin > 0 && main_data.main_data_begin != f->spare_bytes;
  }
  if (f->gap == MP3_GAP_NONE && f->spare_bytes >= 0 && !item->damaged) {
    ++(main_data.main_data_begin == f->spare_bytes ? f->runs_kept : f->runs_broken);
  }
  const bool overlap = !item->damaged && next_overlaps(f, item->at + item->length, item->header, main_data.spare_bytes);
  f->gap = overlap ? MP3_GAP_LOST : MP3_GAP_NONE;
  f->spare_bytes = item->damaged ? -1 : main_data.next_begin;
  f->last_main_data_begin = item->damaged ? -1 : main_data.main_data_begin;
  if (!item->damaged) {
    f->last_header = item->header;
    count_confirmed(f, item->header, item->length);
  }
}

// The header whose channels a frame lost in damage takes: the frame's in front of it.
uint32_t silence_header(const mp3_frames* f, uint32_t after) {
  if (f->last_header != 0) return f->last_header;
  return after != 0 ? after : f->stream_header;
}

double mean_bytes(const mp3_frames* f) {
  if (f->info_mean_bytes > 0) return f->info_mean_bytes;
  return f->confirmed_frames > 0 ? static_cast<double>(f->confirmed_bytes) / static_cast<double>(f->confirmed_frames)
                                 : 0.0;
}

// Whether the zeros of a missing piece of the input begin inside the main data of the frame
// `s` (its `bytes`) and run on past its end: its own main data are partly lost. Zeros in
// the spare bytes behind its main data are no loss.
bool zeroed_tail(const mp3_frames* f, const mp3_segment& s, const uint8_t* bytes) {
  const long long end = s.at + s.bytes;
  const int spare = mp3_frame_main_data(bytes, static_cast<int>(s.bytes)).spare_bytes;
  const long long data_end = end - std::max(spare, 0);
  for (const mp3_zero_run& z : f->zeros) {
    if (z.from < data_end && z.to > end) return true;
  }
  return false;
}

// A header for the lost frame `s` of one frame's length: the frame's in front of it (or
// behind it) with the bitrate and padding that give the length; 0 when none does.
uint32_t lost_header(const mp3_frames* f, const mp3_segment& s, uint32_t after) {
  const uint32_t reference = silence_header(f, after);
  uint32_t found = 0;
  for (uint32_t bitrate = 1; bitrate < 15; ++bitrate) {
    for (uint32_t padding = 0; padding < 2; ++padding) {
      const uint32_t h = (reference & ~0x0000F200u) | bitrate << 12 | padding << 9;
      if (stream_length(f, h) != s.bytes) continue;
      if (found == 0 || bitrate == static_cast<uint32_t>(mp3_bitrate_index(reference))) found = h;
    }
  }
  return found;
}

// Whether the frame of `bytes` read with `header` is a frame whose side information holds:
// the frame behind it (main_data_begin `next_begin`) begins its main data where this one's
// spare bytes begin. Then its main data, though the frame itself is given as silence, serve
// the frames after it.
bool main_data_run_on(const uint8_t* bytes, int length, uint32_t header, int next_begin) {
  if (next_begin < 0 || length > kMp3MaxFrameBytes) return false;
  uint8_t frame[kMp3MaxFrameBytes];
  std::memcpy(frame, bytes, static_cast<size_t>(length));
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
  // Zeroed side information claims no main data at all: a full reservoir would hide that.
  const int side_info_end = std::min(length, 4 + ((header & kProtectionBit) ? 0 : 2) + 32);
  if (std::all_of(frame + 4, frame + side_info_end, [](uint8_t b) { return b == 0; })) return false;
  return mp3_frame_main_data(frame, length).next_begin == next_begin;
}

// The main data of a frame the input's end cuts short, `available` of its `length` bytes
// there: decodable when its own main data end in front of the cut (the cut took only bytes
// that the frames after it would have used).
bool own_data_there(const uint8_t* bytes, int available, int length) {
  if (length > kMp3MaxFrameBytes || available >= length) return false;
  uint8_t frame[kMp3MaxFrameBytes] = {};
  std::memcpy(frame, bytes, static_cast<size_t>(available));
  const mp3_main_data m = mp3_frame_main_data(frame, length);
  return m.spare_bytes >= 0 && length - m.spare_bytes <= available;
}

// Queues what the cut of a damaged region found: frames that decode, mended frames, and one
// notice per run of damage in front of the silences it holds. `after_begin` is the
// main_data_begin of the frame behind the region, -1 when unknown; `at_end`: the region
// runs to the end of the input.
void queue_segments(mp3_frames* f, uint32_t after, int after_begin, bool at_end) {
  mp3_notice group{};
  bool open = false;
  size_t first_of_group = 0;
  const auto close = [&] {
    if (!open) return;
    open = false;
    if (first_of_group < f->pending.size()) {
      mp3_pending& p = f->pending[first_of_group];
      p.has_notice = true;
      p.notice = group;
    } else {
      // Junk alone: the frame behind it may still find its main data in front of the junk.
      push_notice(f, group, MP3_GAP_SKIPPED);
    }
  };
  const auto add = [&](const mp3_segment& s) {
    if (!open) {
      open = true;
      group = mp3_notice{MP3_NOTICE_DAMAGE, s.at, s.at, 0, 0, 0, false};
      first_of_group = f->pending.size();
    }
    group.to = s.at + s.bytes;
    group.frames += s.frames;
  };
  const long long region_end = f->segments.empty() ? 0 : f->segments.back().at + f->segments.back().bytes;
  for (const mp3_segment& s : f->segments) {
    const uint8_t* bytes = s.bytes <= kMp3MaxFrameBytes ? bytes_of(f, s.at, s.bytes) : nullptr;
    const bool whole = bytes != nullptr;
    const bool framed = s.kind == MP3_SEGMENT_FRAME || s.kind == MP3_SEGMENT_DAMAGED || s.kind == MP3_SEGMENT_CUT;
    if (s.kind == MP3_SEGMENT_PASSED || (whole && framed && mp3_is_info_frame(bytes, static_cast<int>(s.bytes)))) {
      close();
      continue;
    }
    if (s.kind == MP3_SEGMENT_FRAME && whole && !zeroed_tail(f, s, bytes)) {
      close();
      push_item(f, frame_item(s.at, bytes, static_cast<int>(s.bytes), s.header));
      continue;
    }
    if (s.kind == MP3_SEGMENT_DAMAGED && s.mendable && whole) {
      close();
      mp3_item item = frame_item(s.at, bytes, static_cast<int>(s.bytes), s.header);
      item.mended = true;
      push_item(f, item);
      continue;
    }
    if (s.kind == MP3_SEGMENT_CUT && at_end && s.at + s.bytes == region_end && whole) {
      // The input ends inside this frame: a warning of its own, and its audio where the
      // bytes hold all of it.
      close();
      const int length = stream_length(f, s.header);
      if (own_data_there(bytes, static_cast<int>(s.bytes), length)) {
        mp3_item item = frame_item(s.at, bytes, length, s.header);
        item.ends_inside = true;
        item.available = static_cast<int>(s.bytes);
        push_item(f, item);
        continue;
      }
      add(mp3_segment{s.kind, s.at, s.bytes, 1, s.header, false});
      group.ends_inside = true;
      push_item(f, silence_item(s.at, s.header), MP3_GAP_LOST);
      close();
      continue;
    }
    mp3_segment counted = s;
    if (framed) counted.frames = 1;
    add(counted);
    // A lone frame whose header is damaged or lost, but whose side information the frame
    // behind it confirms, is given as silence with its main data kept for the frames after it.
    if (whole && counted.frames == 1 && s.kind != MP3_SEGMENT_FRAME) {
      const uint32_t header = s.kind == MP3_SEGMENT_LOST ? lost_header(f, s, after) : s.header;
      const size_t k = static_cast<size_t>(&s - f->segments.data());
      int next_begin = after_begin;
      if (k + 1 < f->segments.size()) {
        const mp3_segment& next = f->segments[k + 1];
        const uint8_t* next_bytes = next.bytes <= kMp3MaxFrameBytes ? bytes_of(f, next.at, next.bytes) : nullptr;
        next_begin = next.kind == MP3_SEGMENT_FRAME && next_bytes != nullptr
                         ? mp3_frame_main_data(next_bytes, static_cast<int>(next.bytes)).main_data_begin
                         : -1;
      }
      if (header != 0 && main_data_run_on(bytes, static_cast<int>(s.bytes), header, next_begin)) {
        mp3_item item = frame_item(s.at, bytes, static_cast<int>(s.bytes), header);
        item.damaged = true;
        item.counted = true;
        push_item(f, item);
        continue;
      }
    }
    const uint32_t header = s.kind == MP3_SEGMENT_LOST ? silence_header(f, after) : s.header;
    for (int k = 0; k < counted.frames; ++k) push_item(f, silence_item(s.at, header), MP3_GAP_LOST);
  }
  close();
}

// ---- damaged regions ----

enum class region_end { frame, tag, foreign, end, ape_tag, free_format };

// Whether a word is worth recording before the stream is known: sync and Layer III bits with
// at most one of them flipped; the stream's own test sorts them once it is known.
constexpr uint32_t kLooseMask = 0xFFE60000u;
constexpr uint32_t kLooseBits = 0xFFE20000u;
bool loosely_near(uint32_t w) {
  const uint32_t d = (w ^ kLooseBits) & kLooseMask;
  return (d & (d - 1)) == 0;
}

// Records what the damaged bytes at `at` may hold; `reference` 0: the stream is not known yet.
void record(mp3_frames* f, long long at, uint32_t reference) {
  if (!holds(f, at, 4)) return;
  const uint32_t w = word_at(f, at);
  if (w == 0) {
    if (!f->zeros.empty() && f->zeros.back().to >= at) {
      f->zeros.back().to = std::max(f->zeros.back().to, at + 4);
    } else {
      f->zeros.push_back({at, at + 4});
    }
    return;
  }
  const bool near = reference != 0 ? mp3_region_near_header(w, reference) : loosely_near(w);
  if (!near || f->candidates.size() >= kMaxCandidates) return;
  mp3_region_candidate c{at, w, {}};
  const long long held = std::min<long long>(kMp3RegionHeadBytes, input_end(f) - at);
  std::memcpy(c.head, mp3_window_at(f->window, at), static_cast<size_t>(held));
  f->candidates.push_back(c);
}

// Whether one of `markers` begins within `limit` bytes of `x`. `*cache` keeps where the last
// search found the first one, or where it stopped finding none, so that the bytes are
// searched once, not once from every place.
bool marker_within(mp3_frames* f, FILE* file, long long x, std::initializer_list<const char*> markers, long long limit,
                   long long* cache) {
  if (*cache >= x && *cache - x > limit) return false;   // none before *cache
  if (*cache >= x && *cache < input_end(f)) {
    const uint8_t* at = mp3_window_at(f->window, *cache);
    for (const char* marker : markers) {
      const size_t n = std::strlen(marker);
      if (holds(f, *cache, static_cast<long long>(n)) && std::memcmp(at, marker, n) == 0) return *cache - x <= limit;
    }
  }
  (void)need(f, file, x, std::min<long long>(limit + 16, kMp3InputChunkBytes));
  const uint8_t* from = mp3_window_at(f->window, x);
  const uint8_t* end = mp3_window_at(f->window, input_end(f));
  const uint8_t* first = end;
  for (const char* marker : markers) first = std::min(first, std::search(from, end, marker, marker + std::strlen(marker)));
  *cache = x + (first - from);
  return *cache - x <= limit;
}

// Whether a tag may start at `x` of a damaged region, its first byte `c`: a Lyrics3 tag needs
// its end within its longest length, an APE tag its header or footer within its longest walk.
bool tag_may_start(mp3_frames* f, FILE* file, long long x, uint8_t c) {
  if (c == 'T' || c == 'I') return true;
  if (c == 'L') return marker_within(f, file, x, {"LYRICSEND", "LYRICS200"}, kMp3Lyrics3MaxBytes, &f->next_lyrics3_end);
  if (c == 'A') return marker_within(f, file, x, {"APETAGEX"}, kMp3ApeWalkBytes, &f->next_ape_frame);
  return false;
}

bool starts_stream(mp3_frames* f, FILE* file, long long at);
bool free_format_header(uint32_t h);
bool free_format_run(mp3_frames* f, FILE* file, long long at, uint32_t header);

// Scans from the damaged bytes at `start` to where the stream goes on: a confirmed frame, a
// tag, frames of another stream, or the end of the input; `*q` is that place. With an APE
// header at `start` whose footer is due at `ape_footer` (the tag's end 32 bytes on), the
// scan stops there with region_end::ape_tag when the footer stands in place. Before the
// stream is known (f->stream_header 0) it searches for it from `start` on: the first frame
// whose chain starts the stream, or a free-format stream.
region_end scan_region(mp3_frames* f, FILE* file, long long start, long long* q, long long ape_footer = -1,
                       long long ape_size = 0) {
  f->candidates.clear();
  f->zeros.clear();
  const bool searching = f->stream_header == 0;
  const uint32_t reference = f->last_header != 0 ? f->last_header : f->stream_header;
  f->keep = start;
  // The region's first bytes go aside: a long region moves the window past them.
  (void)need(f, file, start, kRegionHeadBytes);
  const long long head = std::min<long long>(kRegionHeadBytes, input_end(f) - start);
  f->region_head.assign(mp3_window_at(f->window, start), mp3_window_at(f->window, start) + std::max(head, 0LL));
  f->region_head_at = start;
  f->next_lyrics3_end = -1;
  f->next_ape_frame = -1;
  for (long long x = start;; ++x) {
    if (ape_footer >= 0 && x == ape_footer + kMp3ApeFrameBytes) {
      if (holds(f, ape_footer, kMp3ApeFrameBytes) &&
          mp3_ape_footer_at(mp3_window_view(f->window, ape_footer), 0, ape_size)) {
        *q = x;
        return region_end::ape_tag;
      }
    }
    if (!need(f, file, x, 1)) {
      *q = input_end(f);
      if (ape_footer >= 0 && *q == ape_footer + kMp3ApeFrameBytes) return region_end::ape_tag;
      return region_end::end;
    }
    // Keep the bytes a frame starting here needs.
    f->keep = std::max(f->keep, x - (kMp3InputChunkBytes - kLookahead));
    f->judge_budget = kJudgeBudget;
    const bool header_here = need(f, file, x, 4);
    if (header_here) {
      const uint32_t w = word_at(f, x);
      if ((w & kDecSyncMask) == kDecSyncMask && (x > start || searching)) {
        if (searching) {
          if (dec_frame_bytes(w) > 0 && starts_stream(f, file, x)) {
            *q = x;
            return region_end::frame;
          }
          if (free_format_header(w) && free_format_run(f, file, x, w)) {
            *q = x;
            return region_end::free_format;
          }
        } else if (stream_length(f, w) > 0) {
          if (confirmed(f, file, x, w)) {
            *q = x;
            return region_end::frame;
          }
        } else if (dec_frame_bytes(w) > 0 && foreign_run(f, file, x, false)) {
          *q = x;
          return region_end::foreign;
        }
      }
      record(f, x, reference);
    }
    if (searching || x == start) continue;
    const uint8_t c = *mp3_window_at(f->window, x);
    if (tag_may_start(f, file, x, c) && tag_counts(f, file, x, tag_at(f, file, x))) {
      *q = x;
      return region_end::tag;
    }
  }
}

// What the frames of the chain from `at` on, as far as the window reaches, tell of the
// stream: their count and bytes, whether they all have one bitrate, and whether they pack
// their main data back to back.
struct chain_facts {
  int frames = 0;
  long long bytes = 0;
  bool one_bitrate = true;
  int runs_kept = 0;
  int runs_broken = 0;
};
chain_facts look_ahead(mp3_frames* f, FILE* file, long long at) {
  chain_facts c;
  int next_begin = -1;
  for (long long y = at; c.frames < kLookaheadFrames; ++c.frames) {
    if (!need(f, file, y, 4)) break;
    const uint32_t h = word_at(f, y);
    const int length = stream_length(f, h);
    if (length == 0 || !need(f, file, y, length)) break;
    const mp3_main_data m = mp3_frame_main_data(mp3_window_at(f->window, y), length);
    if (next_begin >= 0) ++(m.main_data_begin == next_begin ? c.runs_kept : c.runs_broken);
    next_begin = m.next_begin;
    c.one_bitrate = c.one_bitrate && mp3_bitrate_index(h) == mp3_bitrate_index(word_at(f, at));
    c.bytes += length;
    y += length;
  }
  return c;
}

const uint8_t* region_bytes(const void* source, long long at, int n) {
  return bytes_of(static_cast<const mp3_frames*>(source), at, n);
}

// The facts a damaged region [start, q) is cut by: the confirmed frames' and, in front of
// the stream, those of the frames ahead.
mp3_region_facts region_facts(mp3_frames* f, FILE* file, long long q, uint32_t after, bool leading, long long ahead) {
  mp3_region_facts facts{};
  facts.stream = f->stream_header;
  facts.before = leading ? 0 : f->last_header;
  facts.after = after;
  if (f->has_info && f->info.has_toc) {
    facts.info = &f->info;
    facts.info_at = f->info_at;
  }
  facts.leading = leading;
  facts.trailing = after == 0 && q == input_end(f) && f->window.at_end;
  facts.after_main_data_begin = -1;
  facts.before_next_begin = leading ? -1 : f->spare_bytes;
  facts.before_main_data_begin = leading ? -1 : f->last_main_data_begin;
  facts.bytes_at = region_bytes;
  facts.source = f;
  const bool info_vbr = f->has_info && f->info_vbr;
  if (leading) {
    const chain_facts frames_ahead = look_ahead(f, file, ahead);
    facts.bitrate_index = mp3_bitrate_index(after);
    facts.one_bitrate = f->has_info ? !info_vbr : frames_ahead.one_bitrate;
    facts.mean_bytes = f->info_mean_bytes > 0   ? f->info_mean_bytes
                       : frames_ahead.frames > 0 ? static_cast<double>(frames_ahead.bytes) / frames_ahead.frames
                                                 : 0.0;
    facts.packed = frames_ahead.runs_kept >= 2 && frames_ahead.runs_broken == 0;
  } else {
    facts.bitrate_index =
        f->confirmed_frames > 0 ? f->first_bitrate_index : mp3_bitrate_index(after ? after : f->stream_header);
    // Before any frame is confirmed only an info frame tells that the bitrate varies.
    facts.one_bitrate = (f->confirmed_frames == 0 ? !info_vbr : f->one_bitrate) &&
                        (after == 0 || mp3_bitrate_index(after) == facts.bitrate_index);
    facts.mean_bytes = mean_bytes(f);
    facts.packed = f->runs_kept >= 2 && f->runs_broken == 0;
  }
  if (after != 0 && (leading ? need(f, file, q, stream_length(f, after)) : holds(f, q, stream_length(f, after)))) {
    facts.after_main_data_begin = mp3_frame_main_data(mp3_window_at(f->window, q), stream_length(f, after)).main_data_begin;
  }
  return facts;
}

// Cuts the damaged bytes [start, q) and queues what they held; in front of the stream the
// stream's facts are read from its frames at `ahead` on.
void resolve(mp3_frames* f, FILE* file, long long start, long long q, uint32_t after, bool leading,
             long long ahead = -1) {
  const mp3_region_facts facts = region_facts(f, file, q, after, leading, ahead);
  mp3_resolve_region(start, q, f->candidates, f->zeros, facts, &f->segments);
  queue_segments(f, after, facts.after_main_data_begin, facts.trailing);
}

// The damaged bytes at f->pos: scanned, cut and queued; the chain goes on behind them.
void pass_damage(mp3_frames* f, FILE* file, long long ape_footer = -1, long long ape_size = 0) {
  const long long start = f->pos;
  long long q = start;
  const region_end end = scan_region(f, file, start, &q, ape_footer, ape_size);
  if (end == region_end::ape_tag) {
    f->pos = q;
    f->keep = q;
    return;
  }
  uint32_t after = 0;
  if (end == region_end::frame) after = word_at(f, q);
  resolve(f, file, start, q, after, false);
  f->pos = q;
  if (end == region_end::end) f->ended = true;
}

// ---- frames of another stream ----

// Frames of another stream at f->pos: skipped to where the stream itself goes on, with a
// notice naming them; when the input ends first (or a tag stands), the input goes on as the
// other stream and ends there.
void pass_foreign(mp3_frames* f, FILE* file) {
  const long long start = f->pos;
  uint32_t other = word_at(f, start);
  const uint32_t first = other;
  long long y = start;
  bool resumes = false;
  for (;;) {
    f->keep = y;
    f->judge_budget = kJudgeBudget;
    if (!need(f, file, y, 4)) break;
    const uint32_t h = word_at(f, y);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, other)) {
      const long long inside = stream_frame_inside(f, file, y, length);
      if (inside >= 0) {
        y = inside;
        resumes = true;
        break;
      }
      skip_to(f, file, y + length);
      y = f->pos;
      continue;
    }
    if (stream_length(f, h) > 0 && confirmed(f, file, y, h)) {
      resumes = true;
      break;
    }
    if (tag_counts(f, file, y, tag_at(f, file, y))) break;
    // Damage among the other stream's frames: on to the next frame of either.
    long long q = y;
    f->pos = y;
    const region_end end = scan_region(f, file, y, &q);
    y = q;
    if (end == region_end::frame) {
      resumes = true;
      break;
    }
    if (end != region_end::foreign) break;
    other = word_at(f, y);
  }
  f->pos = y;
  f->keep = y;
  if (resumes) {
    push_notice(f, mp3_notice{MP3_NOTICE_FOREIGN, start, y, 0, first, 0, false}, MP3_GAP_SKIPPED);
  } else {
    push_notice(f, mp3_notice{MP3_NOTICE_CONTINUES, start, y, 0, first, 0, false});
    f->ended = true;
  }
}

// ---- CRC ----

// Whether a protected frame of the chain from `at` on, as far as the window reaches, passes
// its check; `*failed` counts those that fail.
bool check_passes_ahead(mp3_frames* f, FILE* file, long long at, int* failed) {
  long long y = at;
  for (int k = 0; k < kLookaheadFrames; ++k) {
    if (!need(f, file, y, 4)) break;
    const uint32_t h = word_at(f, y);
    const int l = stream_length(f, h);
    if (l == 0 || !need(f, file, y, l)) break;
    if (!(h & kProtectionBit)) {
      if (mp3_frame_crc_matches(mp3_window_at(f->window, y), l)) return true;
      ++*failed;
    }
    y += l;
  }
  return false;
}

// A run of frames of one stream begins: the input's start, a join (a tag or an info frame
// between frames), frames of another stream passed.
void new_crc_run(mp3_frames* f) { f->crc_mode = MP3_CRC_UNJUDGED; }

// Whether the protected frame at `at` is to be given as damage: its CRC fails while other
// protected frames of its run pass theirs. When no other frame of the run passes its check,
// as far as the window reaches, the run's writer computes them wrongly: they are ignored
// from there on (the run's first protected frame, or where the failing checks begin in a
// stream joined on without a tag), with a notice. A check that passes later in the run
// trusts them again.
bool crc_fails(mp3_frames* f, FILE* file, long long at, int length) {
  if (mp3_frame_crc_matches(mp3_window_at(f->window, at), length)) {
    f->crc_mode = MP3_CRC_TRUSTED;
    return false;
  }
  if (f->crc_mode == MP3_CRC_IGNORED) return false;
  int failed = 0;
  const bool passes = check_passes_ahead(f, file, at + length, &failed);
  // The frame's own bytes stay: f->keep is `at`.
  if (passes || (f->crc_mode == MP3_CRC_TRUSTED && failed < kCrcJudgeFrames)) return true;
  f->crc_mode = MP3_CRC_IGNORED;
  push_notice(f, mp3_notice{MP3_NOTICE_CRC_IGNORED, at, at, 0, 0, 0, false});
  return false;
}

// ---- the start ----

// A Layer III header that only its free-format bitrate keeps from being decoded.
bool free_format_header(uint32_t h) {
  return (h & kDecSyncMask) == kDecSyncMask && field(h, 19, 2) != 1 && field(h, 17, 2) == 1 && field(h, 12, 4) == 0 &&
         field(h, 10, 2) != 3;
}

// Whether a run of free-format frames of one length starts at `at`: other data often hold a
// free-format header and a like one within a frame's length, but rarely a row of them at
// equal distances. The padding bit adds one byte to a frame.
bool free_format_run(mp3_frames* f, FILE* file, long long at, uint32_t header) {
  const int lsf = lsf_of(header);
  const int longest = (lsf ? 72000 : 144000) * kFreeFormatMaxKbps[lsf] / dec_sample_rates[rate_index_of(header)] + 1;
  (void)need(f, file, at, static_cast<long long>(kFreeFormatRun) * longest + 4);
  const auto matches = [&](long long y) {
    return holds(f, y, 4) && (word_at(f, y) & kFreeFormatMask) == (header & kFreeFormatMask);
  };
  const auto padding = [&](long long y) { return static_cast<int>(field(word_at(f, y), 9, 1)); };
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

// Frames of one stream in a chain from `at`, at most `most`, within what the window holds
// from f->keep on; `*after` is where the chain stops.
int run_length(mp3_frames* f, FILE* file, long long at, int most, long long* after) {
  const uint32_t first = word_at(f, at);
  long long y = at;
  int n = 0;
  while (n < most) {
    if (y + 4 - f->keep > kMp3InputChunkBytes || !need(f, file, y, 4)) break;
    const uint32_t h = word_at(f, y);
    const int l = dec_frame_bytes(h);
    if (l == 0 || !dec_same_stream(h, first) || y + l + 4 - f->keep > kMp3InputChunkBytes) break;
    if (!need(f, file, y, l)) break;
    y += l;
    ++n;
  }
  *after = y;
  return n;
}

// Whether the header at `at` starts the stream: it and the two frames behind it chain, or
// fewer reach the end of the input or a tag; and no chain starts inside the first one.
bool starts_stream(mp3_frames* f, FILE* file, long long at) {
  const uint32_t first = word_at(f, at);
  const auto chained = [&] {
    long long y = at;
    for (int k = 0; k < 3; ++k) {
      if (!need(f, file, y, 4)) return k > 0 && input_end(f) == y;
      const uint32_t h = word_at(f, y);
      const int l = dec_frame_bytes(h);
      if (l == 0 || !dec_same_stream(h, first)) {
        if (k == 0) return false;
        const mp3_tag t = tag_at(f, file, y);
        return t.status == MP3_TAG_FOUND || t.status == MP3_TAG_UNCHECKED;
      }
      // The input ending inside the second or third frame ends the stream there.
      if (!need(f, file, y, l)) return k > 0 && f->window.at_end && input_end(f) < y + l;
      y += l;
    }
    return true;
  };
  // The chain inside the first frame is looked for last: it walks from every sync in it,
  // and bytes full of look-alikes that chain no further must cost no more than other junk.
  if (!chained() || !holds(f, at, dec_frame_bytes(first))) return false;
  const uint32_t saved = f->stream_header;
  f->stream_header = first;
  const bool inside = chain_inside(f, at, dec_frame_bytes(first), first) >= 0;
  f->stream_header = saved;
  return !inside;
}

// An ID3v2 tag at the start of the input: passed to its end. Its size field may be damaged:
// when a chain of frames starts behind its own frames (and their padding) but before the
// end its size claims, the frames start there, with a notice.
long long pass_leading_id3v2(mp3_frames* f, FILE* file) {
  const mp3_tag tag = tag_at(f, file, 0);
  if (tag.status != MP3_TAG_FOUND || tag.kind != MP3_TAG_ID3V2) return 0;
  const long long claimed_end = tag.bytes;
  const int version = *mp3_window_at(f->window, 3);
  // Walk the tag's own frames, reading through long ones (pictures).
  long long at = 0;
  if (need(f, file, 0, kMp3Id3v2HeaderBytes + 16)) {
    const mp3_id3v2_step s = mp3_id3v2_frames_start(mp3_window_view(f->window, 0), 0);
    at = s.status == MP3_TAG_FOUND ? s.bytes : kMp3Id3v2HeaderBytes;
  } else {
    at = kMp3Id3v2HeaderBytes;
  }
  while (at < claimed_end) {
    f->keep = at;
    if (!need(f, file, at, 16)) (void)need(f, file, at, 1);
    if (!holds(f, at, 1)) break;
    mp3_id3v2_step s = mp3_id3v2_frame_at(mp3_window_view(f->window, at), 0, version);
    if (s.status != MP3_TAG_FOUND || at + s.bytes > claimed_end) break;
    skip_to(f, file, at + s.bytes);
    at = f->pos;
  }
  // Padding, or the frames of a tag whose size claims too much.
  for (long long x = std::max<long long>(at, kMp3Id3v2HeaderBytes); x < claimed_end; ++x) {
    f->keep = std::max(f->keep, x - (kMp3InputChunkBytes - 2 * kLookahead));
    if (!need(f, file, x, 4)) break;
    const uint32_t w = word_at(f, x);
    if ((w & kDecSyncMask) == kDecSyncMask && dec_frame_bytes(w) > 0 && starts_stream(f, file, x)) {
      push_notice(f, mp3_notice{MP3_NOTICE_TAG_SIZE, 0, x, 0, 0, claimed_end, false});
      return x;
    }
  }
  skip_to(f, file, claimed_end);
  return f->pos;
}

void reset(mp3_frames* f) {
  mp3_window_reset(&f->window);
  f->keep = 0;
  f->pos = 0;
  f->ended = false;
  f->stream_header = 0;
  f->last_header = 0;
  f->confirmed_frames = 0;
  f->confirmed_bytes = 0;
  f->first_bitrate_index = 0;
  f->one_bitrate = true;
  f->has_info = false;
  f->info = mp3_info_frame{};
  f->info_at = 0;
  f->info_mean_bytes = 0;
  f->info_vbr = false;
  new_crc_run(f);
  f->gap = MP3_GAP_NONE;
  f->spare_bytes = -1;
  f->last_main_data_begin = -1;
  f->runs_kept = 0;
  f->runs_broken = 0;
  f->foreign_depth = 0;
  f->judge_budget = kJudgeBudget;
  f->pending.clear();
  f->pending_next = 0;
  f->notices.clear();
  f->region_head.clear();
  f->region_head_at = 0;
}

// ---- the next item ----

// `h` with the protection and mode of `style`.
uint32_t with_style_of(uint32_t h, uint32_t style) {
  constexpr uint32_t kStyleBits = kProtectionBit | 0x000000C0u;
  return (h & ~kStyleBits) | (style & kStyleBits);
}

// The frame of the stream at f->pos, when the chain confirms it: handed out in `item`.
bool take_frame(mp3_frames* f, FILE* file, mp3_item* item) {
  const long long at = f->pos;
  f->judge_budget = kJudgeBudget;
  const uint32_t h = word_at(f, at);
  const int length = stream_length(f, h);
  if (!confirmed(f, file, at, h)) return false;
  if (near_chain_inside(f, at, length, h) && !(packed_here(f, at) && runs_on(f, at, length))) return false;
  const uint32_t next = holds(f, at + length, 4) ? word_at(f, at + length) : 0;
  const bool next_of_stream = next != 0 && stream_length(f, next) > 0;
  f->keep = at;
  *item = frame_item(at, mp3_window_at(f->window, at), length, h);
  // A protection or channel-count bit that disagrees with the frames on both sides.
  const bool odd_style = f->last_header != 0 && !mp3_same_style(h, f->last_header) &&
                         (!next_of_stream || !mp3_same_style(h, next));
  // Side information that claims more main data than the frame holds is damaged.
  item->damaged = odd_style || (!(h & kProtectionBit) && crc_fails(f, file, at, length)) ||
                  mp3_frame_main_data(mp3_window_at(f->window, at), length).spare_bytes < 0;
  // A damaged frame is given as silence; its main data stay for the frames after it, found
  // behind side information of the size the frames around it have.
  if (odd_style) item->header = with_style_of(h, f->last_header);
  // The CRC check may have read on: the frame's bytes stay, as f->keep is `at`.
  item->bytes = mp3_window_at(f->window, at);
  f->pos = at + length;
  return true;
}

// An info frame at `at` (of the stream, once it is known): passed, its counts read when it
// is the first. The place behind it, or `at` when none stands there.
long long pass_info_frame(mp3_frames* f, FILE* file, long long at) {
  if (!need(f, file, at, 4)) return at;
  const uint32_t h = word_at(f, at);
  const int length = dec_frame_bytes(h);
  if (length == 0 || (f->stream_header != 0 && stream_length(f, h) == 0) || !need(f, file, at, length)) return at;
  mp3_info_frame info{};
  if (!mp3_read_info_frame(mp3_window_at(f->window, at), length, &info)) return at;
  if (f->has_info) return at + length;
  f->has_info = true;
  f->info = info;
  f->info_at = at;
  f->info_header = h;
  f->info_vbr = info.kind != MP3_INFO_INFO;
  if (info.has_frames && info.has_bytes && info.frames > 0 && info.bytes > 0) {
    // Counts whose mean no frame of the stream has are not the stream's: a lost run
    // counted from a mean of a fraction of a byte would be billions of frames.
    const double mean = static_cast<double>(info.bytes) / static_cast<double>(info.frames);
    const uint32_t shortest = (h & ~0x0000F200u) | 1u << 12;
    const uint32_t longest = (h & ~0x0000F200u) | 14u << 12 | 1u << 9;
    if (mean >= dec_frame_bytes(shortest) && mean <= dec_frame_bytes(longest)) f->info_mean_bytes = mean;
  }
  return at + length;
}

// Frames of another stream in front of the stream that starts at `*start`: a short run of
// them in front of a longer run of the stream, or a run from `lead` that ends where the
// stream starts; passed with a notice. The place the stream's bytes begin behind them.
long long pass_foreign_in_front(mp3_frames* f, FILE* file, long long lead, long long* start) {
  long long run_end = 0;
  f->keep = std::min(f->keep, *start);
  int run = run_length(f, file, *start, kLeadingRunFrames, &run_end);
  while (run < kLeadingRunFrames && holds(f, run_end, 4)) {
    const uint32_t w = word_at(f, run_end);
    if (dec_frame_bytes(w) == 0 || dec_same_stream(w, word_at(f, *start)) || !starts_stream(f, file, run_end)) break;
    long long next_end = 0;
    const int next_run = run_length(f, file, run_end, kLeadingRunFrames, &next_end);
    if (next_run <= run) break;
    push_notice(f, mp3_notice{MP3_NOTICE_FOREIGN, *start, run_end, 0, word_at(f, *start), 0, false});
    *start = run_end;
    lead = *start;
    run = next_run;
    run_end = next_end;
    f->keep = *start;
  }
  if (*start > lead && holds(f, lead, 4) && dec_frame_bytes(word_at(f, lead)) > 0 &&
      !dec_same_stream(word_at(f, lead), word_at(f, *start))) {
    const uint32_t other = word_at(f, lead);
    long long y = lead;
    while (y < *start && holds(f, y, 4) && dec_same_stream(word_at(f, y), other) && dec_frame_bytes(word_at(f, y)) > 0) {
      y += dec_frame_bytes(word_at(f, y));
    }
    if (y == *start) {
      push_notice(f, mp3_notice{MP3_NOTICE_FOREIGN, lead, *start, 0, other, 0, false});
      lead = *start;
    }
  }
  return lead;
}

// Where the stream's frames begin at `start`: a first frame whose protection or channel count
// disagrees with the two frames behind it, which agree, is damaged, and the stream's own
// frames begin with the second.
long long first_of_style(const mp3_frames* f, long long start) {
  const uint32_t h = word_at(f, start);
  const long long second = start + dec_frame_bytes(h);
  if (!holds(f, second, 4) || stream_length(f, word_at(f, second)) == 0) return start;
  const uint32_t h2 = word_at(f, second);
  const long long third = second + dec_frame_bytes(h2);
  if (!mp3_same_style(h, h2) && holds(f, third, 4) && stream_length(f, word_at(f, third)) > 0 &&
      mp3_same_style(h2, word_at(f, third))) {
    return second;
  }
  return start;
}

}  // namespace

int mp3_frames_open(mp3_frames* f, FILE* file, uint32_t* first_header, mp3_info_frame* info) {
  reset(f);
  *info = mp3_info_frame{};
  long long lead = pass_leading_id3v2(f, file);
  // An info frame heading the stream: the bytes behind it are the stream's.
  const long long behind_info = pass_info_frame(f, file, lead);
  const bool headed = behind_info != lead;
  lead = behind_info;
  long long start = lead;
  const region_end found = scan_region(f, file, lead, &start);
  if (found == region_end::free_format) return MP3_OPEN_FREE_FORMAT;
  if (found != region_end::frame) return MP3_OPEN_NO_FRAME;
  lead = pass_foreign_in_front(f, file, lead, &start);
  f->stream_header = word_at(f, start);
  // The stream's own info frame, where the chain starts with it; the bytes in front of it,
  // or of a first frame of another style than those behind it, are cut as the stream's.
  long long first = pass_info_frame(f, file, start);
  if (!need(f, file, first, 4) || stream_length(f, word_at(f, first)) == 0) first = start;
  long long region_to = start;
  if (first == start) {
    first = first_of_style(f, start);
    if (first != start) record(f, start, f->stream_header);
    region_to = first;
  }
  f->stream_header = word_at(f, first);
  if (f->has_info && !dec_same_stream(f->info_header, f->stream_header)) {
    f->has_info = false;
    f->info_mean_bytes = 0;
    f->info_vbr = false;
  }
  // What the bytes in front of the stream hold of it.
  const size_t kept = static_cast<size_t>(std::remove_if(f->candidates.begin(), f->candidates.end(),
                                                         [&](const mp3_region_candidate& c) {
                                                           return c.at >= region_to ||
                                                                  !mp3_region_near_header(c.word, f->stream_header);
                                                         }) -
                                          f->candidates.begin());
  f->candidates.resize(kept);
  f->zeros.erase(
      std::remove_if(f->zeros.begin(), f->zeros.end(), [&](const mp3_zero_run& z) { return z.from >= region_to; }),
      f->zeros.end());
  for (mp3_zero_run& z : f->zeros) z.to = std::min(z.to, region_to);
  if (region_to > lead) resolve(f, file, lead, region_to, f->stream_header, !headed, first);
  f->pos = first;
  f->keep = std::min(f->keep, first);
  *first_header = f->stream_header;
  if (f->has_info) *info = f->info;
  return MP3_OPEN_OK;
}

// A pending frame's bytes, found again as it is handed out: from the window or the region's
// head kept aside, a mended header written into a copy, the missing end of a frame the input
// ends inside read as zeros.
bool find_bytes(mp3_frames* f, mp3_item* item) {
  const uint8_t* bytes = bytes_of(f, item->at, item->available);
  if (bytes == nullptr) return false;
  item->bytes = bytes;
  if (!item->mended && item->available == item->length) return true;
  std::memset(f->mended_frame, 0, sizeof f->mended_frame);
  std::memcpy(f->mended_frame, bytes, static_cast<size_t>(item->available));
  if (item->mended) {
    for (int i = 0; i < 4; ++i) f->mended_frame[i] = static_cast<uint8_t>(item->header >> (24 - 8 * i));
  }
  item->bytes = f->mended_frame;
  return true;
}

void mp3_frames_next(mp3_frames* f, FILE* file, mp3_item* item) {
  f->notices.clear();
  for (;;) {
    if (f->pending_next < f->pending.size()) {
      mp3_pending& p = f->pending[f->pending_next++];
      if (p.has_notice) f->notices.push_back(p.notice);
      if (p.gap != MP3_GAP_NONE) f->gap = p.gap;
      if (!p.has_item) continue;
      *item = p.item;
      if (item->kind == MP3_ITEM_FRAME && !find_bytes(f, item)) {
        // Nothing reads on while frames are pending, so their bytes stay; should they not,
        // the frame is silence rather than bytes of another place.
        assert(false && "a pending frame's bytes left the window");
        item->kind = MP3_ITEM_SILENCE;
      }
      if (item->kind == MP3_ITEM_FRAME) {
        // A CRC that fails even with the header set back says the damage went further.
        if (item->mended && !(item->header & kProtectionBit) && f->crc_mode != MP3_CRC_IGNORED &&
            !mp3_frame_crc_matches(item->bytes, item->length)) {
          item->mended = false;
          item->damaged = true;
        }
        hand_out_frame(f, item);
      } else if (item->kind == MP3_ITEM_SILENCE) {
        f->gap = MP3_GAP_LOST;
        f->spare_bytes = -1;
        f->last_main_data_begin = -1;
      }
      if (f->pending_next == f->pending.size()) {
        f->pending.clear();
        f->pending_next = 0;
      }
      return;
    }
    f->pending.clear();
    f->pending_next = 0;
    if (f->ended) {
      *item = mp3_item{};
      item->kind = MP3_ITEM_END;
      item->at = f->pos;
      return;
    }
    f->keep = f->pos;
    if (ends_at(f, file, f->pos)) {
      f->ended = true;
      continue;
    }
    const long long at = f->pos;
    const mp3_tag tag = tag_at(f, file, at);
    if (tag.status == MP3_TAG_FOUND) {
      if (tag_counts(f, file, at, tag)) {
        // Files joined end to end: the frames behind a tag are a run of their own.
        skip_to(f, file, at + tag.bytes);
        new_crc_run(f);
        continue;
      }
    } else if (tag.status == MP3_TAG_UNCHECKED) {
      // A long APE tag counts when its footer stands where its header says.
      pass_damage(f, file, at + tag.bytes - kMp3ApeFrameBytes, tag.bytes - kMp3ApeFrameBytes);
      new_crc_run(f);
      continue;
    }
    if (!need(f, file, at, 4)) {
      pass_damage(f, file);
      continue;
    }
    const long long behind_info = pass_info_frame(f, file, at);
    if (behind_info != at) {
      // The reservoir stays: an info frame holds no main data.
      f->pos = behind_info;
      new_crc_run(f);
      continue;
    }
    const uint32_t h = word_at(f, at);
    if (stream_length(f, h) > 0) {
      if (take_frame(f, file, item)) {
        hand_out_frame(f, item);
        return;
      }
    } else if (dec_frame_bytes(h) > 0 && (f->judge_budget = kJudgeBudget, foreign_run(f, file, at, true))) {
      pass_foreign(f, file);
      new_crc_run(f);
      continue;
    }
    pass_damage(f, file);
  }
}
