// The ID3v1 and ID3v1.1 tag bytes, the command line's text turned into the tag's Latin-1, and
// the tag's appending to a finished file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitstream/id3_tag.h"
#include "tests/support/test_files.h"

namespace {

// Copies exactly the 128 bytes of tag_text, zero bytes included, so the genre and track bytes can
// be compared.
std::string tag_bytes(const id3_record& tag) { return std::string(reinterpret_cast<const char*>(tag.tag_text), 128); }

// Every test starts from a zeroed record that id3_reset has then prepared.
id3_record fresh_tag() {
  id3_record tag{};
  id3_reset(&tag);
  return tag;
}

TEST(Id3Build, TitleOnly) {
  id3_record tag = fresh_tag();
  std::strcpy(tag.title, "Hello");
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
  // The title follows "TAG" and is padded with spaces to 30 bytes. With the other fields empty,
  // bytes 8 to 126 are spaces and the unset genre byte is 255.
  EXPECT_EQ(t.substr(0, 8), "TAGHello");
  EXPECT_EQ(t.substr(8, 119), std::string(119, ' '));
  EXPECT_EQ(static_cast<uint8_t>(t[127]), 255);
  EXPECT_EQ(tag.built, 1);
  EXPECT_STREQ(tag.title, "Hello                         ");  // padded in place
}

TEST(Id3Build, FieldsAtTheirOffsets) {
  id3_record tag = fresh_tag();
  std::strcpy(tag.artist, "Artist");
  std::strcpy(tag.album, "Album");
  std::strcpy(tag.year, "99");
  tag.genre = 0;
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
  // Artist sits at 33, album at 63 and the four-byte year at 93, each padded with spaces; genre 0
  // is written as byte 0.
  EXPECT_EQ(t.substr(33, 30), "Artist" + std::string(24, ' '));
  EXPECT_EQ(t.substr(63, 30), "Album" + std::string(25, ' '));
  EXPECT_EQ(t.substr(93, 4), "99  ");
  EXPECT_EQ(t[127], 0);
}

TEST(Id3Build, TrackMakesVersion11) {
  id3_record tag = fresh_tag();
  std::strcpy(tag.comment, "abc");
  tag.track = 5;
  tag.genre = 17;
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
  // A nonzero track shrinks the comment to 28 bytes at 97, with byte 125 zero, the track at 126
  // and the genre at 127. A 30-character comment therefore loses its last two characters.
  EXPECT_EQ(t.substr(97, 28), "abc" + std::string(25, ' '));
  EXPECT_EQ(t[125], 0);
  EXPECT_EQ(t[126], 5);
  EXPECT_EQ(t[127], 17);

  id3_record full = fresh_tag();
  std::strcpy(full.comment, "012345678901234567890123456789");
  full.track = 9;
  id3_build(&full);
  const std::string f = tag_bytes(full);
  EXPECT_EQ(f.substr(97, 28), "0123456789012345678901234567");
  EXPECT_EQ(f[125], 0);
  EXPECT_EQ(f[126], 9);
}

// What a field of `width` characters holds after id3_set_text, as bytes (Latin-1 or kept).
std::string set_text(const std::string& text, int width) {
  char field[31];
  // Filling the field with 'Z' exposes a missing terminator or a write past the width.
  std::memset(field, 'Z', sizeof field);
  id3_set_text(field, width, text.c_str());
  EXPECT_EQ(field[std::strlen(field)], '\0');
  EXPECT_LE(std::strlen(field), static_cast<size_t>(width));
  return field;
}

// Valid UTF-8 is converted character by character, with anything above U+00FF becoming '?', and
// the width is counted in converted characters. Input that is not valid UTF-8 is kept as raw bytes
// and cut at width bytes. For example, 28 ASCII characters, C3 A9 and then FF is invalid as a
// whole, so the result keeps C3 A9 rather than E9.
TEST(Id3Text, Utf8BecomesLatin1CutOnCharacters) {
  const std::string ascii30 = "012345678901234567890123456789";
  const struct {
    const char* what;
    std::string text;
    int width;
    std::string field;
  } cases[] = {
      {"plain ASCII unchanged", "Hello, World 1999", 30, "Hello, World 1999"},
      {"ASCII cut at the width", ascii30 + "xyz", 30, ascii30},
      {"year cut at four", "19999", 4, "1999"},
      {"two-byte UTF-8", "Bj\xC3\xB6rk", 30, "Bj\xF6rk"},
      {"the whole Latin-1 range", "\xC2\xA0\xC2\xBF\xC3\x80\xC3\xBF", 30, "\xA0\xBF\xC0\xFF"},
      // U+20AC (3 bytes), U+1F3B5 (4 bytes), U+0100 (2 bytes, just past Latin-1).
      {"outside Latin-1 as '?'", "5 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xC4\x80", 30, "5 ? ? ?"},
      // 29 ASCII characters and a two-byte one: 31 bytes of UTF-8, 30 characters.
      {"a two-byte character at the edge kept whole", ascii30.substr(0, 29) + "\xC3\xA9", 30,
       ascii30.substr(0, 29) + "\xE9"},
      {"a character past the edge dropped whole", ascii30 + "\xC3\xA9", 30, ascii30},
      {"a year with a three-byte character at the edge", "199\xE2\x82\xAC!", 4, "199?"},
      // Not UTF-8: kept as given, cut at the width in bytes.
      {"Latin-1 already", "Bj\xF6rk", 30, "Bj\xF6rk"},
      {"truncated sequence", "ab\xC3", 30, "ab\xC3"},
      {"overlong slash", "a\xC0\xAF" "b", 30, "a\xC0\xAF" "b"},
      {"surrogate", "\xED\xA0\x80", 30, "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 30, "\xF4\x90\x80\x80"},
      {"stray continuation byte", "x\x80y", 30, "x\x80y"},
      {"invalid past the width still keeps the bytes", ascii30.substr(0, 28) + "\xC3\xA9" + "\xFF", 30,
       ascii30.substr(0, 28) + "\xC3\xA9"},
      {"invalid cut in the middle of a byte pair", "\xE9\xE9\xC3\xA9", 3, "\xE9\xE9\xC3"},
      {"empty", "", 30, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(set_text(c.text, c.width), c.field) << c.what;
}

TEST(Id3Text, CommentWithTrackKeepsTwentyEightLatin1Characters) {
  // 28 two-byte characters then "xy": the track's two bytes replace x and y, not half a character.
  std::string text;
  // The comment is converted first: 28 'ä' become 28 bytes of E4, followed by "xy", which is 30
  // characters.
  for (int i = 0; i < 28; ++i) text += "\xC3\xA4";
  id3_record tag = fresh_tag();
  id3_set_text(tag.comment, 30, (text + "xy").c_str());
  tag.track = 7;
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
  EXPECT_EQ(t.substr(97, 28), std::string(28, '\xE4'));
  EXPECT_EQ(t[125], 0);
  EXPECT_EQ(t[126], 7);

  // Without a track all 30 characters stay.
  id3_record plain = fresh_tag();
  id3_set_text(plain.comment, 30, (text + "xy").c_str());
  id3_build(&plain);
  EXPECT_EQ(tag_bytes(plain).substr(97, 30), std::string(28, '\xE4') + "xy");
}

TEST(Id3Append, AppendsAfterEverythingElse) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("song.mp3");
  // The 417-byte body must be left intact, with the 128-byte tag landing after it; an unbuilt tag
  // or a path in a missing directory returns -1.
  velk_test::write_file(path, std::string(417, '\x55'));
  id3_record tag = fresh_tag();
  EXPECT_EQ(id3_append(path.c_str(), &tag), -1);  // not built yet
  std::strcpy(tag.title, "T");
  id3_build(&tag);
  EXPECT_EQ(id3_append(path.c_str(), &tag), 0);
  const std::string bytes = velk_test::read_file(path);
  ASSERT_EQ(bytes.size(), 417u + 128u);
  EXPECT_EQ(bytes.substr(417), tag_bytes(tag));
  EXPECT_EQ(id3_append(dir.file("missing/x.mp3").c_str(), &tag), -1);
}

}  // namespace
