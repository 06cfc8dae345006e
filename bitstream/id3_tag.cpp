#include "bitstream/id3_tag.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kTagBytes = 128;
constexpr int kTextWidth = 30;
constexpr int kYearWidth = 4;
constexpr long kLatin1Last = 0xFF;
constexpr char kNotInLatin1 = '?';

// One well-formed UTF-8 sequence by its lead byte (RFC 3629, table 3-7 of the Unicode
// standard): its length and the range of its second byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF; later bytes are always 0x80..0xBF.
struct utf8_lead {
  int length;  // 0: the byte cannot begin a sequence
  unsigned char second_low, second_high;
};

utf8_lead utf8_lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The code point of the sequence at s and its length in bytes; -1 when s does not start a
// well-formed sequence (a truncated one included: the terminator is no continuation byte).
long utf8_decode(const unsigned char* s, int* length) {
  const utf8_lead lead = utf8_lead_of(s[0]);
  *length = lead.length;
  if (lead.length == 0) return -1;
  if (lead.length == 1) return s[0];
  if (s[1] < lead.second_low || s[1] > lead.second_high) return -1;
  long code = s[0] & (0x7F >> lead.length);
  for (int i = 1; i < lead.length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return -1;
    code = (code << 6) | (s[i] & 0x3F);
  }
  return code;
}

bool is_utf8(const unsigned char* s) {
  int length = 0;
  for (; *s != 0; s += length) {
    if (utf8_decode(s, &length) < 0) return false;
  }
  return true;
}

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

void id3_set_text(char* field, int width, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (!is_utf8(s)) {
    std::strncpy(field, text, static_cast<size_t>(width));
    field[width] = '\0';
    return;
  }
  // Latin-1 is one byte a character, so the width counts characters and none is cut in half.
  int used = 0;
  int length = 0;
  for (; *s != 0 && used < width; s += length) {
    const long code = utf8_decode(s, &length);
    field[used++] = code <= kLatin1Last ? static_cast<char>(static_cast<unsigned char>(code)) : kNotInLatin1;
  }
  field[used] = '\0';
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
