#include "input/empty_wav_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {

constexpr size_t kChunkIdBytes = 4;
constexpr size_t kChunkHeaderBytes = 8;  // identifier and length
// Bytes of a file read at a time, from its end backwards.
constexpr size_t kFileSearchBlockBytes = size_t{64} << 10;

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

uint64_t le32_at(const unsigned char* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
}

// Whether the eight bytes at `header`, at offset p of an input of `end` bytes, begin a chain
// of chunks that ends the input, given `chain_at`, which tells of every offset behind p
// whether a chain runs from it to the end.
template <class ChainAt>
bool starts_chain(const unsigned char* header, uint64_t p, uint64_t end, const ChainAt& chain_at) {
  if (!std::all_of(header, header + kChunkIdBytes, printable)) return false;
  const uint64_t length = le32_at(header + kChunkIdBytes);
  const uint64_t body_end = p + kChunkHeaderBytes + length;
  if (body_end <= end && chain_at(body_end)) return true;
  return (length & 1) != 0 && body_end + 1 <= end && chain_at(body_end + 1);
}

// All `count` bytes at `offset`, or false.
bool read_at(int fd, unsigned char* bytes, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t got = pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

size_t trailing_chunk_chain_start(const unsigned char* bytes, size_t count, std::vector<uint8_t>* marks) {
  // marks[p]: a chain of chunks runs from p exactly to the end. Filled from the end, so that
  // each chunk looks up the one after it once: chains sharing their tail cost no more than one.
  std::vector<uint8_t>& chain = *marks;
  chain.assign(count + 1, 0);
  chain[count] = 1;
  const auto chain_at = [&chain](uint64_t q) { return chain[q] != 0; };
  for (size_t p = count >= kChunkHeaderBytes ? count - kChunkHeaderBytes + 1 : 0; p-- > 0;) {
    chain[p] = starts_chain(bytes + p, p, count, chain_at) ? 1 : 0;
  }
  return static_cast<size_t>(std::find(chain.begin(), chain.end(), uint8_t{1}) - chain.begin());
}

bool wav_samples_follow_empty_data(const unsigned char* next, size_t count, std::vector<uint8_t>* marks) {
  if (count == 0) return false;
  if (count > kTrailingChunkWindowBytes) return true;  // the bytes before the window
  return trailing_chunk_chain_start(next, count, marks) > 0;
}

file_samples_end file_samples_before_chunks(int fd, uint64_t begin, uint64_t end) {
  file_samples_end result;
  if (begin > end) return result;
  // The same search as trailing_chunk_chain_start's, over the places where a chain starts:
  // each one found lies in front of those found before, so the list stays in descending order.
  std::vector<uint64_t> starts{end};
  const auto chain_at = [&starts](uint64_t q) {
    return std::binary_search(starts.begin(), starts.end(), q, std::greater<uint64_t>());
  };
  std::vector<unsigned char> block(kFileSearchBlockBytes + kChunkHeaderBytes - 1);
  // Headers are looked at from `from` to `next` - 1, each with its eight bytes read.
  uint64_t next = end - begin >= kChunkHeaderBytes ? end - kChunkHeaderBytes + 1 : begin;
  while (next > begin && starts.size() <= kMaxFileChainStarts) {
    const uint64_t from = next - std::min<uint64_t>(next - begin, kFileSearchBlockBytes);
    if (!read_at(fd, block.data(), static_cast<size_t>(next - from) + kChunkHeaderBytes - 1, from)) return result;
    for (uint64_t p = next; p > from && starts.size() <= kMaxFileChainStarts;) {
      --p;
      const unsigned char* header = block.data() + (p - from);
      // A byte that is no character rules out the four places whose identifier holds it:
      // samples are passed over a few bytes at a time.
      if (!printable(header[0])) {
        p -= std::min<uint64_t>(kChunkIdBytes - 1, p - from);
        continue;
      }
      if (starts_chain(header, p, end, chain_at)) starts.push_back(p);
    }
    next = from;
  }
  result.found = true;
  result.sample_bytes = starts.back() - begin;
  result.chunks_follow = starts.back() < end;
  return result;
}
