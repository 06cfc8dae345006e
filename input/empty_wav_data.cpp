#include "input/empty_wav_data.h"

#include <algorithm>

namespace {

constexpr size_t kChunkIdBytes = 4;
constexpr size_t kChunkHeaderBytes = 8;  // identifier and length

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

uint64_t le32_at(const unsigned char* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
}

}  // namespace

size_t trailing_chunk_chain_start(const unsigned char* bytes, size_t count, std::vector<uint8_t>* marks) {
  // marks[p]: a chain of chunks runs from p exactly to the end. Filled from the end, so that
  // each chunk looks up the one after it once: chains sharing their tail cost no more than one.
  std::vector<uint8_t>& chain = *marks;
  chain.assign(count + 1, 0);
  chain[count] = 1;
  for (size_t p = count >= kChunkHeaderBytes ? count - kChunkHeaderBytes + 1 : 0; p-- > 0;) {
    const unsigned char* header = bytes + p;
    if (!std::all_of(header, header + kChunkIdBytes, printable)) continue;
    const uint64_t length = le32_at(header + kChunkIdBytes);
    const uint64_t body_end = p + kChunkHeaderBytes + length;
    const bool unpadded = body_end <= count && chain[body_end] != 0;
    const bool padded = (length & 1) != 0 && body_end + 1 <= count && chain[body_end + 1] != 0;
    chain[p] = unpadded || padded ? 1 : 0;
  }
  return static_cast<size_t>(std::find(chain.begin(), chain.end(), uint8_t{1}) - chain.begin());
}

bool wav_samples_follow_empty_data(const unsigned char* next, size_t count, std::vector<uint8_t>* marks) {
  if (count == 0) return false;
  if (count > kTrailingChunkWindowBytes) return true;  // the bytes before the window
  return trailing_chunk_chain_start(next, count, marks) > 0;
}
