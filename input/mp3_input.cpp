// MP3 input: the read window over the input (which may be a pipe), the first-frame search
// (ID3v2 tag and leading garbage skipped, free format refused, the Xing frame count read),
// frame-by-frame decoding with resynchronisation past damaged bytes, the decoder's messages
// in its wording, and the analyzer's access to the decoder.
#include "input/mp3_input.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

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
// version from damage that happens to hold a header of another stream.
constexpr int kStreamChangeRun = 3;

// An APE tag walked without a header must be decidable in a window refilled at its start.
static_assert(kChunkBytes > kDecApeWalkBytes + 8 + 256 + kDecApeFrameBytes, "read window too small for APE tags");

void window_reset(mp3_input_state* st) { st->window = mp3_input_window{0, 0, false, 0, 0, false, false, false}; }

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

// Passes over an APE tag at the read position; false when none starts there. Taggers write
// one after the last frame, where it ends the stream as an ID3v1 tag does.
bool skip_ape_tag(mp3_input_state* st, FILE* file) {
  long long bytes;
  while ((bytes = dec_ape_tag_bytes(window_view(st), st->window.pos)) < 0) window_fill(st, file);
  if (bytes == 0) return false;
  skip_bytes(st, file, bytes);
  st->window.gap = true;
  return true;
}

// Whether the frame at the read position starts a run of kStreamChangeRun whole frames of
// its own stream (each followed by the next one's header), or a shorter run up to the end
// of the input or a tag there.
bool stream_run_follows(mp3_input_state* st, FILE* file) {
  const mp3_input_window& window = st->window;
  const uint32_t first = dec_header_word(st->chunk + window.pos);
  int at = 0;  // from the read position
  for (int k = 0; k <= kStreamChangeRun; ++k) {
    if (!window_have(st, file, at + 4)) return k > 0 && window.pos + at == window.end;
    const uint32_t h = dec_header_word(st->chunk + window.pos + at);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, first)) {
      at += length;
      continue;
    }
    if (k == 0) return false;
    int tag;
    while ((tag = dec_id3v1_tail(window_view(st), window.pos + at)) < 0) window_fill(st, file);
    if (tag > 0) return true;
    long long ape;
    while ((ape = dec_ape_tag_bytes(window_view(st), window.pos + at)) < 0) window_fill(st, file);
    return ape > 0;
  }
  return true;
}

// The input goes on as another stream from the read position: it is not decoded, and says so.
void end_at_stream_change(mp3_input_state* st) {
  mp3_input_window& window = st->window;
  dec_frame_info fr{};
  dec_messages none{};
  (void)dec_parse_header(&fr, dec_header_word(st->chunk + window.pos), &none);
  print_message(st->messages,
                "Warning: mp3 input continues as MPEG-%s at %d Hz from byte offset %lld: the rest is not encoded, "
                "since the output sample rate is fixed.\n",
                fr.mpeg25 ? "2.5" : fr.lsf ? "2" : "1", dec_sample_rates[fr.rate_index], window.base + window.pos);
  window.ended = true;
}

// Skips from the unusable header at the read position to the next frame start of the
// stream, or to the end of the input, with one warning naming where the skip began. A run
// of frames of another stream found on the way ends the input there.
void resynchronise(mp3_input_state* st, FILE* file) {
  mp3_input_window& window = st->window;
  const long long start = window.base + window.pos;
  int from = window.pos + 1;
  bool changed = false;
  for (;;) {
    const dec_sync_result r = search(st, file, from, 0, false);
    window.pos = r.offset;
    if (r.status != DEC_SYNC_FOUND) break;
    if (dec_same_stream(dec_header_word(st->chunk + window.pos), window.stream_header)) break;
    if (stream_run_follows(st, file)) {
      changed = true;
      break;
    }
    from = window.pos + 1;
  }
  print_message(st->messages, "Warning: damaged mp3 input: skipped %lld bytes at byte offset %lld.\n",
                window.base + window.pos - start, start);
  window.gap = true;
  window.damaged = true;
  if (changed) end_at_stream_change(st);
}

// The length of the frame at the read position, with every byte of it in the window;
// 0 when the input ends there (an ID3v1 or APE tag may stand at the end, or another stream
// may follow), -1 when it ends inside it.
int next_frame(mp3_input_state* st, FILE* file) {
  mp3_input_window& window = st->window;
  for (;;) {
    if (window.ended) return 0;
    if (!window_have(st, file, 4)) return window.pos == window.end ? 0 : -1;
    const uint32_t h = dec_header_word(st->chunk + window.pos);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, window.stream_header)) return window_have(st, file, length) ? length : -1;
    int tag;
    while ((tag = dec_id3v1_tail(window_view(st), window.pos)) < 0) window_fill(st, file);
    if (tag > 0) return 0;
    if (skip_ape_tag(st, file)) continue;
    if (length != 0 && stream_run_follows(st, file)) {
      end_at_stream_change(st);
      return 0;
    }
    resynchronise(st, file);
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
      print_message(st->messages, "Warning: damaged mp3 input: could not decode the frame at byte offset %lld, put silence in its place.\n",
                    offset);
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
    const int length = next_frame(st, file);
    if (length <= 0) return length;
    if (st->window.gap) dec_mark_gap(&st->decoder);
    st->window.gap = false;
    r = decode(st, st->chunk + st->window.pos, length, &out_bytes, st->window.base + st->window.pos);
    st->window.pos += length;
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
