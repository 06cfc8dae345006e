// MP3 input: the one decoder state, the read window over the input (which may be a pipe),
// the first-frame search (ID3v2 tag and leading garbage skipped, free format refused, the
// Xing frame count read), frame-by-frame decoding with resynchronisation past damaged bytes,
// and the analyzer's access to the decoder.
#include "input/mp3_input.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "bitstream/xing_header.h"
#include "decoder/dec_interface.h"
#include "decoder/dec_sync.h"
#include "input/audio_input.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"

namespace {

constexpr int kChunkBytes = 16384;
constexpr int kPcmOutBytes = 8192;
constexpr int kFirstBlockBytes = 48;    // enough for a Xing header's frame count
// What xing_parse may read: header, the longest side information, "Xing" and its fields.
constexpr int kXingParseBytes = 4 + 32 + 4 + kXingFieldsBytes;
constexpr int kId3v2HeaderBytes = 10;
constexpr int kId3v2FooterBytes = 10;
constexpr int kHistoryKeep = 528;       // decoded samples kept in front of the newest frame

// Every undecided search must be decidable once the window is refilled from its offset.
static_assert(kChunkBytes > kDecSyncLookahead && kChunkBytes > kDecId3v1Bytes, "read window too small");

dec_state input_mp3_decoder;
uint8_t mp3_input_chunk[kChunkBytes];
int16_t mp3_pcm_out[kPcmOutBytes / 2];

// The read window over the input: chunk bytes [pos, end) are read and not yet used, and
// chunk byte 0 is byte `base` of the input. Bytes are read once: the input may not seek.
struct mp3_window {
  int pos;
  int end;
  bool at_end;
  long long base;
  uint32_t stream_header;  // the first frame's: every frame keeps its version, layer and rate
  bool gap;                // bytes were skipped since the last frame went to the decoder
};
mp3_window window;

void window_reset() { window = mp3_window{0, 0, false, 0, 0, false}; }

dec_sync_window window_view() { return dec_sync_window{mp3_input_chunk, window.end, window.at_end}; }

// Moves the unused bytes to the front and reads behind them; false when nothing came.
bool window_fill(FILE* file) {
  if (window.at_end) return false;
  if (window.pos > 0) {
    std::memmove(mp3_input_chunk, mp3_input_chunk + window.pos, static_cast<size_t>(window.end - window.pos));
    window.base += window.pos;
    window.end -= window.pos;
    window.pos = 0;
  }
  // A full window is never refilled: every search decides within kChunkBytes.
  assert(window.end < kChunkBytes);
  const size_t want = static_cast<size_t>(kChunkBytes - window.end);
  const size_t got = std::fread(mp3_input_chunk + window.end, 1, want, file);
  window.end += static_cast<int>(got);
  if (got < want) window.at_end = true;  // the end of the input, or a read error
  return got > 0;
}

// True when at least n unused bytes are in the window, reading as needed.
bool window_have(FILE* file, int n) {
  while (window.end - window.pos < n) {
    if (!window_fill(file)) return false;
  }
  return true;
}

// Skips an ID3v2 tag at the start of the input; its contents may look like frame syncs.
void skip_id3v2(FILE* file) {
  if (!window_have(file, kId3v2HeaderBytes)) return;
  const uint8_t* h = mp3_input_chunk + window.pos;
  const bool tag = std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF && (h[6] | h[7] | h[8] | h[9]) < 0x80;
  if (!tag) return;
  // The tag size is a 28-bit number in 7-bit bytes; a footer adds 10 bytes.
  long long skip = static_cast<long long>(h[6]) << 21 | static_cast<long long>(h[7]) << 14 |
                   static_cast<long long>(h[8]) << 7 | h[9];
  if (h[5] & 0x10) skip += kId3v2FooterBytes;
  skip += kId3v2HeaderBytes;
  while (skip > 0 && (window.pos < window.end || window_fill(file))) {
    const int n = static_cast<int>(std::min<long long>(skip, window.end - window.pos));
    window.pos += n;
    skip -= n;
  }
}

// Runs a search from `from` until it decides, refilling the window as it asks; the offset
// of the result is a window offset.
dec_sync_result search(FILE* file, int from, uint32_t stream_header, bool refuse_free_format) {
  for (;;) {
    const dec_sync_result r = dec_find_frame(window_view(), from, stream_header, refuse_free_format);
    if (r.status != DEC_SYNC_NEED_MORE) return r;
    // The bytes before the undecided offset hold no frame start: they make room.
    assert(!window.at_end);
    window.pos = r.offset;
    window_fill(file);
    from = window.pos;
  }
}

// Finds the first frame: a header the decoder decodes, confirmed by the next one or by the
// end of the input. Garbage in front of it is passed over without a word.
bool find_first_frame(FILE* file) {
  skip_id3v2(file);
  const dec_sync_result r = search(file, window.pos, 0, true);
  if (r.status == DEC_SYNC_FREE_FORMAT) {
    // The decoder's own wording for the header it cannot decode.
    std::fprintf(stderr, "Free format not supported.\n");
    std::exit(1);
  }
  window.pos = r.offset;
  return r.status == DEC_SYNC_FOUND;
}

// Skips from the unusable header at the read position to the next frame start of the
// stream, or to the end of the input, with one warning naming where the skip began.
void resynchronise(FILE* file) {
  const long long start = window.base + window.pos;
  const dec_sync_result r = search(file, window.pos + 1, window.stream_header, false);
  window.pos = r.offset;
  std::fprintf(stderr, "Warning: damaged mp3 input: skipped %lld bytes at byte offset %lld.\n",
               window.base + window.pos - start, start);
  window.gap = true;
}

// The length of the frame at the read position, with every byte of it in the window;
// 0 when the input ends there (an ID3v1 tag may stand at the end), -1 when it ends inside it.
int next_frame(FILE* file) {
  for (;;) {
    if (!window_have(file, 4)) return window.pos == window.end ? 0 : -1;
    const uint32_t h = dec_header_word(mp3_input_chunk + window.pos);
    const int length = dec_frame_bytes(h);
    if (length != 0 && dec_same_stream(h, window.stream_header)) return window_have(file, length) ? length : -1;
    int tag;
    while ((tag = dec_id3v1_tail(window_view(), window.pos)) < 0) window_fill(file);
    if (tag > 0) return 0;
    resynchronise(file);
  }
}

int decode(const uint8_t* bytes, int count, int* out_bytes) {
  const int r = dec_decode(&input_mp3_decoder, bytes, count, mp3_pcm_out, kPcmOutBytes, out_bytes);
  // Corrupt data the decoder cannot go on from ends the program, as it always has.
  if (dec_stream_fatal(&input_mp3_decoder)) std::exit(1);
  return r;
}

int frame_channels() { return input_mp3_decoder.frame.channels == 1 ? 1 : 2; }

// De-interleaves s samples per channel; a one-channel frame fills both channels so that a
// stream that turns mono keeps no samples of an earlier frame.
void deinterleave(int s, pcm_frame_buffer pcm) {
  const int channels = frame_channels();
  for (int j = 0; j < s; ++j) {
    for (int c = 0; c < channels; ++c) pcm[c][j] = mp3_pcm_out[j * channels + c];
    if (channels == 1) pcm[1][j] = pcm[0][j];
  }
}

}  // namespace

int input_mp3_open(FILE* file, int* channels, int* rate_hz, int* kbps, uint32_t* samples) {
  dec_init(&input_mp3_decoder);
  std::memset(mp3_input_chunk, 0, sizeof mp3_input_chunk);
  window_reset();
  if (!find_first_frame(file)) return -1;

  // The first frame stays in the window: the first read decodes it like every other.
  uint8_t first_block[kXingParseBytes] = {};
  std::memcpy(first_block, mp3_input_chunk + window.pos,
              static_cast<size_t>(std::min(kFirstBlockBytes, window.end - window.pos)));
  xing_tag_info xing{};
  const int has_xing = xing_parse(&xing, first_block);

  window.stream_header = dec_header_word(first_block);
  dec_frame_info fr{};
  const int parsed = dec_parse_header(&fr, window.stream_header);
  assert(parsed == kDecHeaderParsed);
  (void)parsed;
  *channels = fr.channels;
  *rate_hz = dec_sample_rates[fr.rate_index];
  *kbps = dec_kbps_table[fr.lsf][fr.layer - 1][fr.bitrate_index];
  *samples = kUnknownSampleCount;
  if (has_xing && (xing.flags & kXingFramesFlag) && xing.frames != 0) {
    const uint64_t count = static_cast<uint64_t>(static_cast<uint32_t>(xing.frames)) * (fr.lsf ? 576u : 1152u);
    if (count < kUnknownSampleCount) *samples = static_cast<uint32_t>(count);
  }
  return 0;
}

int input_mp3_decode_frame(FILE* file, pcm_frame_buffer pcm) {
  int out_bytes = 0;
  int r = DEC_NEED_MORE;
  // Whole frames go to the decoder, one at a time; a frame whose reservoir is missing gives
  // no samples and the next one is taken.
  while (r == DEC_NEED_MORE || (r == DEC_OK && out_bytes == 0)) {
    const int length = next_frame(file);
    if (length <= 0) return length;
    if (window.gap) dec_mark_gap(&input_mp3_decoder);
    window.gap = false;
    r = decode(mp3_input_chunk + window.pos, length, &out_bytes);
    window.pos += length;
  }
  if (r != DEC_OK) return -1;

  const int s = out_bytes / (2 * frame_channels());
  if (s != 576 && s != 1152) {
    std::fprintf(stderr, "Opps: rivlet returned more than one frame!  Cant handle this... \n");
    std::exit(-50);
  }
  deinterleave(s, pcm);
  return s;
}

int input_pull_mp3_frame(FILE* file, pcm_frame_buffer pcm, int input_channels) {
  const bool downmix = settings.in_channels == 2 && settings.out_channels == 1;
  const int n = input_mp3_decode_frame(file, pcm);
  if (n == -1) std::memset(pcm, 0, sizeof(pcm_frame_buffer));
  if (downmix) {
    for (int i = 0; i < n; ++i) {
      pcm[0][i] = static_cast<int16_t>((static_cast<int32_t>(pcm[0][i]) + pcm[1][i]) / 2);
      pcm[1][i] = 0;
    }
  }
  if (settings.run_analyzer) {
    const int size = n == 576 ? 576 : 1152;
    if (frame_analysis* fa = analysis_target()) {
      for (int ch = 0; ch < input_channels && ch < 2; ++ch) {
        double* history = fa->decoded_pcm[ch];
        for (int j = 0; j < size - kHistoryKeep; ++j) history[j] = history[j + size];
        for (int j = 0; j < size; ++j) history[size - kHistoryKeep + j] = pcm[ch][j];
      }
      fa->decoded_frame_number = settings.frame_num - 1;
      fa->frame_number = settings.frame_num;
    }
  }
  return n == -1 ? 0 : n;
}

void input_mp3_reset_decoder() {
  dec_init(&input_mp3_decoder);
  std::memset(mp3_input_chunk, 0, sizeof mp3_input_chunk);
  window_reset();
}

int input_mp3_decode_buffer(const uint8_t* bytes, int count, pcm_frame_buffer pcm) {
  int out_bytes = 0;
  const int r = decode(bytes, count, &out_bytes);
  if (r == DEC_ERROR) return -1;
  if (r != DEC_OK) return 0;
  const int s = out_bytes / (2 * frame_channels());
  if (s > 1152) {
    std::fprintf(stderr, "Opps: rivlet returned more than one frame!  shouldn't happen... \n");
    std::exit(-50);
  }
  deinterleave(s, pcm);
  return s;
}
