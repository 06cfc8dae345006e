// ID3v1 and ID3v1.1 tag: fields collected by the option parser, built and appended to the
// finished output file.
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

extern id3_record id3_tag;

void id3_reset(id3_record* tag);
void id3_build(id3_record* tag);
// 0 when the tag was appended; -1 when it was not built or the file cannot be opened.
[[nodiscard]] int id3_append(const char* path, id3_record* tag);
