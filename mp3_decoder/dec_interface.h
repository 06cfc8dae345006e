// The decoder's outer face: the state of one decoded stream, its initialisation, and the
// call that queues byte chunks and decodes at most one Layer III frame into 16-bit PCM.
#pragma once

#include <cstdint>

struct dec_state;  // defined by the decoder; one instance is owned by the MP3-input glue

// Results of dec_decode.
constexpr int DEC_OK = 0;
constexpr int DEC_NEED_MORE = 1;
constexpr int DEC_ERROR = -1;
