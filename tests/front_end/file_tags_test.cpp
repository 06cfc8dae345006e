// The tags written into the finished output: a tag that cannot be written fails the run
// with status 2 and a message naming the file, never status 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitstream/id3_tag.h"
#include "front_end/file_tags.h"
#include "layer3/encoder_settings.h"
#include "tests/support/test_files.h"

namespace {

TEST(FileTags, AppendsTheId3TagToTheOutput) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("out.mp3");
  velk_test::write_file(path, std::string(417, 'U'));
  encoder_settings s = *load_default_settings();
  s.write_vbr_tag = 0;
  s.out_path = path.c_str();
  id3_record id3{};
  id3_reset(&id3);
  id3.enabled = 1;
  std::strcpy(id3.title, "Title");
  write_file_tags(&s, &id3);
  const std::string bytes = velk_test::read_file(path);
  ASSERT_EQ(bytes.size(), 417u + 128u);
  EXPECT_EQ(bytes.compare(417, 3, "TAG"), 0);
}

TEST(FileTagsDeathTest, FailedTagWritesEndWithStatus2) {
  encoder_settings s = *load_default_settings();
  s.out_path = "/nonexistent-directory/out.mp3";
  s.write_vbr_tag = 0;
  id3_record id3{};
  id3_reset(&id3);
  id3.enabled = 1;
  EXPECT_EXIT(write_file_tags(&s, &id3), testing::ExitedWithCode(2),
              "Could not append the ID3 tag to \"/nonexistent-directory/out.mp3\"");

  s.write_vbr_tag = 1;
  id3.enabled = 0;
  EXPECT_EXIT(write_file_tags(&s, &id3), testing::ExitedWithCode(2),
              "Could not write the VBR header into \"/nonexistent-directory/out.mp3\"");
}

}  // namespace
