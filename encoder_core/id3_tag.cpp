#include "encoder_core/id3_tag.h"

#include <cstdio>
#include <cstring>

id3_record id3_tag;

namespace {

constexpr int kTagBytes = 128;
constexpr int kTextWidth = 30;
constexpr int kYearWidth = 4;

// Pads a field with blanks to its width in place and copies the width bytes into the tag.
int put_field(char* field, int width, uint8_t* tag, int at) {
  const size_t used = std::strlen(field);
  for (int i = static_cast<int>(used); i < width; ++i) field[i] = ' ';
  field[width] = '\0';
  std::memcpy(tag + at, field, static_cast<size_t>(width));
  return at + width;
}

}  // namespace

void id3_reset(id3_record* tag) {
  tag->title[0] = tag->artist[0] = tag->album[0] = tag->year[0] = tag->comment[0] = '\0';
  tag->genre = 255;
  tag->track = 0;
  tag->built = 0;
}

void id3_build(id3_record* tag) {
  uint8_t* text = tag->tag_text;
  std::memcpy(text, "TAG", 3);
  int at = 3;
  at = put_field(tag->title, kTextWidth, text, at);
  at = put_field(tag->artist, kTextWidth, text, at);
  at = put_field(tag->album, kTextWidth, text, at);
  at = put_field(tag->year, kYearWidth, text, at);
  put_field(tag->comment, kTextWidth, text, at);
  text[127] = tag->genre;
  if (tag->track != 0) {  // ID3v1.1: the last two comment bytes carry a zero and the track
    text[125] = 0;
    text[126] = tag->track;
  }
  tag->built = 1;
}

int id3_append(const char* path, id3_record* tag) {
  if (!tag->built) return -1;
  FILE* f = std::fopen(path, "rb+");
  if (f == nullptr) return -1;
  const bool ok = std::fseek(f, 0, SEEK_END) == 0 &&
                  std::fwrite(tag->tag_text, 1, kTagBytes, f) == static_cast<size_t>(kTagBytes);
  const bool closed = std::fclose(f) == 0;
  return ok && closed ? 0 : -1;
}
