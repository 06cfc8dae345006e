// Writes a generated piece of music as a 16-bit stereo 44.1 kHz WAV file: a chord struck
// once a second, each strike a sharp attack that decays, with a little stereo width. It is
// the first thing a new user encodes and the signal the speed benchmark times, so it is
// made here rather than shipped as a file.
//
// Usage: sample_wav <seconds> <output.wav>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/wav_file.h"

namespace {

constexpr int kRateHz = 44100;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;
// An A major chord over two octaves, in Hz; each note gets a few harmonics.
constexpr double kChordHz[] = {110.0, 220.0, 277.18, 329.63, 440.0, 554.37};
constexpr int kHarmonics = 4;
constexpr double kStrikeSeconds = 1.0;
// The level of the sum before it is scaled to 16 bits: about -6 dBFS at the strongest peak.
constexpr double kPeakLevel = 0.5;

double chord(double t, double since_strike, int channel) {
  // A click of noise-like partials for the first 5 ms, then the tone decaying in ~0.4 s.
  const double envelope = std::exp(-since_strike / 0.4) * (1.0 - std::exp(-since_strike / 0.002));
  double sum = 0;
  for (double f : kChordHz) {
    // The right channel is tuned a hair sharp so that the two channels are not identical.
    const double detuned = channel == 0 ? f : f * 1.002;
    for (int h = 1; h <= kHarmonics; ++h) sum += std::sin(2 * kPi * detuned * h * t) / (h * h);
  }
  const double click = since_strike < 0.005 ? std::sin(2 * kPi * 7919.0 * t) * std::sin(2 * kPi * 3331.0 * t) : 0;
  return envelope * sum / 6.0 + 0.3 * click * (1.0 - since_strike / 0.005);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <seconds> <output.wav>\n", argv[0]);
    return 1;
  }
  const double seconds = std::atof(argv[1]);
  if (!(seconds > 0 && seconds <= 3600)) {
    std::fprintf(stderr, "%s: seconds must be between 0 and 3600\n", argv[0]);
    return 1;
  }
  const uint32_t frames = static_cast<uint32_t>(seconds * kRateHz);
  std::vector<int16_t> pcm;
  pcm.reserve(static_cast<size_t>(frames) * kChannels);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRateHz;
    const double since_strike = std::fmod(t, kStrikeSeconds);
    for (int ch = 0; ch < kChannels; ++ch) {
      const double v = std::lround(kPeakLevel * 32767.0 * chord(t, since_strike, ch));
      pcm.push_back(static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
  }

  switch (wav_write_pcm16(argv[2], kRateHz, kChannels, pcm)) {
    case WAV_WRITTEN: return 0;
    case WAV_NOT_CREATED: std::perror(argv[2]); return 1;
    case WAV_NOT_WRITTEN: break;
  }
  std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[2]);
  return 1;
}
