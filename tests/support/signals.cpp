/*
 * Generates interleaved 16-bit test signals from formulas and mt19937 noise, and measures the
 * level of single channels. In every interleaved buffer, sample i of channel c sits at i *
 * channels + c. Every value passes through clamp16, which rounds and saturates. The same seed with
 * the same standard library repeats a signal exactly.
 */
#include "tests/support/signals.h"

#include <cmath>
#include <random>

namespace velk_test {

namespace {

int16_t clamp16(double v) {
  // Rounds half up, so 2.5 gives 3 and -2.5 gives -2, then saturates instead of wrapping on
  // overshoot.
  const double r = std::floor(v + 0.5);
  if (r > 32767) return 32767;
  if (r < -32768) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

pcm16 sine(int samples, int channels, int rate_hz, double freq_hz, double amplitude) {
  pcm16 out(static_cast<size_t>(samples) * static_cast<size_t>(channels));
  for (int i = 0; i < samples; ++i) {
    // An amplitude of 1.0 peaks at 32767, and each channel gets the same value.
    const int16_t v = clamp16(32767.0 * amplitude * std::sin(2 * M_PI * freq_hz * i / rate_hz));
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i * channels + c)] = v;
  }
  return out;
}

pcm16 silence(int samples, int channels) { return pcm16(static_cast<size_t>(samples) * static_cast<size_t>(channels), 0); }

pcm16 white_noise(int samples, int channels, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  pcm16 out(static_cast<size_t>(samples) * static_cast<size_t>(channels));
  // There is one draw per interleaved value, so the channels carry independent noise.
  for (auto& v : out) v = clamp16(32767.0 * amplitude * u(rng));
  return out;
}

pcm16 music_like(int samples, int channels, int rate_hz, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double notes[4] = {220.0, 277.18, 329.63, 440.0};
  pcm16 out(static_cast<size_t>(samples) * static_cast<size_t>(channels));
  double burst = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    // The burst restarts every rate_hz / 2 samples. It decays with a 30 ms time constant: at 44100
    // Hz it falls to 1/e after 1323 samples.
    if (i % (rate_hz / 2) == 0) burst = 1.0;
    burst *= std::exp(-1.0 / (0.03 * rate_hz));
    // One draw per sample is shared by the channels, so the burst is the same in each; the floor
    // noise added below is drawn per channel.
    const double noise = u(rng);
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      for (int n = 0; n < 4; ++n) {
        // Vibrato is ±0.3 % at 5 Hz. Channels after the first are detuned by 0.2 % and
        // phase-shifted by h * c. The peak stays below full scale: 4 × 0.05 × (1 + 1/2 + … + 1/6)
        // ≈ 0.49, plus 0.25 + 0.003, ≈ 0.74.
        const double f = notes[n] * (1 + 0.003 * std::sin(2 * M_PI * 5 * t + n)) * (c == 0 ? 1.0 : 1.002);
        for (int h = 1; h <= 6; ++h) v += 0.05 / h * std::sin(2 * M_PI * f * h * t + h * c);
      }
      v += 0.25 * burst * noise + 0.003 * u(rng);
      out[static_cast<size_t>(i * channels + c)] = clamp16(32767.0 * v);
    }
  }
  return out;
}

pcm16 castanets(int samples, int channels, int rate_hz, uint32_t seed, std::vector<int>* onsets) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  pcm16 out(static_cast<size_t>(samples) * static_cast<size_t>(channels), 0);
  // Clicks start at 1/8 s and repeat every 1/4 s, each 1/20 s long. At 44100 Hz that is onsets
  // 5512, 16537, … of 2205 samples. A click that would not end before the signal ends is left out.
  const int period = rate_hz / 4;
  for (int start = rate_hz / 8; start + rate_hz / 20 < samples; start += period) {
    if (onsets != nullptr) onsets->push_back(start);
    double prev = 0;
    for (int k = 0; k < rate_hz / 20; ++k) {
      const double white = u(rng);
      const double high = white - prev;  // first difference tilts the burst to high frequencies
      prev = white;
      // The decay has a 6 ms time constant. The difference of two draws in [-1, 1] lies in [-2,
      // 2], so the peak is at most 0.9 of full scale.
      const double v = 0.45 * high * std::exp(-static_cast<double>(k) / (0.006 * rate_hz));
      for (int c = 0; c < channels; ++c) out[static_cast<size_t>((start + k) * channels + c)] = clamp16(32767.0 * v);
    }
  }
  return out;
}

std::vector<double> channel(const pcm16& interleaved, int channels, int ch) {
  // A trailing partial frame of interleaved values is dropped.
  std::vector<double> x(interleaved.size() / static_cast<size_t>(channels));
  for (size_t i = 0; i < x.size(); ++i) x[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
  return x;
}

double rms_dbfs(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  // Silence and empty input return -400 instead of the -infinity that log10(0) would give.
  if (x.empty() || sum == 0) return -400;
  // The mean square is taken in dB less 20 log10(32768). A constant ±32768 gives 0 dBFS, and a
  // sine of amplitude 1.0 gives about -3.01.
  return 10 * std::log10(sum / static_cast<double>(x.size())) - 20 * std::log10(32768.0);
}

}  // namespace velk_test
