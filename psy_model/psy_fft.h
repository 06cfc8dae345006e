// The model's spectra: Hann-windowed real discrete Hartley transforms of 1024 and 256 points
// of one channel's 16-bit PCM, in single precision, by a radix-4 fast algorithm.
// Entry procedures: psy_spectrum_long, psy_spectrum_short; their windows and rotations are
// constant tables built on first use.
// Output X[k] = sum of w(n) s[n] (cos + sin)(2 pi n k / N), unnormalised, natural order.
#pragma once

#include <cstdint>

constexpr int kPsyLongFft = 1024;
constexpr int kPsyShortFft = 256;
constexpr int kPsyShortBlocks = 3;
constexpr int kPsyShortHop = 192;   // sub-block j starts 192 (j + 1) samples after the pointer

// The 1024 samples pcm[chn][0..1023] into out.
void psy_spectrum_long(float out[kPsyLongFft], int chn, const int16_t* const pcm[2]);

// Sub-block j = 0, 1, 2: the 256 samples from pcm[chn] + 192 (j + 1) into out[j].
void psy_spectrum_short(float out[kPsyShortBlocks][kPsyShortFft], int chn, const int16_t* const pcm[2]);
