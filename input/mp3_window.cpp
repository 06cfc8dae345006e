// The read window over an MP3 input.
#include "input/mp3_window.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "decoder/dec_sync.h"

void mp3_window_reset(mp3_window* w) {
  std::memset(w->bytes, 0, sizeof w->bytes);
  w->used = 0;
  w->base = 0;
  w->at_end = false;
}

// Room is made only when the buffer is full: the bytes in front of `keep` are dropped and the rest
// refilled. With base 0, used 16384 and keep 10000, the first 10000 bytes go, base becomes 10000,
// used 6384, and up to 10000 new bytes are read.
bool mp3_window_need(mp3_window* w, FILE* file, long long keep, long long at, long long n) {
  assert(keep <= at && keep >= w->base && n >= 0);
  const long long until = at + n;
  while (mp3_window_end(*w) < until) {
    if (w->at_end) return false;
    if (w->used == kMp3InputChunkBytes) {
      const int drop = static_cast<int>(std::min<long long>(keep - w->base, w->used));
      if (drop == 0) return false;  // the bytes that must stay fill the window
      std::memmove(w->bytes, w->bytes + drop, static_cast<size_t>(w->used - drop));
      w->used -= drop;
      w->base += drop;
    }
    const size_t want = static_cast<size_t>(kMp3InputChunkBytes - w->used);
    const size_t got = std::fread(w->bytes + w->used, 1, want, file);
    w->used += static_cast<int>(got);
    // A short read, whether end of file or error, stops all further reads, so a later call that
    // still lacks bytes returns false.
    if (got < want) w->at_end = true;
  }
  return true;
}

uint32_t mp3_window_word(const mp3_window& w, long long at) {
  assert(mp3_window_holds(w, at, 4));
  return dec_header_word(mp3_window_at(w, at));
}

mp3_view mp3_window_view(const mp3_window& w, long long at) {
  assert(at >= w.base && at <= mp3_window_end(w));
  return mp3_view{mp3_window_at(w, at), static_cast<int>(mp3_window_end(w) - at), w.at_end};
}
