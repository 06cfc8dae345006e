/*
 * Decides from an input's first bytes whether it opens like an MP3 file, by an ID3v2 tag or a
 * decodable frame header, and prints the hint that names --mp3input.
 */
#include "input/raw_input_hint.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoder/dec_header.h"
#include "input/mp3_tags.h"

bool starts_like_mp3(const unsigned char* first, size_t count) {
  const size_t n = count < kMp3LookalikeBytes ? count : kMp3LookalikeBytes;
  // Nothing past these bytes is known: a tag is judged by its header alone.
  const mp3_view view{first, static_cast<int>(n), n < kMp3LookalikeBytes};
  const mp3_tag tag = mp3_find_tag(view, 0);
  if (tag.status == MP3_TAG_FOUND && tag.kind == MP3_TAG_ID3V2) return true;
  // The header word is the first four bytes read big-endian; fewer bytes cannot hold one.
  if (n < static_cast<size_t>(kDecHeaderBytes)) return false;
  const uint32_t header_word =
      uint32_t{first[0]} << 24 | uint32_t{first[1]} << 16 | uint32_t{first[2]} << 8 | uint32_t{first[3]};
  return dec_header_supported(header_word);
}

void print_mp3_input_hint(const char* path) {
  const char* name = std::strcmp(path, "-") == 0 ? "stdin" : path;
  std::fprintf(stderr, "\"%s\" looks like an MP3 file: --mp3input reads it as one.\n", name);
}
