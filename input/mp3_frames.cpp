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

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "input/mp3_chain.h"
#include "input/mp3_damage.h"
#include "input/mp3_frame_checks.h"
#include "input/mp3_tags.h"

namespace {

constexpr uint32_t kProtectionBit = 1u << 16;
// A run of frames at the start shorter than this, followed by a longer run of another
// stream, is foreign frames in front of the stream.
constexpr int kLeadingRunFrames = 6;
// Protected frames of a run, all failing their checks and none passing, that show a writer
// computing them wrongly (when the run is shorter, all of them).
constexpr int kCrcJudgeFrames = 3;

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
  if (!mp3_holds(f, at, kMp3RegionHeadBytes)) return false;
  const uint32_t next = mp3_word_at(f, at);
  const int next_length = mp3_stream_length(f, next);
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
  f->own_end = item->damaged ? -1
                             : item->at + mp3_own_end(item->length, main_data.spare_bytes, main_data.area_start);
  f->area_at = item->at + main_data.area_start;
  f->own_frame_end = item->at + item->length;
  if (!item->damaged) {
    f->last_header = item->header;
    count_confirmed(f, item->header, item->length);
  }
}

// Frames of another stream at f->pos: skipped to where the stream itself goes on, with a
// notice naming them; when the input ends first (or a tag stands), the input goes on as the
// other stream and ends there.
void pass_foreign(mp3_frames* f, FILE* file) {
  const long long start = f->pos;
  uint32_t other = mp3_word_at(f, start);
  const uint32_t first = other;
  long long y = start;
  bool resumes = false;
  int frames = 0;
  for (;;) {
    f->keep = y;
    f->judge_budget = kMp3JudgeBudget;
    if (!mp3_need(f, file, y, 4)) break;
    const uint32_t h = mp3_word_at(f, y);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, other)) {
      const long long inside = mp3_stream_frame_inside(f, file, y, length);
      if (inside >= 0) {
        y = inside;
        resumes = true;
        break;
      }
      ++frames;
      mp3_skip_to(f, file, y + length);
      y = f->pos;
      continue;
    }
    if (mp3_stream_length(f, h) > 0 && mp3_confirmed(f, file, y, h)) {
      resumes = true;
      break;
    }
    if (mp3_tag_counts(f, file, y, mp3_tag_at(f, file, y))) break;
    // Damage among the other stream's frames: on to the next frame of either.
    long long q = y;
    f->pos = y;
    const mp3_region_end end = mp3_scan_region(f, file, y, &q);
    y = q;
    if (end == mp3_region_end::frame) {
      resumes = true;
      break;
    }
    if (end != mp3_region_end::foreign) break;
    other = mp3_word_at(f, y);
  }
  f->pos = y;
  f->keep = y;
  if (resumes) {
    mp3_push_notice(f, mp3_notice{MP3_NOTICE_FOREIGN, start, y, frames, first, 0, false}, MP3_GAP_SKIPPED);
  } else {
    mp3_push_notice(f, mp3_notice{MP3_NOTICE_CONTINUES, start, y, frames, first, 0, false});
    f->ended = true;
  }
}

// Whether a protected frame of the chain from `at` on, as far as the window reaches, passes
// its check; `*failed` counts those that fail.
bool check_passes_ahead(mp3_frames* f, FILE* file, long long at, int* failed) {
  long long y = at;
  for (int k = 0; k < kMp3LookaheadFrames; ++k) {
    if (!mp3_need(f, file, y, 4)) break;
    const uint32_t h = mp3_word_at(f, y);
    const int l = mp3_stream_length(f, h);
    if (l == 0 || !mp3_need(f, file, y, l)) break;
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
  mp3_push_notice(f, mp3_notice{MP3_NOTICE_CRC_IGNORED, at, at, 0, 0, 0, false});
  return false;
}

// An ID3v2 tag at the start of the input: passed to its end. Its size field may be damaged:
// when a chain of frames starts behind its own frames (and their padding) but before the
// end its size claims, the frames start there, with a notice.
long long pass_leading_id3v2(mp3_frames* f, FILE* file) {
  const mp3_tag tag = mp3_tag_at(f, file, 0);
  if (tag.status != MP3_TAG_FOUND || tag.kind != MP3_TAG_ID3V2) return 0;
  const long long claimed_end = tag.bytes;
  const int version = *mp3_window_at(f->window, 3);
  // Walk the tag's own frames, reading through long ones (pictures).
  long long at = 0;
  if (mp3_need(f, file, 0, kMp3Id3v2HeaderBytes + 16)) {
    const mp3_id3v2_step s = mp3_id3v2_frames_start(mp3_window_view(f->window, 0), 0);
    at = s.status == MP3_TAG_FOUND ? s.bytes : kMp3Id3v2HeaderBytes;
  } else {
    at = kMp3Id3v2HeaderBytes;
  }
  while (at < claimed_end) {
    f->keep = at;
    if (!mp3_need(f, file, at, 16)) (void)mp3_need(f, file, at, 1);
    if (!mp3_holds(f, at, 1)) break;
    mp3_id3v2_step s = mp3_id3v2_frame_at(mp3_window_view(f->window, at), 0, version);
    if (s.status != MP3_TAG_FOUND || at + s.bytes > claimed_end) break;
    mp3_skip_to(f, file, at + s.bytes);
    at = f->pos;
  }
  // Padding, or the frames of a tag whose size claims too much.
  for (long long x = std::max<long long>(at, kMp3Id3v2HeaderBytes); x < claimed_end; ++x) {
    f->keep = std::max(f->keep, x - (kMp3InputChunkBytes - 2 * kMp3ScanLookahead));
    if (!mp3_need(f, file, x, 4)) break;
    const uint32_t w = mp3_word_at(f, x);
    if ((w & kDecSyncMask) == kDecSyncMask && dec_frame_bytes(w) > 0 && mp3_starts_stream(f, file, x)) {
      mp3_push_notice(f, mp3_notice{MP3_NOTICE_TAG_SIZE, 0, x, 0, 0, claimed_end, false});
      return x;
    }
  }
  mp3_skip_to(f, file, claimed_end);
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
  f->own_end = -1;
  f->area_at = -1;
  f->own_frame_end = -1;
  f->runs_kept = 0;
  f->runs_broken = 0;
  f->foreign_depth = 0;
  f->judge_budget = kMp3JudgeBudget;
  f->pending.clear();
  f->pending_next = 0;
  f->notices.clear();
  f->region_head.clear();
  f->region_head_at = 0;
}

// `h` with the protection and mode of `style`.
uint32_t with_style_of(uint32_t h, uint32_t style) {
  constexpr uint32_t kStyleBits = kProtectionBit | 0x000000C0u;
  return (h & ~kStyleBits) | (style & kStyleBits);
}

// The frame of the stream at f->pos, when the chain confirms it: handed out in `item`.
bool take_frame(mp3_frames* f, FILE* file, mp3_item* item) {
  const long long at = f->pos;
  f->judge_budget = kMp3JudgeBudget;
  const uint32_t h = mp3_word_at(f, at);
  const int length = mp3_stream_length(f, h);
  if (!mp3_confirmed(f, file, at, h)) return false;
  if (mp3_near_chain_inside(f, at, length, h) && !(mp3_packed_here(f, at) && mp3_runs_on(f, at, length))) return false;
  const uint32_t next = mp3_holds(f, at + length, 4) ? mp3_word_at(f, at + length) : 0;
  const bool next_of_stream = next != 0 && mp3_stream_length(f, next) > 0;
  f->keep = at;
  *item = mp3_frame_item(at, mp3_window_at(f->window, at), length, h);
  // A protection or channel-count bit that disagrees with the frames on both sides.
  const bool odd_style = f->last_header != 0 && !mp3_same_style(h, f->last_header) &&
                         (!next_of_stream || !mp3_same_style(h, next));
  // Side information that claims more main data than the frame holds is damaged.
  if (odd_style) {
    item->reason = MP3_REASON_STYLE;
  } else if (!(h & kProtectionBit) && crc_fails(f, file, at, length)) {
    item->reason = MP3_REASON_CRC;
  } else if (mp3_frame_main_data(mp3_window_at(f->window, at), length).spare_bytes < 0) {
    item->reason = MP3_REASON_SIDE_INFO;
  }
  item->damaged = item->reason != MP3_REASON_NONE;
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
  if (!mp3_need(f, file, at, 4)) return at;
  const uint32_t h = mp3_word_at(f, at);
  const int length = dec_frame_bytes(h);
  if (length == 0 || (f->stream_header != 0 && mp3_stream_length(f, h) == 0) || !mp3_need(f, file, at, length))
    return at;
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
  int run = mp3_run_length(f, file, *start, kLeadingRunFrames, &run_end);
  while (run < kLeadingRunFrames && mp3_holds(f, run_end, 4)) {
    const uint32_t w = mp3_word_at(f, run_end);
    if (dec_frame_bytes(w) == 0 || dec_same_stream(w, mp3_word_at(f, *start)) || !mp3_starts_stream(f, file, run_end))
      break;
    long long next_end = 0;
    const int next_run = mp3_run_length(f, file, run_end, kLeadingRunFrames, &next_end);
    if (next_run <= run) break;
    mp3_push_notice(f, mp3_notice{MP3_NOTICE_FOREIGN, *start, run_end, run, mp3_word_at(f, *start), 0, false});
    *start = run_end;
    lead = *start;
    run = next_run;
    run_end = next_end;
    f->keep = *start;
  }
  if (*start > lead && mp3_holds(f, lead, 4) && dec_frame_bytes(mp3_word_at(f, lead)) > 0 &&
      !dec_same_stream(mp3_word_at(f, lead), mp3_word_at(f, *start))) {
    const uint32_t other = mp3_word_at(f, lead);
    long long y = lead;
    int frames = 0;
    while (y < *start && mp3_holds(f, y, 4) && dec_same_stream(mp3_word_at(f, y), other) &&
           dec_frame_bytes(mp3_word_at(f, y)) > 0) {
      y += dec_frame_bytes(mp3_word_at(f, y));
      ++frames;
    }
    if (y == *start) {
      mp3_push_notice(f, mp3_notice{MP3_NOTICE_FOREIGN, lead, *start, frames, other, 0, false});
      lead = *start;
    }
  }
  return lead;
}

// Where the stream's frames begin at `start`: a first frame whose protection or channel count
// disagrees with the two frames behind it, which agree, is damaged, and the stream's own
// frames begin with the second.
long long first_of_style(const mp3_frames* f, long long start) {
  const uint32_t h = mp3_word_at(f, start);
  const long long second = start + dec_frame_bytes(h);
  if (!mp3_holds(f, second, 4) || mp3_stream_length(f, mp3_word_at(f, second)) == 0) return start;
  const uint32_t h2 = mp3_word_at(f, second);
  const long long third = second + dec_frame_bytes(h2);
  if (!mp3_same_style(h, h2) && mp3_holds(f, third, 4) && mp3_stream_length(f, mp3_word_at(f, third)) > 0 &&
      mp3_same_style(h2, mp3_word_at(f, third))) {
    return second;
  }
  return start;
}

// A pending frame's bytes, found again as it is handed out: from the window or the region's
// head kept aside, a mended header written into a copy, the missing end of a frame the input
// ends inside read as zeros.
bool find_bytes(mp3_frames* f, mp3_item* item) {
  const uint8_t* bytes = mp3_bytes_of(f, item->at, item->available);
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
  const mp3_region_end found = mp3_scan_region(f, file, lead, &start);
  if (found == mp3_region_end::free_format) return MP3_OPEN_FREE_FORMAT;
  if (found != mp3_region_end::frame) return MP3_OPEN_NO_FRAME;
  lead = pass_foreign_in_front(f, file, lead, &start);
  f->stream_header = mp3_word_at(f, start);
  // The stream's own info frame, where the chain starts with it; the bytes in front of it,
  // or of a first frame of another style than those behind it, are cut as the stream's.
  long long first = pass_info_frame(f, file, start);
  if (!mp3_need(f, file, first, 4) || mp3_stream_length(f, mp3_word_at(f, first)) == 0) first = start;
  long long region_to = start;
  if (first == start) {
    first = first_of_style(f, start);
    if (first != start) mp3_record_place(f, start, f->stream_header);
    region_to = first;
  }
  f->stream_header = mp3_word_at(f, first);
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
  if (region_to > lead) mp3_queue_region(f, file, lead, region_to, f->stream_header, !headed, first);
  f->pos = first;
  f->keep = std::min(f->keep, first);
  *first_header = f->stream_header;
  if (f->has_info) *info = f->info;
  return MP3_OPEN_OK;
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
          item->reason = MP3_REASON_CRC;
        }
        hand_out_frame(f, item);
      } else if (item->kind == MP3_ITEM_SILENCE) {
        f->gap = MP3_GAP_LOST;
        f->spare_bytes = -1;
        f->last_main_data_begin = -1;
        f->own_end = -1;
        f->area_at = -1;
        f->own_frame_end = -1;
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
    if (mp3_ends_at(f, file, f->pos)) {
      f->ended = true;
      continue;
    }
    const long long at = f->pos;
    const mp3_tag tag = mp3_tag_at(f, file, at);
    if (tag.status == MP3_TAG_FOUND) {
      if (mp3_tag_counts(f, file, at, tag)) {
        // Files joined end to end: the frames behind a tag are a run of their own.
        mp3_skip_to(f, file, at + tag.bytes);
        new_crc_run(f);
        continue;
      }
    } else if (tag.status == MP3_TAG_UNCHECKED) {
      // A long APE tag counts when its footer stands where its header says.
      mp3_pass_damage(f, file, at + tag.bytes - kMp3ApeFrameBytes, tag.bytes - kMp3ApeFrameBytes);
      new_crc_run(f);
      continue;
    }
    if (!mp3_need(f, file, at, 4)) {
      mp3_pass_damage(f, file);
      continue;
    }
    const long long behind_info = pass_info_frame(f, file, at);
    if (behind_info != at) {
      // The reservoir stays: an info frame holds no main data.
      f->pos = behind_info;
      new_crc_run(f);
      continue;
    }
    const uint32_t h = mp3_word_at(f, at);
    if (mp3_stream_length(f, h) > 0) {
      if (take_frame(f, file, item)) {
        // A notice the frame's judging gave (its run's CRCs ignored) goes in front of it.
        if (f->pending_next < f->pending.size()) {
          mp3_push_item(f, *item);
          continue;
        }
        hand_out_frame(f, item);
        return;
      }
    } else if (dec_frame_bytes(h) > 0 && (f->judge_budget = kMp3JudgeBudget, mp3_foreign_run(f, file, at, true))) {
      pass_foreign(f, file);
      new_crc_run(f);
      continue;
    }
    mp3_pass_damage(f, file);
  }
}
