// Generated program material that loads the encoder as recordings do: a song of several
// voices with vibrato and changing notes, a bass line, drums with sharp attacks and cymbals,
// speech-like phrases, and a small room, in two channels that are correlated but not equal.
// Everything comes from one seed through the unit's own random generator, so that one seed
// gives the same samples on every run. Entry: `music_render`.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kMusicRateHz = 48000;
constexpr int kMusicChannels = 2;

// Interleaved left/right 16-bit samples of `seconds` of music (whole samples, rounded down)
// at kMusicRateHz made from `seed`.
std::vector<int16_t> music_render(uint64_t seed, double seconds);
