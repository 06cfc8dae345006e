// MP3 input: the decoder fed with the frames the chain finds, silence in place of damage,
// one warning per damaged region counting the frames it cost, the notices of what was passed,
// the decoder's messages in its wording, and the analyzer's access to the decoder.
#include "input/mp3_input.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "decoder/dec_interface.h"
#include "decoder/dec_sync.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis_record.h"

namespace {

constexpr int kPcmOutBytes = kMp3PcmOutBytes;
constexpr int kHistoryKeep = 528;  // decoded samples kept in front of the newest frame

void print_held(const std::vector<dec_message>& held, const message_hook& hook) {
  dec_messages batch{};
  for (const dec_message& m : held) {
    if (batch.count == kDecMaxMessages) {
      input_mp3_print_decoder_messages(batch, hook);
      batch.count = 0;
    }
    batch.list[batch.count++] = m;
  }
  input_mp3_print_decoder_messages(batch, hook);
}

// A time of the input as a listener reads it: m:ss.cc.
struct clock_text {
  char text[32];
};
clock_text clock_of(double seconds) {
  clock_text t{};
  const long long centiseconds = std::llround(std::max(seconds, 0.0) * 100.0);
  std::snprintf(t.text, sizeof t.text, "%lld:%02lld.%02lld", centiseconds / 6000, centiseconds / 100 % 60,
                centiseconds % 100);
  return t;
}

// Where the input's time stands at the `frames`-th frame of the stream.
clock_text time_at(const mp3_input_state* st, long long frames) {
  return clock_of(static_cast<double>(frames) * st->frame_seconds);
}

const char* reason_text(int reason) {
  switch (reason) {
    case MP3_REASON_CRC: return "its CRC-16 check failed";
    case MP3_REASON_STYLE: return "its header disagrees with the frames around it";
    case MP3_REASON_SIDE_INFO: return "its side information is impossible";
    case MP3_REASON_DATA: return "its data run past the frame";
    default: return "its main data are missing";
  }
}

// Prints the damaged region's warning, then the decoder's lines of its frames.
void close_report(mp3_input_state* st) {
  mp3_damage_report& r = st->report;
  if (!r.open) return;
  r.open = false;
  const message_hook& hook = st->messages;
  const clock_text at = time_at(st, r.first_frame);
  const double silence = r.granule_only ? st->frame_seconds / 2 : r.frames * st->frame_seconds;
  if (r.ends_inside && r.frames == 1) {
    print_message(hook,
                  "Warning: damaged mp3 input at %s (byte offset %lld): the input ends inside the frame, put %.2f s of "
                  "silence in its place.\n",
                  at.text, r.from, silence);
  } else if (r.skipped && r.frames == 0) {
    print_message(hook,
                  "Warning: damaged mp3 input: skipped %lld stray bytes at %s (byte offset %lld), no audio lost.\n",
                  r.bytes, at.text, r.from);
  } else if (r.skipped) {
    print_message(
        hook,
        "Warning: damaged mp3 input at %s (byte offset %lld): %lld bytes unreadable, put %.2f s of silence (%d "
        "frame%s) in their place.\n",
        at.text, r.from, r.bytes, silence, r.frames, r.frames == 1 ? "" : "s");
  } else if (r.frames == 1) {
    print_message(
        hook,
        "Warning: damaged mp3 input at %s (byte offset %lld): could not decode %s (%s), put %.2f s of silence in "
        "its place.\n",
        at.text, r.from, r.granule_only ? "a granule of the frame" : "the frame", reason_text(r.reason), silence);
  } else {
    print_message(
        hook,
        "Warning: damaged mp3 input at %s (byte offset %lld): could not decode %d frames (the first: %s), put "
        "%.2f s of silence in their place.\n",
        at.text, r.from, r.frames, reason_text(r.reason), silence);
  }
  print_held(r.held, hook);
  r.held.clear();
}

// The frame `item` became silence, whole or one granule of it, for `reason`: it joins the
// open region or opens one.
void report_silent_frame(mp3_input_state* st, const mp3_item& item, bool granule_only, int reason) {
  mp3_damage_report& r = st->report;
  if (r.open) {
    ++r.frames;
    r.granule_only = false;
    r.end = item.at + item.length;
    return;
  }
  r.open = true;
  r.skipped = false;
  r.ends_inside = false;
  r.from = item.at;
  r.end = item.at + item.length;
  r.bytes = 0;
  r.frames = 1;
  r.first_frame = st->frames_out;
  r.granule_only = granule_only;
  r.reason = reason;
}

const char* version_name(uint32_t h) {
  if (!((h >> 20) & 1u)) return "2.5";
  return ((h >> 19) & 1u) ? "1" : "2";
}

int rate_of(uint32_t h) {
  dec_frame_info fr{};
  dec_messages none{};
  (void)dec_parse_header(&fr, h, &none);
  return dec_sample_rates[fr.rate_index];
}

// The time the frames of another stream a notice counts hold, at their own rate.
double other_seconds(const mp3_notice& n) {
  dec_frame_info fr{};
  dec_messages none{};
  (void)dec_parse_header(&fr, n.header, &none);
  return static_cast<double>(n.frames) * (fr.lsf ? 576 : 1152) / dec_sample_rates[fr.rate_index];
}

void print_notices(mp3_input_state* st) {
  const message_hook& hook = st->messages;
  for (const mp3_notice& n : st->frames.notices) {
    if (n.kind != MP3_NOTICE_DAMAGE || st->report.end != n.from) close_report(st);
    switch (n.kind) {
      case MP3_NOTICE_DAMAGE: {
        // Skipped bytes right behind frames that could not be decoded are one region.
        mp3_damage_report& r = st->report;
        if (!r.open) {
          r.open = true;
          r.from = n.from;
          r.frames = 0;
          r.first_frame = st->frames_out;
        }
        r.skipped = true;
        r.ends_inside = n.ends_inside;
        r.bytes = n.to - r.from;
        r.end = n.to;
        r.frames += n.frames;
        r.granule_only = false;
        break;
      }
      case MP3_NOTICE_FOREIGN:
        print_message(
            hook,
            "Warning: mp3 input holds frames of MPEG-%s at %d Hz at %s (byte offset %lld to %lld): they are not "
            "encoded, since the output sample rate is fixed; %.2f s (%d frame%s) left out.\n",
            version_name(n.header), rate_of(n.header), time_at(st, st->frames_out).text, n.from, n.to, other_seconds(n),
            n.frames, n.frames == 1 ? "" : "s");
        break;
      case MP3_NOTICE_CONTINUES:
        print_message(
            hook,
            "Warning: mp3 input continues as MPEG-%s at %d Hz from %s (byte offset %lld): the rest, %s long (%d "
            "frame%s), is not encoded, since the output sample rate is fixed; it can be encoded on its own "
            "from that byte offset.\n",
            version_name(n.header), rate_of(n.header), time_at(st, st->frames_out).text, n.from,
            clock_of(other_seconds(n)).text, n.frames, n.frames == 1 ? "" : "s");
        break;
      case MP3_NOTICE_TAG_SIZE:
        print_message(hook,
                      "Warning: damaged mp3 input: the ID3v2 tag claims %lld bytes, but the frames start at 0:00.00 "
                      "(byte offset %lld), no audio lost.\n",
                      n.claimed, n.to);
        break;
      case MP3_NOTICE_CRC_IGNORED:
        print_message(hook,
                      "Warning: mp3 input: from %s (byte offset %lld) on, every frame's checksum (CRC-16) is wrong, as "
                      "when the program that wrote the file computes it wrongly; the checksums are ignored and every "
                      "frame is decoded.\n",
                      time_at(st, st->frames_out).text, n.from);
        break;
      default: assert(false && "a notice without a text"); break;
    }
  }
}

// Why the decoder gave a frame, or a granule of it, as silence, from what it reported.
int concealed_reason(const dec_messages& m) {
  int reason = MP3_REASON_MAIN_DATA;
  for (int i = 0; i < m.count; ++i) {
    if (m.list[i].code == DEC_MSG_REWIND) return MP3_REASON_DATA;
    if (m.list[i].code == DEC_MSG_BIG_VALUES || m.list[i].code == DEC_MSG_BLOCK_TYPE) reason = MP3_REASON_SIDE_INFO;
  }
  return reason;
}

// The frames at the stream's start that gave no samples, their main data lying in front of
// it: counted once, when the first frame gives samples or the stream ends.
void report_left_out(mp3_input_state* st) {
  if (st->left_out_frames == 0) return;
  const double seconds =
      static_cast<double>(st->left_out_frames) * st->left_out_samples / static_cast<double>(st->left_out_rate);
  print_message(st->messages,
                "Warning: mp3 input: left out the first %d frame%s (%.2f s): %s main data lie in front of the start "
                "of the input, as in a stream cut out of a longer one.\n",
                st->left_out_frames, st->left_out_frames == 1 ? "" : "s", seconds,
                st->left_out_frames == 1 ? "its" : "their");
  st->left_out_frames = 0;
}

// Corrupt data the decoder cannot go on from ends the program, as it always has.
void exit_on_fatal(const mp3_input_state* st) {
  if (dec_stream_fatal(&st->decoder)) std::exit(1);
}

// The frame just decoded became silence, whole or a granule of it, and the damaged region
// that counts it is open: the analyzer's record names the offset the region's warning will.
void mark_damage(const mp3_input_state* st) {
  if (frame_analysis* fa = st->observer) {
    assert(st->report.open);
    fa->damaged_input_offset = st->report.from;
  }
}

// Decodes one item of the stream; DEC_OK with *out_bytes set (0 when it gave no samples).
int decode_item(mp3_input_state* st, const mp3_item& item, int* out_bytes) {
  dec_state& d = st->decoder;
  d.observer = st->observer;
  *out_bytes = 0;
  if (item.kind == MP3_ITEM_SILENCE) {
    // A frame lost with damaged bytes; the region's notice has counted it.
    const int r = dec_conceal_frame(&d, item.header, st->pcm_out, kPcmOutBytes, out_bytes);
    input_mp3_print_decoder_messages(d.messages, st->messages);
    mark_damage(st);
    return r;
  }
  if (item.mended) {
    if (frame_analysis* fa = st->observer) fa->header_mended = 1;
    close_report(st);
    print_message(st->messages,
                  "Warning: damaged mp3 input at %s (byte offset %lld): the frame's header was damaged and has been "
                  "mended, no audio lost.\n",
                  time_at(st, st->frames_out).text, item.at);
  }
  if (item.ends_inside) {
    close_report(st);
    print_message(st->messages,
                  "Warning: damaged mp3 input at %s (byte offset %lld): the input ends inside the frame, but its audio "
                  "was all there: decoded, no audio lost.\n",
                  time_at(st, st->frames_out).text, item.at);
  }
  if (item.reservoir_lost) dec_mark_gap(&d);
  if (item.damaged) {
    // Its header and side information are not to be trusted; its main data still serve the
    // frames after it.
    uint8_t frame[kMp3MaxFrameBytes];
    std::memcpy(frame, item.bytes, static_cast<size_t>(item.length));
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(item.header >> (24 - 8 * i));
    int r = dec_pass_frame(&d, frame, item.length, st->pcm_out, kPcmOutBytes, out_bytes);
    if (r != DEC_OK) r = dec_conceal_frame(&d, item.header, st->pcm_out, kPcmOutBytes, out_bytes);
    if (!item.counted) report_silent_frame(st, item, false, item.reason);
    mark_damage(st);
    return r;
  }
  const int r = dec_decode(&d, item.bytes, item.length, st->pcm_out, kPcmOutBytes, out_bytes);
  if (d.concealed_samples > 0) {
    const int frame_samples = d.frame.lsf ? 576 : 1152;
    report_silent_frame(st, item, d.concealed_samples < frame_samples, concealed_reason(d.messages));
    mark_damage(st);
    for (int i = 0; i < d.messages.count; ++i) st->report.held.push_back(d.messages.list[i]);
  } else {
    if (r == DEC_OK && *out_bytes > 0) close_report(st);
    if (st->report.open) {
      for (int i = 0; i < d.messages.count; ++i) st->report.held.push_back(d.messages.list[i]);
    } else {
      input_mp3_print_decoder_messages(d.messages, st->messages);
    }
  }
  exit_on_fatal(st);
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
  st->report = mp3_damage_report{};
  st->delivered_any = false;
  st->left_out_frames = 0;
  st->frames_out = 0;
  st->history_frame_size = kMaxFrameSamples;
  uint32_t first = 0;
  mp3_info_frame info{};
  const int found = mp3_frames_open(&st->frames, file, &first, &info);
  if (found == MP3_OPEN_FREE_FORMAT) {
    // The decoder's own wording for the header it cannot decode.
    std::fprintf(stderr, "Free format not supported.\n");
    std::exit(1);
  }
  if (found != MP3_OPEN_OK) return -1;

  dec_frame_info fr{};
  dec_messages none{};
  const int parsed = dec_parse_header(&fr, first, &none);
  assert(parsed == kDecHeaderParsed && none.count == 0);
  (void)parsed;
  *channels = fr.channels;
  *rate_hz = dec_sample_rates[fr.rate_index];
  st->frame_seconds = (fr.lsf ? 576.0 : 1152.0) / *rate_hz;
  *kbps = dec_kbps_table[fr.lsf][fr.layer - 1][fr.bitrate_index];
  *samples = kUnknownSampleCount;
  if (info.has_frames && info.frames != 0) {
    const uint64_t count = static_cast<uint64_t>(info.frames) * (fr.lsf ? 576u : 1152u);
    if (count < kUnknownSampleCount) *samples = static_cast<uint32_t>(count);
  }
  return 0;
}

int input_mp3_decode_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm) {
  int out_bytes = 0;
  // Items go to the decoder one at a time; a frame whose reservoir is missing at the
  // stream's start gives no samples and the next one is taken.
  for (;;) {
    mp3_item item{};
    mp3_frames_next(&st->frames, file, &item);
    print_notices(st);
    if (item.kind == MP3_ITEM_END) {
      report_left_out(st);
      close_report(st);
      return 0;
    }
    const int r = decode_item(st, item, &out_bytes);
    if (r != DEC_OK) {
      report_left_out(st);
      close_report(st);
      return -1;
    }
    if (out_bytes > 0) break;
    if (item.kind == MP3_ITEM_FRAME && !st->delivered_any) {
      ++st->left_out_frames;
      st->left_out_samples = st->decoder.frame.lsf ? 576 : 1152;
      st->left_out_rate = dec_sample_rates[st->decoder.frame.rate_index];
    }
  }
  report_left_out(st);
  st->delivered_any = true;
  ++st->frames_out;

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
  mp3_window_reset(&st->frames.window);
}

int input_mp3_decode_buffer(mp3_input_state* st, const uint8_t* bytes, int count, pcm_frame_buffer pcm) {
  int out_bytes = 0;
  st->decoder.observer = st->observer;
  const int r = dec_decode(&st->decoder, bytes, count, st->pcm_out, kPcmOutBytes, &out_bytes);
  input_mp3_print_decoder_messages(st->decoder.messages, st->messages);
  exit_on_fatal(st);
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
