#include "frame_analyzer/analyzer_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoder/derive_settings.h"
#include "encoder/encoder.h"
#include "frame_analyzer/analysis_ring.h"
#include "frame_analyzer/analyzer_plots.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/analyzer_window.h"
#include "input/audio_input.h"
#include "input/mp3_input.h"
#include "layer3/encoder_settings.h"

namespace {

// The entry's buffer size; the encoder needs room for one frame's bytes.
constexpr int kAnalyzerByteBuffer = 16384;
static_assert(kAnalyzerByteBuffer >= kMaxFrameOutputBytes, "the byte buffer must hold a frame");
// Start of a decoded frame in the decoded-PCM history: the last 528 samples of the frame
// before it stay in front of it.
constexpr int kHistoryOverlap = 528;
constexpr int kHistoryLength = 1776;
static_assert(2 * kMaxFrameSamples - kHistoryOverlap == kHistoryLength, "history holds a frame and its lead-in");

// Samples per frame of a Layer III stream at a rate: two granules at the MPEG-1 rates, one
// at the MPEG-2 and 2.5 rates.
int layer3_frame_samples(int rate_hz) { return rate_hz > 24000 ? 2 * kGranuleLines : kGranuleLines; }

// The fields the drive writes first into every new record. They describe the frames shown:
// the encoder's for a sound file, the input's own for MP3 input, whose rate and frame length
// need not be the output's (a resampled input, or an MPEG-2.5 one).
void start_record(const encoder_state& enc, frame_analysis& r) {
  const encoder_settings& s = enc.settings;
  const bool mp3_input = s.input_kind == INPUT_MP3;
  r.frame_number = enc.frame_num;
  r.sample_rate = mp3_input ? s.input_rate_hz : s.output_rate_hz;
  r.frame_samples = mp3_input ? layer3_frame_samples(s.input_rate_hz) : kGranuleLines * s.granules;
  r.channels = s.out_channels;
  r.damaged_input_offset = -1;  // until MP3 input gives the frame as silence for damage
  r.header_mended = 0;
}

// Hands the encoder's bytes to the decoder and appends what comes out to the record's
// decoded-PCM history.
void decode_into(analyzer_state* a, frame_analysis& r, const uint8_t* bytes, int count) {
  analyzer_drive_state& drive = a->drive;
  pcm_frame_buffer decoded;
  const int result = input_mp3_decode_buffer(&a->input->mp3, bytes, count, decoded);
  if (result == 0) {
    if (drive.decoder_lag == READ_AHEAD) {
      std::fprintf(stderr, "READ_AHEAD set too low - not enough frame buffering.\n");
      std::fprintf(stderr, "Scop display of input and output PCM data out of sync.\n");
    } else {
      drive.decoder_lag += 1;
    }
    r.decoded_frame_number = -1;
    return;
  }
  r.decoded_frame_number = r.frame_number - drive.decoder_lag;
  const int f = std::clamp(r.frame_samples, kHistoryOverlap, kMaxFrameSamples);
  const int channels = std::clamp(r.channels, 0, 2);
  for (int ch = 0; ch < channels; ++ch) {
    double* history = r.decoded_pcm[ch];
    std::memmove(history, history + f, sizeof(double) * static_cast<size_t>(f - kHistoryOverlap));
    for (int j = 0; j < f; ++j) history[f - kHistoryOverlap + j] = result < 0 ? 0.0 : decoded[ch][j];
  }
}

void show_slot(analyzer_state* a, int slot) { a->ring.shown_analysis = &a->ring.frame_analysis_ring[slot]; }

void update_progress_row(analyzer_state* a) {
  const frame_analysis& s = *a->ring.shown_analysis;
  const int total = a->drive.end_frame_total > 0 ? a->drive.end_frame_total : a->encoder->total_frames;
  char label[64];
  std::snprintf(label, sizeof label, "Frame:%4i/%4i  %6.2fs", s.frame_number, total - 1, s.frame_time);
  analyzer_show_progress(a, s.frame_number, total - 1, label);
}

// Statistics and end-of-input bookkeeping of one newly made record.
void account_record(analyzer_state* a, frame_analysis& r, int samples) {
  analyzer_drive_state& drive = a->drive;
  analyzer_statistics& stats = a->stats;
  r.samples_read = samples;
  if (samples == 0 && drive.end_frame_total == 0) drive.end_frame_total = r.frame_number + 2;
  r.frame_time = r.sample_rate == 0 ? 0.0 : static_cast<double>(r.frame_number) * r.frame_samples / r.sample_rate;
  if (samples == 0 && drive.finish_requested) analyzer_leave_main_loop();

  r.decoder_frame_bits = 0;
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      r.decoder_frame_bits += r.decoder_part2_3_length[gr][ch];
      if (r.decoder_block_type[gr][ch] == 2) stats.short_granules += 1;
      if (r.mixed_block_flag[gr][ch] != 0) stats.mixed_granules += 1;
    }
  }
  if (r.frame_number > 0) {
    stats.average_bits = (stats.average_bits * (r.frame_number - 1) + r.decoder_frame_bits) / r.frame_number;
  }
  stats.max_frame_bits = std::max(stats.max_frame_bits, r.decoder_frame_bits);
  if (r.emphasis != 0) stats.emphasis_frames += 1;
  if (r.ms_stereo != 0) stats.ms_frames += 1;
  if (r.i_stereo != 0) stats.is_frames += 1;
}

void make_new_frames(analyzer_state* a) {
  analysis_ring_shift(&a->ring);
  const int samples = analyzer_make_frame(a);
  account_record(a, a->ring.frame_analysis_ring[0], samples);
  if (a->drive.end_frame_total > 0 && a->ring.shown_analysis->frame_number >= a->drive.end_frame_total - 1) {
    a->drive.end_reached = 1;
  }
}

void ensure_idle_registered(analyzer_state* a) {
  if (a->drive.idle_source == 0) a->drive.idle_source = g_idle_add(analyzer_idle_step, a);
}

}  // namespace

void analyzer_drive_reset(analyzer_state* a) {
  analyzer_drive_stop(a);
  a->drive = analyzer_drive_state{};
  a->stats = analyzer_statistics{};
  // MP3 input is shown frame by frame of the input, and the frame counter counts those: the
  // total it is shown against must count them too, not the output's frames, which differ in
  // length and so in number when the output rate is another.
  encoder_state* enc = a->encoder;
  if (enc != nullptr && enc->settings.input_kind == INPUT_MP3) {
    const encoder_settings& s = enc->settings;
    const float input_frame_samples = static_cast<float>(layer3_frame_samples(s.input_rate_hz));
    enc->total_frames = estimate_frame_count(s.sample_count, input_frame_samples);
  }
}

void analyzer_drive_stop(analyzer_state* a) {
  if (a->drive.idle_source != 0) g_source_remove(a->drive.idle_source);
  a->drive.idle_source = 0;
}

void analyzer_request_advance(analyzer_state* a, int steps) {
  analyzer_drive_state& drive = a->drive;
  if (drive.advancing) {
    drive.advance_target += steps;
  } else {
    drive.advance_target = steps;
    drive.advance_count = 0;
    drive.advancing = 1;
  }
  ensure_idle_registered(a);
}

int analyzer_make_frame(analyzer_state* a) {
  encoder_state* enc = a->encoder;
  analyzer_drive_state& drive = a->drive;
  pending_input& pending = drive.pending;
  frame_analysis& r = *a->ring.active_analysis;
  start_record(*enc, r);
  // The encoder and the decoder fill the record's fields of every frame they make from now on.
  enc->observer = &r;
  a->input->mp3.observer = &r;

  if (enc->settings.input_kind == INPUT_MP3) {
    // The MP3-input glue decodes the frame and fills the record's decoded-PCM history.
    const int samples = input_read_frame(a->input, &enc->settings, enc->frame_num, &enc->total_frames,
                                         drive.analyzer_pcm);
    r.decoded_frame_number = r.frame_number - 1;
    enc->frame_num += 1;
    return samples;
  }

  uint8_t bytes[kAnalyzerByteBuffer];
  int count = 0;
  const int frame_number = r.frame_number;
  do {
    if (enc->frame_num == 0) {
      input_mp3_reset_decoder(&a->input->mp3);
      drive.decoder_lag = 1;
    }
    if (pending.remaining == 0) {
      pending.last_read = input_read_frame(a->input, &enc->settings, enc->frame_num, &enc->total_frames,
                                           drive.analyzer_pcm);
      pending.offset = 0;
      // The encoder takes a whole frame of every read, whatever the read returned.
      pending.remaining = enc->settings.frame_size;
    }
    const encode_result e = encode_single_frame(enc, drive.analyzer_pcm[0] + pending.offset,
                                                drive.analyzer_pcm[1] + pending.offset, pending.remaining, bytes,
                                                kAnalyzerByteBuffer);
    if (a->show_encode_result != nullptr) a->show_encode_result(enc, e);
    if (!e.status.ok()) break;  // a broken encoder makes no more frames
    pending.offset += e.samples_consumed;
    pending.remaining -= e.samples_consumed;
    count = e.bytes_written;
  } while (enc->frame_num == frame_number);

  decode_into(a, r, bytes, count);
  return pending.last_read;
}

gboolean analyzer_idle_step(gpointer analyzer) {
  auto* a = static_cast<analyzer_state*>(analyzer);
  analyzer_drive_state& drive = a->drive;
  if (!drive.advancing) {
    // A stopped analyzer keeps no processor busy; the next advance registers the step again.
    drive.idle_source = 0;
    return FALSE;
  }
  if (drive.frames_back > 0) {
    drive.frames_back -= 1;
    show_slot(a, READ_AHEAD + drive.frames_back);
  } else {
    show_slot(a, READ_AHEAD);
    if (drive.end_reached) {
      if (drive.finish_requested) analyzer_leave_main_loop();
      drive.advance_target = 0;
    } else {
      make_new_frames(a);
    }
  }
  drive.advance_count += 1;
  if (a->view.plot_while_advancing) analyzer_plot_frame(a);
  update_progress_row(a);
  if (drive.advance_count >= drive.advance_target && !drive.finish_requested) analyzer_stop_and_redraw(a);
  return TRUE;
}

void analyzer_stop_and_redraw(analyzer_state* a) {
  analyzer_drive_state& drive = a->drive;
  if (drive.advancing) {
    drive.advance_count = 0;
    drive.advance_target = 0;
    drive.advancing = 0;
    drive.finish_requested = 0;
  }
  analyzer_plot_frame(a);
  update_progress_row(a);
}

void analyzer_step(analyzer_state* a, const char* what) {
  analyzer_drive_state& drive = a->drive;
  if (std::strcmp(what, "-1") == 0) {
    if (a->ring.shown_analysis->frame_number != 0 && drive.frames_back != kMaxFramesBack) {
      drive.frames_back += 1;
      show_slot(a, READ_AHEAD + drive.frames_back);
      analyzer_stop_and_redraw(a);
    }
    return;
  }
  int steps = 1;
  if (std::strcmp(what, "10") == 0) steps = 10;
  if (std::strcmp(what, "100") == 0) steps = 100;
  if (std::strcmp(what, "finish") == 0) drive.finish_requested = 1;
  analyzer_request_advance(a, steps);
}

void analyzer_step_button(GtkWidget* button, gpointer analyzer) {
  const auto* what = static_cast<const char*>(g_object_get_data(G_OBJECT(button), kStepButtonDataKey));
  if (what != nullptr) analyzer_step(static_cast<analyzer_state*>(analyzer), what);
}
