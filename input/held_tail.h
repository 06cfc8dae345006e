// The samples of a WAV whose "data" chunk announced none, read from any stream, a pipe as a
// file: the last kTrailingChunkWindowBytes taken from the stream are held back until it
// ends, and then only the bytes in front of the chain of chunks that ends the input are
// delivered (input/empty_wav_data.h). Entries: held_tail_start, held_tail_read,
// held_tail_pending, held_tail_ended_at_chunks; the held bytes live in a record the reader's
// state owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

struct held_tail_state {
  std::vector<unsigned char> bytes;  // taken from the stream; [begin, end) not delivered yet
  size_t begin = 0;
  size_t end = 0;
  bool stream_ended = false;
  size_t samples_end = 0;            // once the stream ended: where the samples end in `bytes`
  std::vector<uint8_t> chain_marks;  // scratch of the decision at the end
};

// Readies `state` for a stream that stands at the first sample byte; the only allocation.
void held_tail_start(held_tail_state* state);
// Delivers up to `count` sample bytes from `stream` into `out`; fewer only at the end of the
// samples, or when the stream fails (which ends them; the caller asks the stream).
size_t held_tail_read(held_tail_state* state, FILE* stream, unsigned char* out, size_t count);
// Bytes taken from the stream and not delivered (yet): the stream's position minus this is
// the position of the next byte delivered.
size_t held_tail_pending(const held_tail_state* state);
// Once every sample has been delivered: whether they ended in front of a chain of chunks
// rather than at the end of the input.
bool held_tail_ended_at_chunks(const held_tail_state* state);
