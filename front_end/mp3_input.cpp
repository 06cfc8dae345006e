// MP3 input: the one decoder state, the first-frame scan (ID3v2 tag and leading garbage
// skipped, the Xing frame count read), frame-by-frame decoding into PCM frames, and the
// analyzer's access to the decoder.
#include "front_end/mp3_input.h"

#include <cstdlib>
#include <cstring>

#include "encoder_core/encoder_settings.h"
#include "encoder_core/xing_header.h"
#include "frame_analyzer/frame_analysis.h"
#include "front_end/audio_input.h"
#include "mp3_decoder/dec_interface.h"

namespace {

constexpr int kChunkBytes = 16384;
constexpr int kPcmOutBytes = 8192;
constexpr int kFirstBlockBytes = 48;    // enough for a Xing header's frame count
constexpr int kFirstReadBytes = 64;
constexpr int kMoreReadBytes = 100;
constexpr int kId3v2HeaderBytes = 10;
constexpr int kId3v2FooterBytes = 10;
constexpr int kHistoryKeep = 528;       // decoded samples kept in front of the newest frame

dec_state input_mp3_decoder;
uint8_t mp3_input_chunk[kChunkBytes];
int16_t mp3_pcm_out[kPcmOutBytes / 2];

// Reads bytes one at a time with a few bytes put back in front of the file.
struct byte_source {
  FILE* file;
  uint8_t pushed[kId3v2HeaderBytes];
  int pushed_count;
  int pushed_pos;

  int next() {
    if (pushed_pos < pushed_count) return pushed[pushed_pos++];
    const int c = std::fgetc(file);
    return c == EOF ? -1 : c;
  }
};

// Skips an ID3v2 tag at the start of the file; bytes that turn out not to be one are put
// back for the frame scan.
void skip_id3v2(byte_source* src) {
  uint8_t* h = src->pushed;
  int n = 0;
  while (n < kId3v2HeaderBytes) {
    const int c = std::fgetc(src->file);
    if (c == EOF) break;
    h[n++] = static_cast<uint8_t>(c);
  }
  src->pushed_count = n;
  src->pushed_pos = 0;
  const bool tag = n == kId3v2HeaderBytes && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF && h[4] != 0xFF &&
                   (h[6] | h[7] | h[8] | h[9]) < 0x80;
  if (!tag) return;
  // The tag size is a 28-bit number in 7-bit bytes; a footer adds 10 bytes.
  long size = static_cast<long>(h[6]) << 21 | static_cast<long>(h[7]) << 14 | static_cast<long>(h[8]) << 7 | h[9];
  if (h[5] & 0x10) size += kId3v2FooterBytes;
  src->pushed_count = 0;
  for (long i = 0; i < size && std::fgetc(src->file) != EOF; ++i) {
  }
}

// Finds the first header the decoder decodes (MPEG-1, 2 or 2.5 Layer III) and leaves its
// 4 bytes at the start of the chunk, followed by the bytes read ahead of it; returns the
// bytes in the chunk, 0 at the end of the file.
int find_first_frame(FILE* file) {
  byte_source src{file, {}, 0, 0};
  skip_id3v2(&src);
  uint8_t* w = mp3_input_chunk;
  int have = 0;
  for (;;) {
    while (have < 4) {
      const int c = src.next();
      if (c < 0) return 0;
      w[have++] = static_cast<uint8_t>(c);
    }
    const uint32_t word = static_cast<uint32_t>(w[0]) << 24 | static_cast<uint32_t>(w[1]) << 16 |
                          static_cast<uint32_t>(w[2]) << 8 | w[3];
    if (dec_header_supported(word)) {
      int n = 4;
      while (src.pushed_pos < src.pushed_count) w[n++] = src.pushed[src.pushed_pos++];
      return n;
    }
    std::memmove(w, w + 1, 3);
    have = 3;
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
  const int found = find_first_frame(file);
  if (found == 0) return -1;
  const size_t more = std::fread(mp3_input_chunk + found, 1, static_cast<size_t>(kFirstBlockBytes - found), file);
  const int n = found + static_cast<int>(more);

  xing_tag_info xing{};
  const int has_xing = xing_parse(&xing, mp3_input_chunk);
  int out_bytes = 0;
  (void)decode(mp3_input_chunk, n, &out_bytes);
  if (out_bytes > 0 && !has_xing) std::fprintf(stderr, "Opps: first frame of sablin output will be lost \n");

  const dec_frame_info& fr = input_mp3_decoder.frame;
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
  // A frame may already be queued (several short frames arrive in one read).
  int r = decode(nullptr, 0, &out_bytes);
  bool read_any = false;
  while (r == DEC_NEED_MORE || (r == DEC_OK && out_bytes == 0)) {
    const int want = read_any ? kMoreReadBytes : kFirstReadBytes;
    const size_t got = std::fread(mp3_input_chunk, 1, static_cast<size_t>(want), file);
    if (got == 0) {
      // The end of the file: nothing pending is a clean end, a partial frame is lost.
      return !read_any && input_mp3_decoder.buffered_bytes == 0 ? 0 : -1;
    }
    read_any = true;
    r = decode(mp3_input_chunk, static_cast<int>(got), &out_bytes);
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
    input_state.history_frame_size = size;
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
