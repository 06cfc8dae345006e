// The damaged bytes of an MP3 input between two anchors of the chain: scanned, cut and queued.
#include "input/mp3_damage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "input/mp3_chain.h"
#include "input/mp3_frame_checks.h"
#include "input/mp3_tags.h"

namespace {

constexpr uint32_t kProtectionBit = 1u << 16;
// Header places recorded in one damaged region; more are random bytes, not frames.
constexpr size_t kMaxCandidates = 1024;
// Bytes at a damaged region's start kept aside when the window moves past them: the frames
// in front of a long run of damage.
constexpr int kRegionHeadBytes = 4 * kMp3MaxFrameBytes;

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

// Whether the zeros of a missing piece of the input begin inside the side information or
// main data of the frame `s` (its `bytes`) and run on past its end: its own bytes are partly
// lost. Zeros in
// the spare bytes behind its main data are no loss, nor are zeros from about there to
// `stream_end`, the end of the stream (the last frame's stuffing and padding behind it).
constexpr long long kNoEnd = std::numeric_limits<long long>::max();
bool zeroed_tail(const mp3_frames* f, const mp3_segment& s, const uint8_t* bytes, long long stream_end) {
  const long long end = s.at + s.bytes;
  const mp3_main_data m = mp3_frame_main_data(bytes, static_cast<int>(s.bytes));
  const long long own_end = s.at + mp3_own_end(static_cast<int>(s.bytes), m.spare_bytes, m.area_start);
  for (const mp3_zero_run& z : f->zeros) {
    const bool padding = z.to >= stream_end && mp3_zeros_pad_frame(z.from, own_end, s.at + m.area_start);
    if (z.from < own_end && z.to > end && !padding) return true;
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
      if (mp3_stream_length(f, h) != s.bytes) continue;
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
      mp3_push_notice(f, group, MP3_GAP_SKIPPED);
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
  const long long segments_end = f->segments.empty() ? 0 : f->segments.back().at + f->segments.back().bytes;
  for (const mp3_segment& s : f->segments) {
    const uint8_t* bytes = s.bytes <= kMp3MaxFrameBytes ? mp3_bytes_of(f, s.at, s.bytes) : nullptr;
    const bool whole = bytes != nullptr;
    const bool framed = s.kind == MP3_SEGMENT_FRAME || s.kind == MP3_SEGMENT_DAMAGED || s.kind == MP3_SEGMENT_CUT;
    if (s.kind == MP3_SEGMENT_PASSED || (whole && framed && mp3_is_info_frame(bytes, static_cast<int>(s.bytes)))) {
      close();
      continue;
    }
    if (s.kind == MP3_SEGMENT_FRAME && whole && !zeroed_tail(f, s, bytes, after == 0 ? segments_end : kNoEnd)) {
      close();
      mp3_push_item(f, mp3_frame_item(s.at, bytes, static_cast<int>(s.bytes), s.header));
      continue;
    }
    if (s.kind == MP3_SEGMENT_DAMAGED && s.mendable && whole) {
      close();
      mp3_item item = mp3_frame_item(s.at, bytes, static_cast<int>(s.bytes), s.header);
      item.mended = true;
      mp3_push_item(f, item);
      continue;
    }
    if (s.kind == MP3_SEGMENT_CUT && at_end && s.at + s.bytes == segments_end && whole) {
      // The input ends inside this frame: a warning of its own, and its audio where the
      // bytes hold all of it.
      close();
      const int length = mp3_stream_length(f, s.header);
      if (own_data_there(bytes, static_cast<int>(s.bytes), length)) {
        mp3_item item = mp3_frame_item(s.at, bytes, length, s.header);
        item.ends_inside = true;
        item.available = static_cast<int>(s.bytes);
        mp3_push_item(f, item);
        continue;
      }
      add(mp3_segment{s.kind, s.at, s.bytes, 1, s.header, false});
      group.ends_inside = true;
      mp3_push_item(f, mp3_silence_item(s.at, s.header), MP3_GAP_LOST);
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
        const uint8_t* next_bytes = next.bytes <= kMp3MaxFrameBytes ? mp3_bytes_of(f, next.at, next.bytes) : nullptr;
        next_begin = next.kind == MP3_SEGMENT_FRAME && next_bytes != nullptr
                         ? mp3_frame_main_data(next_bytes, static_cast<int>(next.bytes)).main_data_begin
                         : -1;
      }
      if (header != 0 && main_data_run_on(bytes, static_cast<int>(s.bytes), header, next_begin)) {
        mp3_item item = mp3_frame_item(s.at, bytes, static_cast<int>(s.bytes), header);
        item.damaged = true;
        item.counted = true;
        mp3_push_item(f, item);
        continue;
      }
    }
    const uint32_t header = s.kind == MP3_SEGMENT_LOST ? silence_header(f, after) : s.header;
    for (int k = 0; k < counted.frames; ++k) mp3_push_item(f, mp3_silence_item(s.at, header), MP3_GAP_LOST);
  }
  close();
}

// Whether a word is worth recording before the stream is known: sync and Layer III bits with
// at most one of them flipped; the stream's own test sorts them once it is known.
constexpr uint32_t kLooseMask = 0xFFE60000u;
constexpr uint32_t kLooseBits = 0xFFE20000u;
bool loosely_near(uint32_t w) {
  const uint32_t d = (w ^ kLooseBits) & kLooseMask;
  return (d & (d - 1)) == 0;
}

// Whether one of `markers` begins within `limit` bytes of `x`. `*cache` keeps where the last
// search found the first one, or where it stopped finding none, so that the bytes are
// searched once, not once from every place.
bool marker_within(mp3_frames* f, FILE* file, long long x, std::initializer_list<const char*> markers, long long limit,
                   long long* cache) {
  if (*cache >= x && *cache - x > limit) return false;   // none before *cache
  if (*cache >= x && *cache < mp3_input_end(f)) {
    const uint8_t* at = mp3_window_at(f->window, *cache);
    for (const char* marker : markers) {
      const size_t n = std::strlen(marker);
      if (mp3_holds(f, *cache, static_cast<long long>(n)) && std::memcmp(at, marker, n) == 0)
        return *cache - x <= limit;
    }
  }
  (void)mp3_need(f, file, x, std::min<long long>(limit + 16, kMp3InputChunkBytes));
  const uint8_t* from = mp3_window_at(f->window, x);
  const uint8_t* end = mp3_window_at(f->window, mp3_input_end(f));
  const uint8_t* first = end;
  for (const char* marker : markers)
    first = std::min(first, std::search(from, end, marker, marker + std::strlen(marker)));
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
  for (long long y = at; c.frames < kMp3LookaheadFrames; ++c.frames) {
    if (!mp3_need(f, file, y, 4)) break;
    const uint32_t h = mp3_word_at(f, y);
    const int length = mp3_stream_length(f, h);
    if (length == 0 || !mp3_need(f, file, y, length)) break;
    const mp3_main_data m = mp3_frame_main_data(mp3_window_at(f->window, y), length);
    if (next_begin >= 0) ++(m.main_data_begin == next_begin ? c.runs_kept : c.runs_broken);
    next_begin = m.next_begin;
    c.one_bitrate = c.one_bitrate && mp3_bitrate_index(h) == mp3_bitrate_index(mp3_word_at(f, at));
    c.bytes += length;
    y += length;
  }
  return c;
}

const uint8_t* region_bytes(const void* source, long long at, int n) {
  return mp3_bytes_of(static_cast<const mp3_frames*>(source), at, n);
}

// Where the own bytes (side information, main data) of the frame that ends at `start` end,
// and where its main-data area starts; -1 where no frame ends there or it is not known. The
// frame may still wait in the queue, or be the last one handed out.
void frame_in_front(const mp3_frames* f, long long start, long long* own_end, long long* area_at) {
  *own_end = -1;
  *area_at = -1;
  for (size_t k = f->pending.size(); k-- > f->pending_next;) {
    const mp3_pending& p = f->pending[k];
    if (!p.has_item) continue;
    const mp3_item& item = p.item;
    if (item.kind != MP3_ITEM_FRAME || item.damaged || item.at + item.length != start) return;
    const uint8_t* bytes = mp3_bytes_of(f, item.at, item.length);
    if (bytes == nullptr) return;
    const mp3_main_data m = mp3_frame_main_data(bytes, item.length);
    *own_end = item.at + mp3_own_end(item.length, m.spare_bytes, m.area_start);
    *area_at = item.at + m.area_start;
    return;
  }
  if (f->own_frame_end == start) {
    *own_end = f->own_end;
    *area_at = f->area_at;
  }
}

// The facts a damaged region [start, q) is cut by: the confirmed frames' and, in front of
// the stream, those of the frames ahead.
mp3_region_facts region_facts(mp3_frames* f, FILE* file, long long start, long long q, uint32_t after, bool leading,
                              long long ahead) {
  mp3_region_facts facts{};
  facts.stream = f->stream_header;
  facts.before = leading ? 0 : f->last_header;
  facts.after = after;
  if (f->has_info && f->info.has_toc) {
    facts.info = &f->info;
    facts.info_at = f->info_at;
  }
  facts.leading = leading;
  facts.trailing = after == 0 && q == mp3_input_end(f) && f->window.at_end;
  facts.after_main_data_begin = -1;
  facts.before_next_begin = leading ? -1 : f->spare_bytes;
  facts.before_main_data_begin = leading ? -1 : f->last_main_data_begin;
  frame_in_front(f, start, &facts.before_own_end, &facts.before_area_at);
  if (leading) facts.before_own_end = facts.before_area_at = -1;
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
    // An info frame tells that the bitrate varies before the frames confirmed so far do.
    facts.one_bitrate = !info_vbr && f->one_bitrate && (after == 0 || mp3_bitrate_index(after) == facts.bitrate_index);
    facts.mean_bytes = mean_bytes(f);
    // Early in a stream without an info frame the frames confirmed so far are too few to give
    // its mean length or to show that its bitrate varies: the frames ahead of the bytes count too.
    if (f->info_mean_bytes <= 0 && f->confirmed_frames < kMp3LookaheadFrames && after != 0) {
      const chain_facts frames_ahead = look_ahead(f, file, q);
      const int frames = f->confirmed_frames + frames_ahead.frames;
      if (frames > 0) facts.mean_bytes = static_cast<double>(f->confirmed_bytes + frames_ahead.bytes) / frames;
      facts.one_bitrate = facts.one_bitrate && frames_ahead.one_bitrate;
    }
    facts.packed = f->runs_kept >= 2 && f->runs_broken == 0;
  }
  if (after != 0 &&
      (leading ? mp3_need(f, file, q, mp3_stream_length(f, after)) : mp3_holds(f, q, mp3_stream_length(f, after)))) {
    facts.after_main_data_begin =
        mp3_frame_main_data(mp3_window_at(f->window, q), mp3_stream_length(f, after)).main_data_begin;
  }
  return facts;
}

}  // namespace

void mp3_push_item(mp3_frames* f, const mp3_item& item, int gap) {
  f->pending.push_back(mp3_pending{true, item, false, mp3_notice{}, gap});
}

void mp3_push_notice(mp3_frames* f, const mp3_notice& notice, int gap) {
  f->pending.push_back(mp3_pending{false, mp3_item{}, true, notice, gap});
}

mp3_item mp3_frame_item(long long at, const uint8_t* bytes, int length, uint32_t header) {
  mp3_item item{};
  item.kind = MP3_ITEM_FRAME;
  item.at = at;
  item.bytes = bytes;
  item.length = length;
  item.available = length;
  item.header = header;
  return item;
}

mp3_item mp3_silence_item(long long at, uint32_t header) {
  mp3_item item{};
  item.kind = MP3_ITEM_SILENCE;
  item.at = at;
  item.header = header;
  return item;
}

void mp3_record_place(mp3_frames* f, long long at, uint32_t reference) {
  if (!mp3_holds(f, at, 4)) return;
  const uint32_t w = mp3_word_at(f, at);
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
  const long long held = std::min<long long>(kMp3RegionHeadBytes, mp3_input_end(f) - at);
  std::memcpy(c.head, mp3_window_at(f->window, at), static_cast<size_t>(held));
  f->candidates.push_back(c);
}

mp3_region_end mp3_scan_region(mp3_frames* f, FILE* file, long long start, long long* q, long long ape_footer,
                                long long ape_size) {
  f->candidates.clear();
  f->zeros.clear();
  const bool searching = f->stream_header == 0;
  const uint32_t reference = f->last_header != 0 ? f->last_header : f->stream_header;
  f->keep = start;
  // The region's first bytes go aside: a long region moves the window past them.
  (void)mp3_need(f, file, start, kRegionHeadBytes);
  const long long head = std::min<long long>(kRegionHeadBytes, mp3_input_end(f) - start);
  f->region_head.assign(mp3_window_at(f->window, start), mp3_window_at(f->window, start) + std::max(head, 0LL));
  f->region_head_at = start;
  f->next_lyrics3_end = -1;
  f->next_ape_frame = -1;
  for (long long x = start;; ++x) {
    if (ape_footer >= 0 && x == ape_footer + kMp3ApeFrameBytes) {
      if (mp3_holds(f, ape_footer, kMp3ApeFrameBytes) &&
          mp3_ape_footer_at(mp3_window_view(f->window, ape_footer), 0, ape_size)) {
        *q = x;
        return mp3_region_end::ape_tag;
      }
    }
    if (!mp3_need(f, file, x, 1)) {
      *q = mp3_input_end(f);
      if (ape_footer >= 0 && *q == ape_footer + kMp3ApeFrameBytes) return mp3_region_end::ape_tag;
      return mp3_region_end::end;
    }
    // Keep the bytes a frame starting here needs.
    f->keep = std::max(f->keep, x - (kMp3InputChunkBytes - kMp3ScanLookahead));
    f->judge_budget = kMp3JudgeBudget;
    const bool header_here = mp3_need(f, file, x, 4);
    if (header_here) {
      const uint32_t w = mp3_word_at(f, x);
      if ((w & kDecSyncMask) == kDecSyncMask && (x > start || searching)) {
        if (searching) {
          if (dec_frame_bytes(w) > 0 && mp3_starts_stream(f, file, x)) {
            *q = x;
            return mp3_region_end::frame;
          }
          if (mp3_free_format_header(w) && mp3_free_format_run(f, file, x, w)) {
            *q = x;
            return mp3_region_end::free_format;
          }
        } else if (mp3_stream_length(f, w) > 0) {
          if (mp3_confirmed(f, file, x, w)) {
            *q = x;
            return mp3_region_end::frame;
          }
        } else if (dec_frame_bytes(w) > 0 && mp3_foreign_run(f, file, x, false)) {
          *q = x;
          return mp3_region_end::foreign;
        }
      }
      mp3_record_place(f, x, reference);
    }
    if (searching || x == start) continue;
    const uint8_t c = *mp3_window_at(f->window, x);
    if (tag_may_start(f, file, x, c) && mp3_tag_counts(f, file, x, mp3_tag_at(f, file, x))) {
      *q = x;
      return mp3_region_end::tag;
    }
  }
}

// Cuts the damaged bytes [start, q) and queues what they held; in front of the stream the
// stream's facts are read from its frames at `ahead` on.
void mp3_queue_region(mp3_frames* f, FILE* file, long long start, long long q, uint32_t after, bool leading,
                      long long ahead) {
  const mp3_region_facts facts = region_facts(f, file, start, q, after, leading, ahead);
  mp3_resolve_region(start, q, f->candidates, f->zeros, facts, &f->segments);
  queue_segments(f, after, facts.after_main_data_begin, facts.trailing);
}

void mp3_pass_damage(mp3_frames* f, FILE* file, long long ape_footer, long long ape_size) {
  const long long start = f->pos;
  long long q = start;
  const mp3_region_end end = mp3_scan_region(f, file, start, &q, ape_footer, ape_size);
  if (end == mp3_region_end::ape_tag) {
    f->pos = q;
    f->keep = q;
    return;
  }
  uint32_t after = 0;
  if (end == mp3_region_end::frame) after = mp3_word_at(f, q);
  mp3_queue_region(f, file, start, q, after, false);
  f->pos = q;
  if (end == mp3_region_end::end) f->ended = true;
}
