// Streaming writers that cannot know a WAV's length leave its "data" length at 0xFFFFFFFF,
// or at 0. Both readers take a 0 with bytes after it for samples running on to the end of the
// input, up to a chain of chunks the writer may have appended after them ("LIST", "id3 "):
// this unit decides where such a chain starts. A stream is judged by its last
// kTrailingChunkWindowBytes; a file, which can be read from its end, by all of it. Entries:
// trailing_chunk_chain_start, wav_samples_follow_empty_data, file_samples_before_chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How far back from the end of a stream a chain of chunks is looked for; a reader of a pipe
// holds this many bytes back until the input ends. The chunks writers append after their
// samples are text (a "LIST" chunk of a few hundred bytes, an "id3 " tag of a few KiB): 256 KiB
// holds them a hundredfold, and an "id3 " tag with a small cover picture too, for a quarter of
// a MiB of memory and 1.5 s of 44.1 kHz stereo held back. Chunks further back are samples.
constexpr size_t kTrailingChunkWindowBytes = size_t{256} << 10;

// Offset of the first byte of the longest chain of chunks that `bytes` end with: each chunk
// four printable characters, a 32-bit little-endian length and that many bytes, and after an
// odd length a pad byte or none; the last chunk ends exactly at `count`. `count` when the
// bytes end in no such chain. `marks` is scratch space, set to count + 1 entries.
[[nodiscard]] size_t trailing_chunk_chain_start(const unsigned char* bytes, size_t count, std::vector<uint8_t>* marks);

// Whether samples follow an empty "data" chunk, given the `count` bytes after its header read
// with kTrailingChunkWindowBytes + 1 asked for: some of them, or some byte before the window,
// are not part of a chain of chunks that ends the input.
[[nodiscard]] bool wav_samples_follow_empty_data(const unsigned char* next, size_t count,
                                                 std::vector<uint8_t>* marks);

// A file is searched keeping the places where a chain starts, not a mark per byte. A file of
// more tiny chunks than this (a million, 8 MiB of places kept) is searched back only to the
// millionth: the bytes in front of it are samples.
constexpr size_t kMaxFileChainStarts = size_t{1} << 20;

// The samples after an empty "data" chunk as a file shows them.
struct file_samples_end {
  bool found = false;          // the file was searched; false for a stream, or a read error
  uint64_t sample_bytes = 0;   // from the first byte after the chunk's header
  bool chunks_follow = false;  // a chain of chunks ends the file; otherwise the samples do
};

// The samples after an empty "data" chunk whose header ends at `begin` in the file `fd` of
// `end` bytes: the bytes in front of the longest chain of chunks (as above) that ends the file,
// however long. Read from the file's end by pread, which leaves the file's offset alone.
[[nodiscard]] file_samples_end file_samples_before_chunks(int fd, uint64_t begin, uint64_t end);
