// The ID3v1 and ID3v1.1 tag bytes and their appending to a finished file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoder_core/id3_tag.h"
#include "tests/support/test_files.h"

namespace {

// Copies all 128 bytes of the built tag into a string by length, so zero bytes such as the genre
// or the track marker stay in it.
std::string tag_bytes(const id3_record& tag) { return std::string(reinterpret_cast<const char*>(tag.tag_text), 128); }

// The record is value-initialised, so every field is zero before id3_reset runs on it.
id3_record fresh_tag() {
  id3_record tag{};
  id3_reset(&tag);
  return tag;
}

// The layout is "TAG" and then a 30-byte title, so bytes 8 to 126 are the title's padding and the
// empty fields, all spaces. Byte 127 is the genre and reads 255 when it was never set.
TEST(Id3Build, TitleOnly) {
  id3_record tag = fresh_tag();
  std::strcpy(tag.title, "Hello");
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
  EXPECT_EQ(t.substr(0, 8), "TAGHello");
  EXPECT_EQ(t.substr(8, 119), std::string(119, ' '));
  EXPECT_EQ(static_cast<uint8_t>(t[127]), 255);
  EXPECT_EQ(tag.built, 1);
  EXPECT_STREQ(tag.title, "Hello                         ");  // padded in place
}

// Fields sit at 3 + 30k: artist at 33 and album at 63, then the 4-byte year at 93 and the comment
// at 97. A genre of 0 is written as a real zero byte.
TEST(Id3Build, FieldsAtTheirOffsets) {
  id3_record tag = fresh_tag();
  std::strcpy(tag.artist, "Artist");
  std::strcpy(tag.album, "Album");
  std::strcpy(tag.year, "99");
  tag.genre = 0;
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
  EXPECT_EQ(t.substr(33, 30), "Artist" + std::string(24, ' '));
  EXPECT_EQ(t.substr(63, 30), "Album" + std::string(25, ' '));
  EXPECT_EQ(t.substr(93, 4), "99  ");
  EXPECT_EQ(t[127], 0);
}

// A non-zero track shortens the comment to 28 bytes (97 to 124), puts a zero at 125 and the track
// at 126. A 30-character comment therefore loses its last two characters.
TEST(Id3Build, TrackMakesVersion11) {
  id3_record tag = fresh_tag();
  std::strcpy(tag.comment, "abc");
  tag.track = 5;
  tag.genre = 17;
  id3_build(&tag);
  const std::string t = tag_bytes(tag);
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

// The file holds 417 bytes, so a correct append leaves 545 bytes with the tag as the last 128. A
// path whose directory does not exist fails with -1.
TEST(Id3Append, AppendsAfterEverythingElse) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("song.mp3");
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
