// The samples of a WAV whose "data" chunk announced none, read from any stream, a pipe as a
// file: the last kTrailingChunkWindowBytes taken from the stream are held back until it
// ends, and then only the bytes in front of the chain of chunks that ends the input are
// delivered (input/empty_wav_data.h). A file searched from its end already knows where its
// samples end: nothing is held back. Entries: held_tail_start, held_tail_start_known,
// held_tail_read, held_tail_pending, held_tail_ended_at_chunks; the held bytes live in a
// record the reader's state owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/empty_wav_data.h"

struct held_tail_state {
  std::vector<unsigned char> bytes;  // taken from the stream; [begin, end) not delivered yet
  size_t begin = 0;
  size_t end = 0;
  bool stream_ended = false;
  size_t samples_end = 0;            // once the stream ended: where the samples end in `bytes`
  std::vector<uint8_t> chain_marks;  // scratch of the decision at the end
  // A file searched from its end: the sample bytes not delivered yet, read straight from
  // the stream, and whether chunks follow them.
  bool end_known = false;
  uint64_t known_left = 0;
  bool known_chunks_follow = false;
};

// Readies `state` for a stream that stands at the first sample byte; the only allocation.
void held_tail_start(held_tail_state* state);
// Readies `state` for a file that stands at the first sample byte and whose samples were
// found from its end (`end.found`).
void held_tail_start_known(held_tail_state* state, const file_samples_end& end);
// Delivers up to `count` sample bytes from `stream` into `out`; fewer only at the end of the
// samples, or when the stream fails (which ends them; the caller asks the stream).
size_t held_tail_read(held_tail_state* state, FILE* stream, unsigned char* out, size_t count);
// Bytes taken from the stream and not delivered (yet): the stream's position minus this is
// the position of the next byte delivered.
size_t held_tail_pending(const held_tail_state* state);
// Once every sample has been delivered: whether they ended in front of a chain of chunks
// rather than at the end of the input.
bool held_tail_ended_at_chunks(const held_tail_state* state);
