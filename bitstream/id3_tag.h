// ID3v1 and ID3v1.1 tag: fields collected by the option parser into the caller's
// id3_record (id3_set_text turns the command line's text into the tag's Latin-1), built and
// appended to the finished output file.
#pragma once

#include <cstdint>

struct id3_record {
  int enabled;
  int built;
  char title[31];
  char artist[31];
  char album[31];
  char year[5];
  char comment[31];
  uint8_t tag_text[128];
  uint8_t genre;   // 0..147, 255 = none
  uint8_t track;   // 1..99, 0 = none
};

void id3_reset(id3_record* tag);
// Stores `text` in a field of `width` characters (`field` holds width + 1 bytes) and leaves it
// terminated. Valid UTF-8 becomes Latin-1, the character set of ID3v1, each character outside
// it a '?', cut after `width` characters; other text (Latin-1 already, or bytes in some other
// encoding) is kept byte for byte, cut after `width` bytes.
void id3_set_text(char* field, int width, const char* text);
void id3_build(id3_record* tag);
// 0 when the tag was appended; -1 when it was not built or the file cannot be opened.
[[nodiscard]] int id3_append(const char* path, id3_record* tag);
