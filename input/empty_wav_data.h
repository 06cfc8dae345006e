// Streaming writers that cannot know a WAV's length leave its "data" length at 0xFFFFFFFF,
// or at 0. Both readers take a 0 for an unknown length, the chunk for the last one with its
// samples running to the end of the input, when bytes follow it that are not the identifier
// of another chunk (four printable characters, as the writers' "LIST" or "id3 ").
#pragma once

#include <algorithm>
#include <cstddef>

// `next`: the `count` bytes that follow an empty "data" chunk (the first four are looked at).
inline bool wav_samples_follow_empty_data(const unsigned char* next, size_t count) {
  constexpr size_t kChunkIdBytes = 4;
  if (count == 0) return false;
  const bool chunk_id = count >= kChunkIdBytes && std::all_of(next, next + kChunkIdBytes, [](unsigned char c) {
                          return c >= 0x20 && c <= 0x7E;
                        });
  return !chunk_id;
}
