// The read window over an MP3 input: the input is read once and in order (it may be a pipe)
// into one buffer of kMp3InputChunkBytes, its bytes addressed by their offset in the input.
// The caller names the offset from which bytes must stay; bytes in front of it make room.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/mp3_tags.h"

constexpr int kMp3InputChunkBytes = 16384;

struct mp3_window {
  uint8_t bytes[kMp3InputChunkBytes];
  int used;          // bytes[0, used) hold the input from offset `base` on
  long long base;
  bool at_end;       // nothing follows base + used: the end of the input, or a read error
};

void mp3_window_reset(mp3_window* w);
// Input offset behind the last byte read.
inline long long mp3_window_end(const mp3_window& w) { return w.base + w.used; }
// Reads until the bytes [at, at + n) are in the window, letting go of those in front of
// `keep` (at most `at`) when room is needed. False when the input ends first or [keep,
// at + n) is longer than the window.
[[nodiscard]] bool mp3_window_need(mp3_window* w, FILE* file, long long keep, long long at, long long n);
// True when [at, at + n) is in the window.
inline bool mp3_window_holds(const mp3_window& w, long long at, long long n) {
  return at >= w.base && n >= 0 && at + n <= mp3_window_end(w);
}
// The byte at input offset `at`, which the window holds.
inline const uint8_t* mp3_window_at(const mp3_window& w, long long at) { return w.bytes + (at - w.base); }
// The header word of the four bytes at `at`, which the window holds.
uint32_t mp3_window_word(const mp3_window& w, long long at);
// The window's bytes from `at` on (offset 0 of the view), for the tag tests.
mp3_view mp3_window_view(const mp3_window& w, long long at);
