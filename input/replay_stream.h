// Lets the format detection of either input back-end (the built-in header walk,
// libsndfile's probe) go back to the first byte of an input that cannot seek (a pipe):
// the stream handed out keeps the bytes it delivers until told to stop, and a seek back
// into them serves them again before the rest of the source. Entries: replay_stream_open,
// replay_stream_stop_keeping. One such stream per process.
#pragma once

#include <cstdio>

// A stream reading `source`; closing it closes the source. Returns the source itself when
// the stream cannot be made (nothing can then be read twice).
[[nodiscard]] FILE* replay_stream_open(FILE* source);
// No seek back will come: the kept bytes go once they have been served.
void replay_stream_stop_keeping();
