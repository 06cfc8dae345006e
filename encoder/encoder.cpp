#include "encoder/encoder.h"

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/side_info_queue.h"
#include "bitstream/xing_header.h"
#include "encoder/derive_settings.h"
#include "encoder/encoder_state.h"
#include "layer3/mpeg_tables.h"
#include "psy_model/psy_model.h"
#include "quantization/quant_setup.h"
#include "signal_path/filterbank.h"
#include "signal_path/sample_buffer.h"

namespace {

static_assert(kMaxFrameOutputBytes < kBitBufferBytes, "what one frame adds fits the bit buffer between copy-outs");

constexpr int kProgressEveryMpeg1 = 50;
constexpr int kProgressEveryMpeg2 = 200;
// No limit on the frames of one call but the room in the caller's buffer.
constexpr int kAnyNumberOfFrames = 1 << 30;
// A silent chunk of the flush makes as many frames as a read of the input: one or two at
// the usual ratios, at most seven from 8 kHz up to 48 kHz, but hundreds when the input rate
// is tiny. The flush goes on to the end of a chunk, as it always did, unless the chunk has
// already made this many frames more than the buffered samples needed, which takes a ratio
// below 1/6; the stream then ends with at most this much silence beyond the input.
constexpr int kFlushSpareFrames = 6;
// The flush's input: one frame of silence per chunk.
constexpr int16_t kSilence[kMaxFrameSamples] = {};

// The progress line is drawn before every 50th frame (200th for MPEG-2), unless the run is
// silent or analyzing; once per frame, however often the caller comes back before it.
bool progress_due_before_frame(const encoder_state* enc) {
  const encoder_settings& s = enc->settings;
  if (s.run_analyzer || s.silent) return false;
  const int every = enc->header.version_id == 1 ? kProgressEveryMpeg1 : kProgressEveryMpeg2;
  return enc->frame_num % every == 0 && enc->progress_shown_frame != enc->frame_num;
}

// Appends and encodes one pass at a time: a pass takes up to one frame of (resampled)
// input and then encodes at most one frame. A pass starts only while the room left in `out`
// holds a frame and fewer than `max_frames` frames were made, so the calls stop between
// passes and the passes are the same however the input is split. The one exception is the
// stop for the progress line, between a pass's input and its frame: the next call then
// begins with that frame.
encode_result encode_passes(encoder_state* enc, const int16_t* left, const int16_t* right, int count, uint8_t* out,
                            int out_size, int max_frames) {
  encode_result result;
  if (!enc->fault.ok()) {
    result.status = enc->fault;
    return result;
  }
  const encoder_settings& s = enc->settings;
  sample_buffer_state* buffer = &enc->samples;
  const int frame = kGranuleLines * s.granules;
  if (!buffer->started) sample_buffer_start(buffer);
  bool held_frame = sample_buffer_frame_ready(buffer, frame);
  // A smaller buffer could never take a frame: the caller would call again for ever.
  if (!VELK_CHECK(&enc->fault, (count <= 0 && !held_frame) || out_size >= kMaxFrameOutputBytes,
                  "output buffer smaller than one frame's bytes")) {
    result.status = enc->fault;
    return result;
  }

  const int16_t* in[kMaxChannels] = {left, right};
  int frames = 0;
  while (held_frame || (count > 0 && out_size - result.bytes_written >= kMaxFrameOutputBytes && frames < max_frames)) {
    if (!held_frame) {
      const int used = sample_buffer_append(buffer, &s, in, count, frame);
      if (!buffer->fault.ok()) {
        enc->fault = buffer->fault;
        result.status = enc->fault;
        return result;
      }
      for (int ch = 0; ch < s.out_channels; ++ch) in[ch] += used;
      count -= used;
      result.samples_consumed += used;
    }
    held_frame = false;
    if (!sample_buffer_frame_ready(buffer, frame)) continue;

    if (progress_due_before_frame(enc)) {
      enc->progress_shown_frame = enc->frame_num;
      result.progress_due = true;
      return result;
    }
    const int bytes = encode_frame(enc, buffer->samples[0], buffer->samples[1], out + result.bytes_written);
    if (!enc->fault.ok()) {
      result.status = enc->fault;
      return result;
    }
    ++enc->frames_encoded;
    ++frames;
    result.bytes_written += bytes;
    sample_buffer_take_frame(buffer, frame, s.out_channels);
    if (enc->driver.report.any()) {
      result.report = enc->driver.report;
      return result;
    }
  }
  return result;
}

}  // namespace

codec_status encoder_init(encoder_state* enc) {
  const encoder_settings& s = enc->settings;
  frame_header& h = enc->header;
  enc->frame_num = 0;
  enc->total_frames = estimate_total_frames(&s);
  enc->side_info = frame_side_info{};
  for (int& count : enc->bitrate_frame_counts) count = 0;
  enc->frames_encoded = 0;
  enc->progress_shown_frame = -1;
  enc->flush = flush_progress{};
  enc->fault = codec_status{};

  bs_reset_formatter(&enc->side_info_queue);
  formatter_init(&enc->formatter);
  if (!bs_open(&enc->output_bits)) return enc->output_bits.fault;
  sfb_bounds_for_rate(&h, &enc->sfb_bounds);
  quant_init(&enc->quant, &s, &h, &enc->side_info);
  if (s.write_vbr_tag) {
    const codec_status reserved = xing_reserve_frame(&enc->xing, &enc->output_bits, &h);
    if (!reserved.ok()) return reserved;
  }
  if (s.use_psy_model) {
    const codec_status st =
        psy_model_init(&enc->psy_model, &s, &h, samplerate_khz_table[h.version_id][h.samplerate_index] * 1000.0);
    if (!st.ok()) return st;
  }
  sample_buffer_init(&enc->samples);
  filterbank_init(&enc->filterbank);
  frame_driver_init(&enc->driver, &s, &h);
  return codec_status{};
}

encode_result encode_samples(encoder_state* enc, const int16_t* left, const int16_t* right, int count, uint8_t* out,
                             int out_size) {
  return encode_passes(enc, left, right, count, out, out_size, kAnyNumberOfFrames);
}

flush_result flush_encoder(encoder_state* enc, uint8_t* out, int out_size) {
  flush_result result;
  if (!enc->fault.ok()) {
    result.status = enc->fault;
    return result;
  }
  const encoder_settings& s = enc->settings;
  const int frame = s.frame_size;
  flush_progress& f = enc->flush;
  if (!f.started) {
    f.started = true;
    f.owed = enc->samples.samples_pending + resampler_held_back(&enc->samples, s.rate_ratio);
    f.chunk_left = 0;
  }

  // Silent chunks of one frame of input until every owed sample is framed. With resampling a
  // silent chunk need not complete exactly one output frame, so the owed count goes down by
  // the frames really encoded; taking them one at a time lets the count stop a long chunk.
  while (!f.silent_frames_done) {
    // A frame held back for the progress line belongs to the chunk that brought it.
    if (!sample_buffer_frame_ready(&enc->samples, frame)) {
      if (f.owed <= -kFlushSpareFrames * frame) break;
      if (f.chunk_left == 0) {
        if (f.owed <= 0) break;
        f.chunk_left = frame;
      }
    }
    if (out_size - result.bytes_written < kMaxFrameOutputBytes) return result;
    const int before = enc->frames_encoded;
    const encode_result r = encode_passes(enc, kSilence, kSilence, f.chunk_left, out + result.bytes_written,
                                          out_size - result.bytes_written, 1);
    result.bytes_written += r.bytes_written;
    f.chunk_left -= r.samples_consumed;
    f.owed -= frame * (enc->frames_encoded - before);
    result.report = r.report;
    result.status = r.status;
    result.progress_due = r.progress_due;
    if (!r.status.ok() || r.progress_due || r.report.any()) return result;
  }
  if (out_size - result.bytes_written < kMaxFrameOutputBytes) return result;

  if (!f.silent_frames_done) {
    f.silent_frames_done = true;
    enc->frame_num -= 1;
    if (!s.run_analyzer && !s.silent) {
      result.final_progress_due = true;
      return result;
    }
  }

  bit_buffer* bits = &enc->output_bits;
  const codec_status flushed = flush_frame_formatter(&enc->formatter, &enc->side_info_queue, bits);
  if (!flushed.ok()) {
    enc->fault = flushed;
    result.status = flushed;
    return result;
  }
  if (!VELK_CHECK(&enc->fault, bs_complete_bytes(bits) <= kMaxFrameOutputBytes,
                  "the end of the stream exceeds its output bound")) {
    result.status = enc->fault;
    return result;
  }
  result.bytes_written += bs_copy_out(out + result.bytes_written, bits);
  bs_rewind(bits);
  bs_free(bits);
  f = flush_progress{};
  result.done = true;
  return result;
}

encode_result encode_single_frame(encoder_state* enc, const int16_t* left, const int16_t* right, int count,
                                  uint8_t* out, int out_size) {
  const int saved = enc->samples.samples_pending;
  const encode_result result = encode_passes(enc, left, right, count, out, out_size, 1);
  enc->samples.samples_pending = saved;
  return result;
}
