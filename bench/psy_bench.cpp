// Cost of the psychoacoustic model per granule: two model channels (stereo) and four
// (joint stereo with mid/side thresholds), at 44.1 and 16 kHz, on a music-like signal.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "psy_model/psy_model.h"

namespace {

// The benchmark cycles through 200 granules of input.
constexpr int kGranules = 200;

// The channel index changes both the seed and the tuning, a detune of 0.2% for channel 1, so the
// two channels differ. The signal is four sines over low noise.
std::vector<int16_t> music(int samples, int rate_hz, int channel) {
  std::mt19937 rng(17 + channel);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<int16_t> v(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    double x = 0.02 * u(rng);
    for (double f : {220.0, 330.0, 440.0, 1250.0}) x += 0.1 * std::sin(2 * M_PI * f * (1 + 0.002 * channel) * t);
    // At 44.1 kHz, the first 882 samples (20 ms) of every 11025 get the extra noise.
    if (i % (rate_hz / 4) < rate_hz / 50) x += 0.3 * u(rng);  // a burst every quarter second
    // The peak is at most 0.02 + 0.4 + 0.3 = 0.72, and 0.72 × 0.6 × 32767 ≈ 14156, within int16.
    v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(32767 * 0.6 * x));
  }
  return v;
}

void model_per_granule(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const bool four_channels = state.range(1) != 0;
  encoder_settings settings{};
  settings.out_channels = 2;
  settings.ms_thresholds = four_channels;
  settings.mode = four_channels ? MODE_JOINT_STEREO : MODE_STEREO;
  // Rates above 24 kHz are MPEG-1 with two granules a frame; lower ones are MPEG-2 with one.
  settings.granules = rate > 24000 ? 2 : 1;
  frame_header header{};
  header.version_id = rate > 24000 ? 1 : 0;
  header.layer = 3;
  header.mode = settings.mode;
  // Mid/side thresholds are asked for only with four model channels in MPEG-1.
  const int ms_allowed = four_channels && header.version_id == 1;
  const auto model = std::make_unique<psy_model_state>();
  // A rate the model cannot set up skips the benchmark rather than timing a failed call.
  if (!psy_model_init(model.get(), &settings, &header, rate).ok()) {
    state.SkipWithError("the model has no tables for this rate");
    return;
  }

  // The vectors run 1024 samples past the last granule's 576, so a read of up to that much ahead
  // of a granule stays inside them.
  const int samples = 576 * kGranules + 1024;
  const std::vector<int16_t> left = music(samples, rate, 0);
  const std::vector<int16_t> right = music(samples, rate, 1);
  double ratio = 0, ahead = 0, share = 0;
  band_masking lr[kMaxGranules][kMaxChannels], ms[kMaxGranules][kMaxChannels];
  double pe_lr[kMaxChannels], pe_ms[kMaxChannels];
  int types[kMaxChannels];

  long call = 0;
  for (auto _ : state) {
    // granule runs 0..199 and wraps; gr alternates 0 and 1 at 44.1 kHz and stays 0 at 16 kHz.
    const int granule = static_cast<int>(call % kGranules);
    const int16_t* pcm[2] = {left.data() + 576 * granule, right.data() + 576 * granule};
    const int gr = static_cast<int>(call % settings.granules);
    const codec_status st = psy_analyze_granule(model.get(), &settings, pcm, gr, &header, ms_allowed, &ratio, &ahead,
                                                &share, lr, ms, pe_lr, pe_ms, types, nullptr);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(types);
    ++call;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(four_channels ? "granules, 4 model channels" : "granules, 2 model channels");
}

// The cases are 44.1 kHz with two and four model channels, and 16 kHz with two.
BENCHMARK(model_per_granule)->Args({44100, 0})->Args({44100, 1})->Args({16000, 0});

}  // namespace
