/*
 * Builds the harness behind the test header. settings_of and header_of derive the encoder settings
 * and frame header from a model_config. call_model runs psy_analyze_granule for one granule with
 * sentinel-filled outputs. run_model sets the model up once with psy_model_init, then calls
 * call_model for granules 0 up to calls - 1 in order, so the model's state carries from one
 * granule to the next. The signal helpers build one channel of 16-bit samples each.
 */
#include "tests/psy_model/model_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "psy_model/psy_model.h"

namespace psy_test {

// Rates above 24000 Hz are MPEG-1 (version 1, two granules per frame), the rest MPEG-2 (version 0,
// one granule): 44100 gives 1 and 2, 22050 gives 0 and 1.
int version_of(int rate_hz) { return rate_hz > 24000 ? 1 : 0; }
int granules_of(int rate_hz) { return rate_hz > 24000 ? 2 : 1; }
// For calls = 2 this is 576 * 2 + 1024 = 2176 samples, the length the header asks each channel to
// hold.
int samples_for(int calls) { return 576 * calls + 1024; }

encoder_settings settings_of(const model_config& config) {
  encoder_settings s{};
  s.out_channels = config.channels;
  s.mode = config.mode;
  s.ms_thresholds = config.ms_thresholds;
  s.long_blocks_only = config.long_blocks_only;
  s.allow_diff_blocks = config.allow_diff_blocks;
  s.cw_limit_khz = config.cw_limit_khz;
  s.output_rate_hz = config.rate_hz;
  s.granules = granules_of(config.rate_hz);
  s.frame_size = 576 * s.granules;
  return s;
}

frame_header header_of(const model_config& config) {
  frame_header header{};
  header.version_id = version_of(config.rate_hz);
  header.layer = 3;
  header.mode = config.mode;
  return header;
}

codec_status call_model(psy_model_state* model, const model_config& config, const std::vector<channel_pcm>& pcm,
                        int n, call_output* out) {
  const encoder_settings settings = settings_of(config);
  const frame_header header = header_of(config);
  // Mid/side is allowed only for joint stereo in MPEG-1 with two channels; otherwise the model
  // gets 0.
  const int ms_allowed = config.mode == MODE_JOINT_STEREO && header.version_id == 1 && config.channels == 2;
  // The slot within the frame: at 44100 Hz, n = 5 gives granule 1, while MPEG-2 always gives 0.
  const int gr = n % settings.granules;
  const size_t offset = static_cast<size_t>(576) * static_cast<size_t>(n);
  // With one channel both pointers read channel 0, so a mono run needs only one vector.
  const int16_t* ptr[2] = {pcm[0].data() + offset, pcm[config.channels > 1 ? 1 : 0].data() + offset};

  call_output& o = *out;
  // Sentinels let tests tell which outputs the call wrote.
  o.block_type[0] = o.block_type[1] = -1;
  o.switch_ratio = o.switch_ratio_ahead = o.side_share = kUntouched;
  o.pe_lr[0] = o.pe_lr[1] = o.pe_ms[0] = o.pe_ms[1] = kUntouched;
  // Only slot gr is copied out below, so only its first threshold shows whether the call wrote it.
  band_masking lr[kMaxGranules][kMaxChannels] = {};
  band_masking ms[kMaxGranules][kMaxChannels] = {};
  for (auto& g : lr) {
    for (auto& m : g) m.threshold_l[0] = kUntouched;
  }
  for (auto& g : ms) {
    for (auto& m : g) m.threshold_l[0] = kUntouched;
  }
  const codec_status st = psy_analyze_granule(model, &settings, ptr, gr, &header, ms_allowed, &o.switch_ratio,
                                              &o.switch_ratio_ahead, &o.side_share, lr, ms, o.pe_lr, o.pe_ms,
                                              o.block_type, config.observer);
  // Both channels are copied even for mono, where channel 1 keeps the sentinel.
  for (int c = 0; c < 2; ++c) {
    o.lr[c] = lr[gr][c];
    o.ms[c] = ms[gr][c];
  }
  return st;
}

std::vector<call_output> run_model(const model_config& config, const std::vector<channel_pcm>& pcm, int calls,
                                   psy_model_state* model) {
  std::unique_ptr<psy_model_state> own;
  if (model == nullptr) {
    own = std::make_unique<psy_model_state>();
    model = own.get();
  }
  const encoder_settings settings = settings_of(config);
  const frame_header header = header_of(config);
  // A failed set-up is reported, but the calls still run.
  const codec_status init = psy_model_init(model, &settings, &header, config.rate_hz);
  EXPECT_TRUE(init.ok()) << "set-up at " << config.rate_hz << " Hz: code " << init.code;

  std::vector<call_output> out;
  for (int n = 0; n < calls; ++n) {
    call_output o;
    const codec_status st = call_model(model, config, pcm, n, &o);
    EXPECT_TRUE(st.ok()) << "call " << n << ": code " << st.code;
    out.push_back(o);
    if (config.after_call) config.after_call(n);
  }
  return out;
}

channel_pcm tone(int samples, int rate_hz, double freq_hz, double amplitude) {
  channel_pcm v(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(2 * M_PI * freq_hz * i / rate_hz)));
  }
  return v;
}

channel_pcm noise(int samples, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  channel_pcm v(static_cast<size_t>(samples));
  // A fixed seed gives the same noise on every run.
  for (auto& x : v) x = static_cast<int16_t>(std::lround(32767.0 * amplitude * u(rng)));
  return v;
}

channel_pcm silence(int samples) { return channel_pcm(static_cast<size_t>(samples), 0); }

channel_pcm click(int samples, int at) {
  channel_pcm v = silence(samples);
  // Writes 30000, -30000, 30000, -30000 at at .. at + 3.
  for (int k = 0; k < 4; ++k) v[static_cast<size_t>(at + k)] = static_cast<int16_t>(k % 2 ? -30000 : 30000);
  return v;
}

}  // namespace psy_test

namespace psy_test {

channel_pcm channel_of(const std::vector<int16_t>& interleaved, int channels, int ch) {
  // Integer division drops a trailing incomplete frame.
  channel_pcm v(interleaved.size() / static_cast<size_t>(channels));
  for (size_t i = 0; i < v.size(); ++i) v[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
  return v;
}

}  // namespace psy_test
