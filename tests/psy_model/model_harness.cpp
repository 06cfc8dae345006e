#include "tests/psy_model/model_harness.h"

#include <cmath>
#include <random>

#include "layer3/frame_header.h"
#include "psy_model/psy_model.h"
#include "psy_model/psy_state.h"

namespace psy_test {

int version_of(int rate_hz) { return rate_hz > 24000 ? 1 : 0; }
int granules_of(int rate_hz) { return rate_hz > 24000 ? 2 : 1; }
int samples_for(int calls) { return 576 * calls + 1024; }

std::vector<call_output> run_model(const model_config& config, const std::vector<channel_pcm>& pcm, int calls) {
  psy_model_reset_for_testing();
  load_default_settings();
  settings.out_channels = config.channels;
  settings.mode = config.mode;
  settings.ms_thresholds = config.ms_thresholds;
  settings.long_blocks_only = config.long_blocks_only;
  settings.allow_diff_blocks = config.allow_diff_blocks;
  settings.cw_limit_khz = config.cw_limit_khz;
  settings.output_rate_hz = config.rate_hz;
  settings.granules = granules_of(config.rate_hz);
  settings.run_analyzer = config.run_analyzer;

  frame_header header{};
  header.version_id = version_of(config.rate_hz);
  header.layer = 3;
  header.mode = config.mode;
  const int ms_allowed = config.mode == MODE_JOINT_STEREO && header.version_id == 1 && config.channels == 2;

  std::vector<call_output> out;
  band_masking lr[kMaxGranules][kMaxChannels];
  band_masking ms[kMaxGranules][kMaxChannels];
  for (int n = 0; n < calls; ++n) {
    const int gr = n % settings.granules;
    settings.frame_num = n / settings.granules;
    const size_t offset = static_cast<size_t>(576) * static_cast<size_t>(n);
    const int16_t* ptr[2] = {pcm[0].data() + offset, pcm[config.channels > 1 ? 1 : 0].data() + offset};

    call_output o;
    o.block_type[0] = o.block_type[1] = -1;
    o.switch_ratio = o.switch_ratio_ahead = o.side_share = kUntouched;
    o.pe_lr[0] = o.pe_lr[1] = o.pe_ms[0] = o.pe_ms[1] = kUntouched;
    for (auto& g : lr) {
      for (auto& m : g) m.threshold_l[0] = kUntouched;
    }
    for (auto& g : ms) {
      for (auto& m : g) m.threshold_l[0] = kUntouched;
    }
    psy_analyze_granule(ptr, gr, &header, config.rate_hz, ms_allowed, &o.switch_ratio, &o.switch_ratio_ahead,
                        &o.side_share, lr, ms, o.pe_lr, o.pe_ms, o.block_type);
    for (int c = 0; c < 2; ++c) {
      o.lr[c] = lr[gr][c];
      o.ms[c] = ms[gr][c];
    }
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
  for (auto& x : v) x = static_cast<int16_t>(std::lround(32767.0 * amplitude * u(rng)));
  return v;
}

channel_pcm silence(int samples) { return channel_pcm(static_cast<size_t>(samples), 0); }

channel_pcm click(int samples, int at) {
  channel_pcm v = silence(samples);
  for (int k = 0; k < 4; ++k) v[static_cast<size_t>(at + k)] = static_cast<int16_t>(k % 2 ? -30000 : 30000);
  return v;
}

}  // namespace psy_test

namespace psy_test {

channel_pcm channel_of(const std::vector<int16_t>& interleaved, int channels, int ch) {
  channel_pcm v(interleaved.size() / static_cast<size_t>(channels));
  for (size_t i = 0; i < v.size(); ++i) v[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
  return v;
}

}  // namespace psy_test
