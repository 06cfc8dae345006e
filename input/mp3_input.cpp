// MP3 input: the read window over the input (which may be a pipe), the first-frame search
// (ID3v2 tag and leading garbage skipped, free format refused, the Xing frame count read),
// frame-by-frame decoding with resynchronisation past damaged bytes (the frames they held
// made up as silence), tags and frames of another stream passed over, the decoder's
// messages in its wording, and the analyzer's access to the decoder.
#include "input/mp3_input.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitstream/xing_header.h"
#include "decoder/dec_interface.h"
#include "decoder/dec_sync.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis_record.h"

namespace {

constexpr int kChunkBytes = kMp3InputChunkBytes;
constexpr int kPcmOutBytes = kMp3PcmOutBytes;
constexpr int kFirstBlockBytes = 48;    // enough for a Xing header's frame count
// What xing_parse may read: header, the longest side information, "Xing" and its fields.
constexpr int kXingParseBytes = 4 + 32 + 4 + kXingFieldsBytes;
constexpr int kId3v2HeaderBytes = 10;
constexpr int kId3v2FooterBytes = 10;
constexpr int kHistoryKeep = 528;       // decoded samples kept in front of the newest frame

// Every undecided search must be decidable once the window is refilled from its offset.
static_assert(kChunkBytes > kDecSyncLookahead && kChunkBytes > kDecId3v1Bytes, "read window too small");

// Frames of a new stream in a row that tell a stream that changes its sample rate or
// version from damage that happens to hold a header of another stream; fewer tell it when
// they end where the stream itself goes on, at the end of the input or at a tag.
constexpr int kStreamChangeRun = 3;

// An APE tag of kDecApeWalkBytes, walked item by item or checked for its footer, must be
// decidable in a window refilled at its start.
static_assert(kChunkBytes > kDecApeWalkBytes + 8 + 256 + kDecApeFrameBytes, "read window too small for APE tags");

void window_reset(mp3_input_state* st) { st->window = mp3_input_window{}; }

dec_sync_window window_view(const mp3_input_state* st) {
  return dec_sync_window{st->chunk, st->window.end, st->window.at_end};
}

// Moves the unused bytes to the front and reads behind them; false when nothing came.
bool window_fill(mp3_input_state* st, FILE* file) {
  mp3_input_window& window = st->window;
  if (window.at_end) return false;
  if (window.pos > 0) {
    std::memmove(st->chunk, st->chunk + window.pos, static_cast<size_t>(window.end - window.pos));
    window.base += window.pos;
    window.end -= window.pos;
    window.pos = 0;
  }
  // A full window is never refilled: every search decides within kChunkBytes.
  assert(window.end < kChunkBytes);
  const size_t want = static_cast<size_t>(kChunkBytes - window.end);
  const size_t got = std::fread(st->chunk + window.end, 1, want, file);
  window.end += static_cast<int>(got);
  if (got < want) window.at_end = true;  // the end of the input, or a read error
  return got > 0;
}

// True when at least n unused bytes are in the window, reading as needed.
bool window_have(mp3_input_state* st, FILE* file, int n) {
  while (st->window.end - st->window.pos < n) {
    if (!window_fill(st, file)) return false;
  }
  return true;
}

// Skips an ID3v2 tag at the start of the input; its contents may look like frame syncs.
void skip_id3v2(mp3_input_state* st, FILE* file) {
  mp3_input_window& window = st->window;
  if (!window_have(st, file, kId3v2HeaderBytes)) return;
  const uint8_t* h = st->chunk + window.pos;
  const bool tag = std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF && (h[6] | h[7] | h[8] | h[9]) < 0x80;
  if (!tag) return;
  // The tag size is a 28-bit number in 7-bit bytes; a footer adds 10 bytes.
  long long skip = static_cast<long long>(h[6]) << 21 | static_cast<long long>(h[7]) << 14 |
                   static_cast<long long>(h[8]) << 7 | h[9];
  if (h[5] & 0x10) skip += kId3v2FooterBytes;
  skip += kId3v2HeaderBytes;
  while (skip > 0 && (window.pos < window.end || window_fill(st, file))) {
    const int n = static_cast<int>(std::min<long long>(skip, window.end - window.pos));
    window.pos += n;
    skip -= n;
  }
}

// Runs a search from `from` until it decides, refilling the window as it asks; the offset
// of the result is a window offset.
dec_sync_result search(mp3_input_state* st, FILE* file, int from, uint32_t stream_header, bool refuse_free_format) {
  for (;;) {
    const dec_sync_result r = dec_find_frame(window_view(st), from, stream_header, refuse_free_format);
    if (r.status != DEC_SYNC_NEED_MORE) return r;
    // The bytes before the undecided offset hold no frame start: they make room.
    assert(!st->window.at_end);
    st->window.pos = r.offset;
    window_fill(st, file);
    from = st->window.pos;
  }
}

// Finds the first frame: a header the decoder decodes, confirmed by the next one or by the
// end of the input. Garbage in front of it is passed over without a word.
bool find_first_frame(mp3_input_state* st, FILE* file) {
  skip_id3v2(st, file);
  const dec_sync_result r = search(st, file, st->window.pos, 0, true);
  if (r.status == DEC_SYNC_FREE_FORMAT) {
    // The decoder's own wording for the header it cannot decode.
    std::fprintf(stderr, "Free format not supported.\n");
    std::exit(1);
  }
  st->window.pos = r.offset;
  return r.status == DEC_SYNC_FOUND;
}

// Passes over `n` bytes from the read position, as far as the input goes.
void skip_bytes(mp3_input_state* st, FILE* file, long long n) {
  mp3_input_window& window = st->window;
  while (n > 0 && (window.pos < window.end || window_fill(st, file))) {
    const int step = static_cast<int>(std::min<long long>(n, window.end - window.pos));
    window.pos += step;
    n -= step;
  }
}

// Offsets in the input and in the window: the window moves as it is refilled, the input
// offset of a byte stays.
long long input_offset(const mp3_input_state* st, int offset) { return st->window.base + offset; }
int window_offset(const mp3_input_state* st, long long at) { return static_cast<int>(at - st->window.base); }
uint32_t header_at(const mp3_input_state* st, long long at) { return dec_header_word(st->chunk + window_offset(st, at)); }

// Reads more of the input behind the window. The bytes from the read position on stay while
// the window has room; a full window first lets go of the bytes in front of input offset
// `keep_from`, which becomes the read position. False when nothing more can come.
bool window_grow(mp3_input_state* st, FILE* file, long long keep_from) {
  mp3_input_window& window = st->window;
  if (window.at_end) return false;
  if (window.end - window.pos >= kChunkBytes) {
    if (keep_from <= input_offset(st, window.pos)) return false;
    window.pos = window_offset(st, keep_from);
  }
  window_fill(st, file);
  return true;
}

// Whether an ID3v1 tag runs from input offset `at` to the end, reading as the test asks.
bool id3v1_tail_at(mp3_input_state* st, FILE* file, long long at, long long keep_from) {
  int tag;
  while ((tag = dec_id3v1_tail(window_view(st), window_offset(st, at))) < 0) {
    if (!window_grow(st, file, keep_from)) return false;
  }
  return tag > 0;
}

// The APE tag at input offset `at`, reading as the test asks.
dec_ape_tag ape_tag_at(mp3_input_state* st, FILE* file, long long at, long long keep_from) {
  dec_ape_tag tag;
  while ((tag = dec_find_ape_tag(window_view(st), window_offset(st, at))).status == DEC_APE_NEED_MORE) {
    if (!window_grow(st, file, keep_from)) return dec_ape_tag{DEC_APE_NONE, 0};
  }
  return tag;
}

// A search result at an input offset.
struct found {
  int status;  // dec_sync_status
  long long at;
};

// The next frame start of the stream `stream_header` (of any stream when 0) from input
// offset `from`, searched for until the search decides, reading as it asks. A full window
// lets go of the bytes in front of where the search stands, which moves the read position;
// with `may_drop` false the search gives up there instead (DEC_SYNC_NEED_MORE).
found search_from(mp3_input_state* st, FILE* file, long long from, uint32_t stream_header, bool may_drop) {
  for (;;) {
    const dec_sync_result r = dec_find_frame(window_view(st), window_offset(st, from), stream_header, false);
    const found result{r.status, input_offset(st, r.offset)};
    if (r.status != DEC_SYNC_NEED_MORE) return result;
    if (!may_drop && st->window.end - st->window.pos >= kChunkBytes) return result;
    if (!window_grow(st, file, result.at)) return result;
    from = result.at;
  }
}

// The length of the frame a header of the stream starts, 0 for any other word.
int stream_frame_bytes(uint32_t h, uint32_t stream_header) {
  return dec_same_stream(h, stream_header) ? dec_frame_bytes(h) : 0;
}

// Lengths of k frames like the one `h` heads, whose headers are lost: k times its length
// without the padding byte, k times with it, and the two roundings of k times its mean
// length (144000 x bit rate / sample rate), as a stream padded by the standard's rule has it.
struct run_lengths {
  long long unpadded;
  long long mean_numerator;  // k frames: k x this / denominator
  long long denominator;
};

run_lengths run_lengths_of(uint32_t h) {
  dec_frame_info fr{};
  dec_messages unused{};
  (void)dec_parse_header(&fr, h, &unused);
  const long long numerator = 144000LL * dec_kbps_table[fr.lsf][2][fr.bitrate_index];
  const long long denominator = static_cast<long long>(dec_sample_rates[fr.rate_index]) << fr.lsf;
  return run_lengths{numerator / denominator, numerator, denominator};
}

// How many frames of the stream the damaged bytes [from, to) of the window held: 0 when they
// cannot have been whole frames (junk put between frames). From their start they are cut
// into frames as long as the header at each frame's start gives, read as it stands or with
// one bit flipped (a damaged header), with at most one run of frames whose headers are lost
// altogether (zeroed bytes, say), each as long as the frame before the gap or the one after
// it (`after`). The cut with the fewest frames counts.
int frames_in_gap(const mp3_input_state* st, int from, int to, uint32_t after) {
  const int span = to - from;
  if (span <= 0) return 0;
  const uint32_t stream = st->window.stream_header;
  const run_lengths around[2] = {run_lengths_of(st->window.last_header), run_lengths_of(after)};
  constexpr uint16_t kUnreached = UINT16_MAX;
  // The fewest frames that end at each offset of the gap, before [0] and behind [1] the run
  // of lost headers.
  std::vector<uint16_t> frames(2 * static_cast<size_t>(span + 1), kUnreached);
  const auto frames_to = [&](int run, int x) -> uint16_t& { return frames[static_cast<size_t>(run * (span + 1) + x)]; };
  frames_to(0, 0) = 0;
  for (int x = 0; x < span; ++x) {
    for (int run = 0; run < 2; ++run) {
      const int n = frames_to(run, x);
      if (n == kUnreached) continue;
      const auto reach = [&](long long length, int more_frames, int run_after) {
        if (length <= 0 || length > span - x) return;
        uint16_t& to_there = frames_to(run_after, x + static_cast<int>(length));
        to_there = static_cast<uint16_t>(std::min(static_cast<int>(to_there), n + more_frames));
      };
      if (from + x + 4 <= st->window.end) {
        const uint32_t h = dec_header_word(st->chunk + from + x);
        reach(stream_frame_bytes(h, stream), 1, run);
        for (int bit = 0; bit < 32; ++bit) reach(stream_frame_bytes(h ^ (1u << bit), stream), 1, run);
      }
      if (run == 1) continue;
      for (const run_lengths& r : around) {
        for (long long k = 1; k * r.unpadded <= span - x; ++k) {
          const long long mean_floor = k * r.mean_numerator / r.denominator;
          const long long mean_ceil = (k * r.mean_numerator + r.denominator - 1) / r.denominator;
          for (long long length : {k * r.unpadded, k * (r.unpadded + 1), mean_floor, mean_ceil}) {
            reach(length, static_cast<int>(k), 1);
          }
        }
      }
    }
  }
  const int best = std::min(frames_to(0, span), frames_to(1, span));
  return best == kUnreached ? 0 : best;
}

// The damaged bytes [start, end) of the input are skipped with one warning naming them; when
// they held `frames` whole frames, that many frames of silence take their place.
void pass_damage(mp3_input_state* st, long long start, long long end, int frames) {
  mp3_input_window& window = st->window;
  if (frames == 0) {
    print_message(st->messages, "Warning: damaged mp3 input: skipped %lld bytes at byte offset %lld.\n", end - start,
                  start);
  } else {
    print_message(st->messages,
                  "Warning: damaged mp3 input: skipped %lld bytes at byte offset %lld, put %d frame%s of silence in "
                  "their place.\n",
                  end - start, start, frames, frames == 1 ? "" : "s");
  }
  window.pos = window_offset(st, end);
  window.gap = true;
  window.damaged = true;
  window.silent_frames = frames;
}

// The damaged bytes from the read position to a frame start of the stream the search found;
// their frames can be counted while the window still holds them all.
void pass_damage_to_frame(mp3_input_state* st, long long start, long long frame) {
  const bool whole = input_offset(st, st->window.pos) == start;
  const int frames = whole ? frames_in_gap(st, window_offset(st, start), window_offset(st, frame), header_at(st, frame)) : 0;
  pass_damage(st, start, frame, frames);
}

// Whether frames of another stream start at input offset `run`: kStreamChangeRun whole frames
// of their own stream, each followed by the next one's header, or fewer that end where the
// stream itself goes on, at the end of the input or at a tag.
bool stream_run_follows(mp3_input_state* st, FILE* file, long long run) {
  const uint32_t first = header_at(st, run);
  long long at = run;
  for (int k = 0; k <= kStreamChangeRun; ++k) {
    while (input_offset(st, st->window.end) < at + 4) {
      if (!window_grow(st, file, run)) return k > 0 && at == input_offset(st, st->window.end);
    }
    const uint32_t h = header_at(st, at);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, first)) {
      at += length;
      continue;
    }
    if (k == 0) return false;
    if (length != 0 && dec_same_stream(h, st->window.stream_header)) return true;
    return id3v1_tail_at(st, file, at, run) || ape_tag_at(st, file, at, run).status != DEC_APE_NONE;
  }
  return true;
}

// Frames of another stream at the read position. When the stream itself resumes after them,
// they are skipped with one warning naming their bytes and their stream; when the input ends
// first (or a tag stands), the input goes on as the other stream: it ends there, with a
// notice. Either way nothing of them can be encoded at the output's fixed sample rate.
void pass_other_stream(mp3_input_state* st, FILE* file) {
  mp3_input_window& window = st->window;
  const long long start = input_offset(st, window.pos);
  uint32_t other = dec_header_word(st->chunk + window.pos);
  dec_frame_info fr{};
  dec_messages none{};
  (void)dec_parse_header(&fr, other, &none);
  bool resumes = false;
  for (;;) {
    if (!window_have(st, file, 4)) break;
    const uint32_t h = dec_header_word(st->chunk + window.pos);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, other)) {
      skip_bytes(st, file, length);
      continue;
    }
    if (length != 0 && dec_same_stream(h, window.stream_header)) {
      resumes = true;
      break;
    }
    const long long at = input_offset(st, window.pos);
    if (id3v1_tail_at(st, file, at, at) || ape_tag_at(st, file, at, at).status != DEC_APE_NONE) break;
    // Damage among the other stream's frames: on to the next frame start of either.
    const found next = search_from(st, file, at + 1, 0, true);
    window.pos = window_offset(st, next.at);
    if (next.status != DEC_SYNC_FOUND) break;
    other = header_at(st, next.at);
    resumes = dec_same_stream(other, window.stream_header);
    if (resumes) break;
  }
  const char* version = fr.mpeg25 ? "2.5" : fr.lsf ? "2" : "1";
  const int rate_hz = dec_sample_rates[fr.rate_index];
  if (resumes) {
    print_message(st->messages,
                  "Warning: mp3 input holds frames of MPEG-%s at %d Hz from byte offset %lld to %lld: they are not "
                  "encoded, since the output sample rate is fixed.\n",
                  version, rate_hz, start, input_offset(st, window.pos));
    window.gap = true;
    window.damaged = true;
  } else {
    print_message(st->messages,
                  "Warning: mp3 input continues as MPEG-%s at %d Hz from byte offset %lld: the rest is not encoded, "
                  "since the output sample rate is fixed.\n",
                  version, rate_hz, start);
    window.ended = true;
  }
}

// Skips from the unusable bytes at the read position to the next frame start of the stream,
// or to the end of the input, with one warning naming where the skip began; whole frames
// the skipped bytes held are made up with silence. Frames of another stream met on the way
// are passed on their own.
void resynchronise(mp3_input_state* st, FILE* file) {
  const long long start = input_offset(st, st->window.pos);
  long long from = start + 1;
  found r{};
  for (;;) {
    r = search_from(st, file, from, 0, true);
    if (r.status != DEC_SYNC_FOUND) break;
    if (dec_same_stream(header_at(st, r.at), st->window.stream_header)) {
      pass_damage_to_frame(st, start, r.at);
      return;
    }
    if (stream_run_follows(st, file, r.at)) {
      pass_damage(st, start, r.at, 0);
      pass_other_stream(st, file);
      return;
    }
    from = r.at + 1;
  }
  pass_damage(st, start, r.at, 0);
}

// An APE header at the read position that claims more bytes than the window holds: they are
// read through to where its size puts the footer. A frame start found before that, or no
// footer there, makes them damage, unless the input ends just where the tag would.
void pass_long_ape_tag(mp3_input_state* st, FILE* file, long long bytes) {
  mp3_input_window& window = st->window;
  const long long start = input_offset(st, window.pos);
  const long long tag_end = start + bytes;
  const long long footer_at = tag_end - kDecApeFrameBytes;
  int footer = -1;  // not seen yet, then 0 or 1
  const auto look_at_footer = [&] {
    if (footer < 0 && footer_at + kDecApeFrameBytes <= input_offset(st, window.end)) {
      footer = dec_ape_footer_at(window_view(st), window_offset(st, footer_at), bytes - kDecApeFrameBytes) ? 1 : 0;
    }
  };
  long long from = start + 1;
  found r{};
  for (;;) {
    look_at_footer();
    const dec_sync_result s = dec_find_frame(window_view(st), window_offset(st, from), 0, false);
    r = found{s.status, input_offset(st, s.offset)};
    if (s.status != DEC_SYNC_NEED_MORE) break;
    // The footer's bytes stay in the window until they have been seen.
    if (!window_grow(st, file, footer < 0 ? std::min(r.at, footer_at) : r.at)) break;
    from = r.at;
  }
  look_at_footer();
  const bool input_ends_there = window.at_end && tag_end == input_offset(st, window.end);
  const bool counts = r.status == DEC_SYNC_FOUND ? footer == 1 && r.at >= tag_end : footer == 1 || input_ends_there;
  if (!counts) {
    if (r.status == DEC_SYNC_FOUND) {
      pass_damage_to_frame(st, start, r.at);
    } else {
      pass_damage(st, start, r.at, 0);
    }
    return;
  }
  window.gap = true;
  if (tag_end >= input_offset(st, window.pos)) {
    window.pos = window_offset(st, tag_end);
  } else {
    // What followed the tag held no frame start, and has left the window.
    pass_damage(st, tag_end, r.at, 0);
  }
}

// What next_frame returns when frames of silence are due before the frame at the read
// position.
constexpr int kSilenceDue = -2;

// The length of the frame at the read position, with every byte of it in the window;
// 0 when the input ends there (an ID3v1 or APE tag may stand at the end, or another stream
// may follow), -1 when it ends inside it, kSilenceDue after damage that held whole frames.
int next_frame(mp3_input_state* st, FILE* file) {
  mp3_input_window& window = st->window;
  for (;;) {
    if (window.ended) return 0;
    if (!window_have(st, file, 4)) return window.pos == window.end ? 0 : -1;
    const uint32_t h = dec_header_word(st->chunk + window.pos);
    const int length = dec_frame_bytes(h);
    const long long at = input_offset(st, window.pos);
    if (length != 0 && dec_same_stream(h, window.stream_header)) {
      if (!window_have(st, file, length)) return -1;
      // A frame that the header behind it, a tag or the end confirms is decoded, and so is
      // one whose damage lies behind its own bytes, or one the window cannot tell about.
      const found ahead = search_from(st, file, at, window.stream_header, false);
      if (ahead.status != DEC_SYNC_FOUND || ahead.at == at || at + length <= ahead.at) return length;
      // Its length reaches into a frame that the header behind that one confirms: its own
      // header is damaged.
      pass_damage_to_frame(st, at, ahead.at);
    } else if (id3v1_tail_at(st, file, at, at)) {
      return 0;
    } else if (const dec_ape_tag ape = ape_tag_at(st, file, at, at); ape.status == DEC_APE_TAG) {
      // Taggers write one after the last frame, where it ends the stream as an ID3v1 tag does.
      skip_bytes(st, file, ape.bytes);
      window.gap = true;
    } else if (ape.status == DEC_APE_LONG) {
      pass_long_ape_tag(st, file, ape.bytes);
    } else if (length != 0 && stream_run_follows(st, file, at)) {
      pass_other_stream(st, file);
    } else {
      resynchronise(st, file);
    }
    if (window.silent_frames > 0) return kSilenceDue;
  }
}

// Decodes bytes of the input from byte `offset` (-1: bytes of the analyzer's encoder).
int decode(mp3_input_state* st, const uint8_t* bytes, int count, int* out_bytes, long long offset) {
  st->decoder.observer = st->observer;
  const int r = dec_decode(&st->decoder, bytes, count, st->pcm_out, kPcmOutBytes, out_bytes);
  // A damaged region is reported once, at its start; the decoder's own lines follow.
  mp3_input_window& window = st->window;
  if (st->decoder.concealed_samples > 0) {
    if (!window.damaged && offset >= 0) {
      const int frame_samples = st->decoder.frame.lsf ? 576 : 1152;
      print_message(st->messages,
                    "Warning: damaged mp3 input: could not decode %s at byte offset %lld, put silence in its place.\n",
                    st->decoder.concealed_samples < frame_samples ? "a granule of the frame" : "the frame", offset);
    }
    window.damaged = true;
  } else if (r == DEC_OK && *out_bytes > 0) {
    window.damaged = false;
  }
  input_mp3_print_decoder_messages(st->decoder.messages, st->messages);
  // Corrupt data the decoder cannot go on from ends the program, as it always has.
  if (dec_stream_fatal(&st->decoder)) std::exit(1);
  return r;
}

int frame_channels(const mp3_input_state* st) { return st->decoder.frame.channels == 1 ? 1 : 2; }

// De-interleaves s samples per channel; a one-channel frame fills both channels so that a
// stream that turns mono keeps no samples of an earlier frame.
void deinterleave(const mp3_input_state* st, int s, pcm_frame_buffer pcm) {
  const int channels = frame_channels(st);
  for (int j = 0; j < s; ++j) {
    for (int c = 0; c < channels; ++c) pcm[c][j] = st->pcm_out[j * channels + c];
    if (channels == 1) pcm[1][j] = pcm[0][j];
  }
}

}  // namespace

void input_mp3_print_decoder_messages(const dec_messages& messages, const message_hook& hook) {
  for (int i = 0; i < messages.count; ++i) {
    const dec_message& m = messages.list[i];
    switch (m.code) {
      case DEC_MSG_OUT_SPACE: print_message(hook, "To less out space\n"); break;
      case DEC_MSG_OUT_OF_MEMORY: print_message(hook, "Out of memory!\n"); break;
      case DEC_MSG_QUEUE_EMPTY: print_message(hook, "Fatal error!\n"); break;
      case DEC_MSG_STREAM_ERROR: print_message(hook, "Stream error\n"); break;
      case DEC_MSG_FREE_FORMAT: print_message(hook, "Free format not supported.\n"); break;
      case DEC_MSG_LAYER1: print_message(hook, "layer=1 Not supported!\n"); break;
      case DEC_MSG_LAYER2: print_message(hook, "layer=2 Not supported!\n"); break;
      case DEC_MSG_UNKNOWN_LAYER: print_message(hook, "Sorry, unknown layer type.\n"); break;
      case DEC_MSG_BITRATE15: print_message(hook, "Bitrate index 15 not supported.\n"); break;
      case DEC_MSG_BIG_VALUES: print_message(hook, "big_values too large!\n"); break;
      case DEC_MSG_BLOCK_TYPE: print_message(hook, "Blocktype == 0 and window-switching == 1 not allowed.\n"); break;
      case DEC_MSG_STEP_BACK: print_message(hook, "Can't step back %ld!\n", m.value); break;
      case DEC_MSG_REWIND:
        print_message(hook, "rivlet: Can't rewind stream by %d bits!\n", static_cast<int>(m.value));
        break;
      default: assert(false && "a decoder message without a text"); break;
    }
  }
}

int input_mp3_open(mp3_input_state* st, FILE* file, int* channels, int* rate_hz, int* kbps, uint32_t* samples) {
  dec_init(&st->decoder);
  std::memset(st->chunk, 0, sizeof st->chunk);
  window_reset(st);
  st->history_frame_size = kMaxFrameSamples;
  if (!find_first_frame(st, file)) return -1;

  // The first frame stays in the window: the first read decodes it like every other.
  const mp3_input_window& window = st->window;
  uint8_t first_block[kXingParseBytes] = {};
  std::memcpy(first_block, st->chunk + window.pos,
              static_cast<size_t>(std::min(kFirstBlockBytes, window.end - window.pos)));
  xing_tag_info xing{};
  const int has_xing = xing_parse(&xing, first_block);

  st->window.stream_header = dec_header_word(first_block);
  st->window.last_header = st->window.stream_header;
  dec_frame_info fr{};
  dec_messages none{};
  const int parsed = dec_parse_header(&fr, st->window.stream_header, &none);
  assert(parsed == kDecHeaderParsed && none.count == 0);
  (void)parsed;
  *channels = fr.channels;
  *rate_hz = dec_sample_rates[fr.rate_index];
  *kbps = dec_kbps_table[fr.lsf][fr.layer - 1][fr.bitrate_index];
  *samples = kUnknownSampleCount;
  if (has_xing && (xing.flags & kXingFramesFlag) && xing.frames != 0) {
    const uint64_t count = static_cast<uint64_t>(static_cast<uint32_t>(xing.frames)) * (fr.lsf ? 576u : 1152u);
    if (count < kUnknownSampleCount) *samples = static_cast<uint32_t>(count);
  }
  // A Xing or Info frame carries no audio: players skip it, and so does the first read.
  if (has_xing || xing_has_info_tag(first_block)) skip_bytes(st, file, dec_frame_bytes(st->window.stream_header));
  return 0;
}

int input_mp3_decode_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm) {
  int out_bytes = 0;
  int r = DEC_NEED_MORE;
  // Whole frames go to the decoder, one at a time; a frame whose reservoir is missing gives
  // no samples and the next one is taken.
  while (r == DEC_NEED_MORE || (r == DEC_OK && out_bytes == 0)) {
    mp3_input_window& window = st->window;
    if (window.silent_frames > 0) {
      // Frames lost with damaged bytes, in the channels of the frame before them.
      --window.silent_frames;
      r = dec_conceal_frame(&st->decoder, window.last_header, st->pcm_out, kPcmOutBytes, &out_bytes);
      continue;
    }
    const int length = next_frame(st, file);
    if (length == kSilenceDue) continue;
    if (length <= 0) return length;
    if (window.gap) dec_mark_gap(&st->decoder);
    window.gap = false;
    window.last_header = dec_header_word(st->chunk + window.pos);
    r = decode(st, st->chunk + window.pos, length, &out_bytes, window.base + window.pos);
    window.pos += length;
  }
  if (r != DEC_OK) return -1;

  const int s = out_bytes / (2 * frame_channels(st));
  if (s != 576 && s != 1152) {
    print_message(st->messages, "Opps: rivlet returned more than one frame!  Cant handle this... \n");
    std::exit(-50);
  }
  deinterleave(st, s, pcm);
  return s;
}

int input_pull_mp3_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm, int input_channels, bool downmix) {
  const int n = input_mp3_decode_frame(st, file, pcm);
  if (n == -1) std::memset(pcm, 0, sizeof(pcm_frame_buffer));
  if (downmix) {
    for (int i = 0; i < n; ++i) {
      pcm[0][i] = static_cast<int16_t>((static_cast<int32_t>(pcm[0][i]) + pcm[1][i]) / 2);
      pcm[1][i] = 0;
    }
  }
  if (frame_analysis* fa = st->observer) {
    const int size = n == 576 ? 576 : 1152;
    st->history_frame_size = size;
    for (int ch = 0; ch < input_channels && ch < 2; ++ch) {
      double* history = fa->decoded_pcm[ch];
      for (int j = 0; j < size - kHistoryKeep; ++j) history[j] = history[j + size];
      for (int j = 0; j < size; ++j) history[size - kHistoryKeep + j] = pcm[ch][j];
    }
  }
  return n == -1 ? 0 : n;
}

void input_mp3_reset_decoder(mp3_input_state* st) {
  dec_init(&st->decoder);
  std::memset(st->chunk, 0, sizeof st->chunk);
  window_reset(st);
}

int input_mp3_decode_buffer(mp3_input_state* st, const uint8_t* bytes, int count, pcm_frame_buffer pcm) {
  int out_bytes = 0;
  const int r = decode(st, bytes, count, &out_bytes, -1);
  if (r == DEC_ERROR) return -1;
  if (r != DEC_OK) return 0;
  const int s = out_bytes / (2 * frame_channels(st));
  if (s > 1152) {
    print_message(st->messages, "Opps: rivlet returned more than one frame!  shouldn't happen... \n");
    std::exit(-50);
  }
  deinterleave(st, s, pcm);
  return s;
}
