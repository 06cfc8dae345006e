/*
 * Holds the program's single settings record, encoder, frame header, frame context and side
 * information as globals. load_default_settings fills the settings with their defaults and resets
 * the other four. It returns a pointer to the same global each time, so a second call overwrites
 * whatever the first caller changed.
 */
#include "layer3/encoder_settings.h"

#include <cstring>

#include "encoder/encoder_state.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

encoder_settings settings;
encoder_state the_encoder;
frame_header the_frame_header;
frame_context the_frame_context;
frame_side_info the_side_info;

encoder_settings* load_default_settings() {
  encoder_settings& s = settings;
  s.sample_count = kUnknownSampleCount;
  s.in_channels = 2;
  s.input_rate_hz = 44100;
  s.output_rate_hz = 0;
  s.run_analyzer = 0;
  s.write_vbr_tag = 1;
  s.quality = 5;
  s.silent = 0;
  s.mode = MODE_JOINT_STEREO;
  s.mode_by_user = 0;
  s.ms_forced = 0;
  s.bitrate_kbps = 0;
  s.copyright = 0;
  s.original = 1;
  s.error_protection = 0;
  s.padding_mode = 2;
  s.no_reservoir = 0;
  s.compare_mode = 0;
  s.try_scalefac_scale = 0;
  s.use_subblock_gain = 0;
  s.vbr = 0;
  s.vbr_quality = 4;
  s.vbr_min_kbps = 0;
  s.vbr_max_kbps = 0;
  s.lowpass_hz = 0;
  s.highpass_hz = 0;
  s.lowpass_width_hz = -1;
  s.highpass_width_hz = -1;
  s.input_kind = INPUT_UNKNOWN;
  s.swap_bytes = 0;
  s.ath_only = 0;
  s.no_ath = 0;
  s.cw_limit_khz = 0.0f;
  s.allow_diff_blocks = 0;
  s.long_blocks_only = 0;
  s.emphasis = 0;
  s.frame_num = 0;
  s.total_frames = 0;
  s.vbr_min_index = 1;
  s.vbr_max_index = 13;
  s.rate_ratio = 1.0f;
  s.lowpass_start = 0.0f;
  s.lowpass_end = 0.0f;
  s.highpass_start = 0.0f;
  s.highpass_end = 0.0f;
  s.lowpass_subband = 32;
  s.highpass_subband = -1;
  s.filter_method = 0;

  // The frame header, the encoder's output bit buffer, the context and the side information are
  // cleared here, so defaults can be reloaded between runs without leftovers from an earlier
  // stream.
  the_frame_header = frame_header{};
  the_encoder.output_bits = bit_buffer{};
  the_frame_context = frame_context{};
  std::memset(&the_side_info, 0, sizeof the_side_info);

  // The context is linked to the header only after both were reset, because resetting the context
  // clears this pointer; version_id is set after the header's reset for the same reason.
  the_frame_context.header = &the_frame_header;
  the_frame_header.version_id = 1;
  return &settings;
}
