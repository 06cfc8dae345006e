// Lets the format detection of either input back-end (the built-in header walk,
// libsndfile's probe) go back to the first byte of an input that cannot seek (a pipe):
// the stream handed out keeps the bytes it delivers until told to stop, and a seek back
// into them serves them again before the rest of the source. Entries: replay_stream_open,
// replay_stream_stop_keeping; the stream's state is a record its opener owns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct replay_stream_state {
  FILE* source = nullptr;
  std::vector<char> kept;        // bytes 0 .. kept.size() - 1 of the input
  bool keeping = false;          // every byte taken from the source is kept
  bool kept_released = false;    // the kept bytes are gone: no seek back any more
  uint64_t position = 0;         // next byte the stream delivers
  uint64_t source_position = 0;  // bytes taken from the source
};

// A stream reading `source` through `state`, which must stay in place until the stream is
// closed; closing the stream closes the source. Returns the source itself when the stream
// cannot be made (nothing can then be read twice).
[[nodiscard]] FILE* replay_stream_open(replay_stream_state* state, FILE* source);
// No seek back will come: the kept bytes go once they have been served.
void replay_stream_stop_keeping(replay_stream_state* state);
