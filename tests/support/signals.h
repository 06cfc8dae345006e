// Generated test signals, interleaved 16-bit. Random parts take an explicit seed so that a
// failing case can be repeated.
#pragma once

#include <cstdint>
#include <vector>

namespace velk_test {

using pcm16 = std::vector<int16_t>;

// A sine of `amplitude` (full scale 1.0 = 32767) in every channel.
pcm16 sine(int samples, int channels, int rate_hz, double freq_hz, double amplitude);
// Digital silence.
pcm16 silence(int samples, int channels);
// White noise, uniform, of the given peak amplitude (1.0 = full scale).
pcm16 white_noise(int samples, int channels, double amplitude, uint32_t seed);
// A music-like signal: a few harmonic tones with slow vibrato, a decaying percussive
// noise burst every half second and a quiet noise floor; channels differ slightly.
pcm16 music_like(int samples, int channels, int rate_hz, uint32_t seed);
// Castanet-like clicks: short, sharply starting bursts of high-frequency noise in silence,
// with their onset positions (in samples) appended to `onsets`.
pcm16 castanets(int samples, int channels, int rate_hz, uint32_t seed, std::vector<int>* onsets);

// Channel `ch` of an interleaved signal.
std::vector<double> channel(const pcm16& interleaved, int channels, int ch);
// Root mean square level in dB relative to full scale (32768).
double rms_dbfs(const std::vector<double>& x);

}  // namespace velk_test
