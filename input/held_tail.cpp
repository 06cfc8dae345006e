#include "input/held_tail.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// Bytes taken from the stream at a time beyond the window: the window's bytes move to the
// front of the buffer once per block, not once per read.
constexpr size_t kTakeBlockBytes = size_t{64} << 10;

// Where the samples end, once the stream has: the chain is looked for in the last
// kTrailingChunkWindowBytes of the input (or all of it after the header, when it is shorter),
// whatever the reads were, so that a file and a pipe of the same bytes give the same samples.
void decide_at_end(held_tail_state& st) {
  const size_t window = std::min(st.end - st.begin, kTrailingChunkWindowBytes);
  const size_t from = st.end - window;
  st.samples_end = from + trailing_chunk_chain_start(st.bytes.data() + from, window, &st.chain_marks);
  st.stream_ended = true;
}

// Never more held than the window when more is taken, so a block always fits behind it.
void take_more(held_tail_state& st, FILE* stream) {
  if (st.bytes.size() - st.end < kTakeBlockBytes) {
    std::memmove(st.bytes.data(), st.bytes.data() + st.begin, st.end - st.begin);
    st.end -= st.begin;
    st.begin = 0;
  }
  const size_t want = st.bytes.size() - st.end;
  const size_t got = std::fread(st.bytes.data() + st.end, 1, want, stream);
  st.end += got;
  if (got < want) decide_at_end(st);
}

// End of the bytes that may be delivered now.
size_t deliverable_end(const held_tail_state& st) {
  if (st.stream_ended) return std::max(st.samples_end, st.begin);
  return st.end - st.begin > kTrailingChunkWindowBytes ? st.end - kTrailingChunkWindowBytes : st.begin;
}

}  // namespace

void held_tail_start(held_tail_state* state) {
  *state = held_tail_state{};
  state->bytes.resize(kTrailingChunkWindowBytes + kTakeBlockBytes);
  state->chain_marks.reserve(kTrailingChunkWindowBytes + 1);
}

void held_tail_start_known(held_tail_state* state, const file_samples_end& end) {
  assert(end.found && "only a file searched from its end knows where its samples end");
  *state = held_tail_state{};
  state->end_known = true;
  state->known_left = end.sample_bytes;
  state->known_chunks_follow = end.chunks_follow;
}

size_t held_tail_read(held_tail_state* state, FILE* stream, unsigned char* out, size_t count) {
  held_tail_state& st = *state;
  if (st.end_known) {
    const size_t got = std::fread(out, 1, static_cast<size_t>(std::min<uint64_t>(count, st.known_left)), stream);
    st.known_left -= got;
    return got;
  }
  assert(!st.bytes.empty() && "held_tail_start readies the state");
  size_t delivered = 0;
  while (delivered < count) {
    const size_t ready = deliverable_end(st) - st.begin;
    if (ready == 0) {
      if (st.stream_ended) break;
      take_more(st, stream);
      continue;
    }
    const size_t n = std::min(ready, count - delivered);
    std::memcpy(out + delivered, st.bytes.data() + st.begin, n);
    st.begin += n;
    delivered += n;
  }
  return delivered;
}

size_t held_tail_pending(const held_tail_state* state) { return state->end - state->begin; }

bool held_tail_ended_at_chunks(const held_tail_state* state) {
  if (state->end_known) return state->known_chunks_follow;
  return state->stream_ended && state->samples_end < state->end;
}
