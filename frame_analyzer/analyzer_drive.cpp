#include "frame_analyzer/analyzer_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame_analyzer/analysis_ring.h"
#include "frame_analyzer/analyzer_plots.h"
#include "frame_analyzer/analyzer_window.h"
#include "input/audio_input.h"
#include "input/mp3_input.h"
#include "encoder/encoder.h"
#include "layer3/encoder_settings.h"

analyzer_drive_state analyzer_drive;
analyzer_statistics analyzer_stats;

namespace {

// The entry's buffer size; the encoder needs room for one frame's bytes.
constexpr int kAnalyzerByteBuffer = 16384;
static_assert(kAnalyzerByteBuffer >= kMaxFrameOutputBytes, "the byte buffer must hold a frame");
// Start of a decoded frame in the decoded-PCM history: the last 528 samples of the frame
// before it stay in front of it.
constexpr int kHistoryOverlap = 528;
constexpr int kHistoryLength = 1776;
static_assert(2 * kMaxFrameSamples - kHistoryOverlap == kHistoryLength, "history holds a frame and its lead-in");

pcm_frame_buffer analyzer_pcm;
guint idle_source = 0;

// The part of the last read that the encoder has not taken yet: an up-sampled input makes
// more than one frame of a read (hundreds at a tiny input rate), and every step makes one.
struct pending_input {
  int offset;     // first sample per channel not yet encoded
  int remaining;  // samples per channel still to encode
  int last_read;  // what the read returned
};
pending_input pending{};

// The fields the drive writes first into every new record.
void start_record(frame_analysis& r) {
  const encoder_state& enc = *analyzer_drive.encoder;
  r.frame_number = enc.frame_num;
  r.sample_rate = enc.settings.output_rate_hz;
  r.frame_samples = 576 * enc.settings.granules;
  r.channels = enc.settings.out_channels;
}

// Hands the encoder's bytes to the decoder and appends what comes out to the record's
// decoded-PCM history.
void decode_into(frame_analysis& r, const uint8_t* bytes, int count) {
  pcm_frame_buffer decoded;
  const int result = input_mp3_decode_buffer(&analyzer_drive.input->mp3, bytes, count, decoded);
  if (result == 0) {
    if (analyzer_drive.decoder_lag == READ_AHEAD) {
      std::fprintf(stderr, "READ_AHEAD set too low - not enough frame buffering.\n");
      std::fprintf(stderr, "Scop display of input and output PCM data out of sync.\n");
    } else {
      analyzer_drive.decoder_lag += 1;
    }
    r.decoded_frame_number = -1;
    return;
  }
  r.decoded_frame_number = r.frame_number - analyzer_drive.decoder_lag;
  const int f = std::clamp(r.frame_samples, kHistoryOverlap, kMaxFrameSamples);
  const int channels = std::clamp(r.channels, 0, 2);
  for (int ch = 0; ch < channels; ++ch) {
    double* history = r.decoded_pcm[ch];
    std::memmove(history, history + f, sizeof(double) * static_cast<size_t>(f - kHistoryOverlap));
    for (int j = 0; j < f; ++j) history[f - kHistoryOverlap + j] = result < 0 ? 0.0 : decoded[ch][j];
  }
}

frame_analysis& shown_record() { return *shown_analysis; }

void show_slot(int slot) { shown_analysis = &frame_analysis_ring[slot]; }

void update_progress_row() {
  const frame_analysis& s = shown_record();
  const int total = analyzer_drive.end_frame_total > 0 ? analyzer_drive.end_frame_total : analyzer_drive.encoder->total_frames;
  char label[64];
  std::snprintf(label, sizeof label, "Frame:%4i/%4i  %6.2fs", s.frame_number, total - 1, s.frame_time);
  analyzer_show_progress(s.frame_number, label);
}

// Statistics and end-of-input bookkeeping of one newly made record.
void account_record(frame_analysis& r, int samples) {
  r.samples_read = samples;
  if (samples == 0 && analyzer_drive.end_frame_total == 0) analyzer_drive.end_frame_total = r.frame_number + 2;
  r.frame_time = r.sample_rate == 0 ? 0.0 : r.frame_number * 1152.0 / r.sample_rate;
  if (samples == 0 && analyzer_drive.finish_requested) analyzer_leave_main_loop();

  r.decoder_frame_bits = 0;
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      r.decoder_frame_bits += r.decoder_part2_3_length[gr][ch];
      if (r.decoder_block_type[gr][ch] == 2) analyzer_stats.short_granules += 1;
      if (r.mixed_block_flag[gr][ch] != 0) analyzer_stats.mixed_granules += 1;
    }
  }
  if (r.frame_number > 0) {
    analyzer_stats.average_bits =
        (analyzer_stats.average_bits * (r.frame_number - 1) + r.decoder_frame_bits) / r.frame_number;
  }
  analyzer_stats.max_frame_bits = std::max(analyzer_stats.max_frame_bits, r.decoder_frame_bits);
  if (r.emphasis != 0) analyzer_stats.emphasis_frames += 1;
  if (r.ms_stereo != 0) analyzer_stats.ms_frames += 1;
  if (r.i_stereo != 0) analyzer_stats.is_frames += 1;
}

void make_new_frames() {
  analysis_ring_shift();
  const int samples = analyzer_make_frame();
  account_record(frame_analysis_ring[0], samples);
  if (analyzer_drive.end_frame_total > 0 && shown_record().frame_number >= analyzer_drive.end_frame_total - 1) {
    analyzer_drive.end_reached = 1;
  }
}

void ensure_idle_registered() {
  if (idle_source == 0) idle_source = g_idle_add(analyzer_idle_step, nullptr);
}

}  // namespace

void analyzer_drive_reset() {
  analyzer_drive = analyzer_drive_state{};
  analyzer_stats = analyzer_statistics{};
  pending = pending_input{};
}

void analyzer_request_advance(int steps) {
  if (analyzer_drive.advancing) {
    analyzer_drive.advance_target += steps;
  } else {
    analyzer_drive.advance_target = steps;
    analyzer_drive.advance_count = 0;
    analyzer_drive.advancing = 1;
  }
  ensure_idle_registered();
}

int analyzer_make_frame() {
  encoder_state* enc = analyzer_drive.encoder;
  frame_analysis& r = *active_analysis;
  start_record(r);
  // The encoder and the decoder fill the record's fields of every frame they make from now on.
  enc->observer = &r;
  analyzer_drive.input->mp3.observer = &r;

  if (enc->settings.input_kind == INPUT_MP3) {
    // The MP3-input glue decodes the frame and fills the record's decoded-PCM history.
    const int samples = input_read_frame(analyzer_drive.input, &enc->settings, enc->frame_num, &enc->total_frames,
                                         analyzer_pcm);
    r.decoded_frame_number = r.frame_number - 1;
    enc->frame_num += 1;
    return samples;
  }

  uint8_t bytes[kAnalyzerByteBuffer];
  int count = 0;
  const int frame_number = r.frame_number;
  do {
    if (enc->frame_num == 0) {
      input_mp3_reset_decoder(&analyzer_drive.input->mp3);
      analyzer_drive.decoder_lag = 1;
    }
    if (pending.remaining == 0) {
      pending.last_read = input_read_frame(analyzer_drive.input, &enc->settings, enc->frame_num, &enc->total_frames,
                                           analyzer_pcm);
      pending.offset = 0;
      // The encoder takes a whole frame of every read, whatever the read returned.
      pending.remaining = enc->settings.frame_size;
    }
    const encode_result e = encode_single_frame(enc, analyzer_pcm[0] + pending.offset,
                                                analyzer_pcm[1] + pending.offset, pending.remaining, bytes,
                                                kAnalyzerByteBuffer);
    if (analyzer_drive.show_encode_result != nullptr) analyzer_drive.show_encode_result(enc, e);
    if (!e.status.ok()) break;  // a broken encoder makes no more frames
    pending.offset += e.samples_consumed;
    pending.remaining -= e.samples_consumed;
    count = e.bytes_written;
  } while (enc->frame_num == frame_number);

  decode_into(r, bytes, count);
  return pending.last_read;
}

gboolean analyzer_idle_step(gpointer) {
  if (!analyzer_drive.advancing) {
    // A stopped analyzer keeps no processor busy; the next advance registers the step again.
    idle_source = 0;
    return FALSE;
  }
  if (analyzer_drive.frames_back > 0) {
    analyzer_drive.frames_back -= 1;
    show_slot(READ_AHEAD + analyzer_drive.frames_back);
  } else {
    show_slot(READ_AHEAD);
    if (analyzer_drive.end_reached) {
      if (analyzer_drive.finish_requested) analyzer_leave_main_loop();
      analyzer_drive.advance_target = 0;
    } else {
      make_new_frames();
    }
  }
  analyzer_drive.advance_count += 1;
  if (plot_while_advancing) analyzer_plot_frame();
  update_progress_row();
  if (analyzer_drive.advance_count >= analyzer_drive.advance_target && !analyzer_drive.finish_requested) {
    analyzer_stop_and_redraw();
  }
  return TRUE;
}

void analyzer_stop_and_redraw() {
  if (analyzer_drive.advancing) {
    analyzer_drive.advance_count = 0;
    analyzer_drive.advance_target = 0;
    analyzer_drive.advancing = 0;
    analyzer_drive.finish_requested = 0;
  }
  analyzer_plot_frame();
  update_progress_row();
}

void analyzer_step_button(GtkWidget*, gpointer data) {
  const char* what = static_cast<const char*>(data);
  if (std::strcmp(what, "-1") == 0) {
    if (shown_record().frame_number != 0 && analyzer_drive.frames_back != kMaxFramesBack) {
      analyzer_drive.frames_back += 1;
      show_slot(READ_AHEAD + analyzer_drive.frames_back);
      analyzer_stop_and_redraw();
    }
    return;
  }
  int steps = 1;
  if (std::strcmp(what, "10") == 0) steps = 10;
  if (std::strcmp(what, "100") == 0) steps = 100;
  if (std::strcmp(what, "finish") == 0) analyzer_drive.finish_requested = 1;
  analyzer_request_advance(steps);
}
