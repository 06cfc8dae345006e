// Drives psy_analyze_granule the way the frame driver does: settings and header of an output
// rate and channel mode, the model set up for the rate, one call per granule with the
// pointers advancing by 576 samples. Every run starts a fresh stream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "psy_model/psy_state.h"

namespace psy_test {

using channel_pcm = std::vector<int16_t>;

struct model_config {
  int rate_hz = 44100;
  int channels = 2;            // encoded channels
  int mode = MODE_STEREO;
  bool ms_thresholds = false;  // quality 0..4
  bool long_blocks_only = false;
  bool allow_diff_blocks = false;
  float cw_limit_khz = 0;
  frame_analysis* observer = nullptr;          // the analyzer's record, if any
  std::function<void(int call)> after_call;   // e.g. to read the analyzer record
};

// What one call wrote. Fields a call must not write keep the sentinel kUntouched.
struct call_output {
  int block_type[2];
  double switch_ratio;
  double switch_ratio_ahead;
  double side_share;
  band_masking lr[2];
  band_masking ms[2];
  double pe_lr[2];
  double pe_ms[2];
};

constexpr double kUntouched = -12345.0;

int version_of(int rate_hz);
int granules_of(int rate_hz);

// The settings and the header the model reads, as the derivation makes them.
encoder_settings settings_of(const model_config& config);
frame_header header_of(const model_config& config);

// Runs `calls` granules over the channels' samples (each at least 576 calls + 1024 long).
// The model is set up afresh in *model when one is given, so that the caller can look at it
// afterwards; otherwise in a state of its own.
std::vector<call_output> run_model(const model_config& config, const std::vector<channel_pcm>& pcm, int calls,
                                   psy_model_state* model = nullptr);

// One call as the frame driver makes it, granule n of a stream (the sentinel in every
// output the call must not write). Returns the call's status.
codec_status call_model(psy_model_state* model, const model_config& config, const std::vector<channel_pcm>& pcm,
                        int n, call_output* out);

// Samples needed for `calls` granules.
int samples_for(int calls);

// Signals of one channel.
channel_pcm tone(int samples, int rate_hz, double freq_hz, double amplitude);
channel_pcm noise(int samples, double amplitude, uint32_t seed);
channel_pcm silence(int samples);
// A single full-scale click (a few samples of alternating sign) at `at`, silence elsewhere.
channel_pcm click(int samples, int at);
// Channel ch of interleaved samples.
channel_pcm channel_of(const std::vector<int16_t>& interleaved, int channels, int ch);

}  // namespace psy_test
