// The tags written into the finished output: a tag that cannot be written fails the run
// with status 2 and a message naming the file (and, for lost frame positions, the reason),
// never status 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitstream/id3_tag.h"
#include "bitstream/xing_header.h"
#include "front_end/file_tags.h"
#include "front_end/options.h"
#include "layer3/encoder_settings.h"
#include "tests/support/test_files.h"
#include "tests/support/settings_builder.h"

namespace {

TEST(FileTags, AppendsTheId3TagToTheOutput) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("out.mp3");
  velk_test::write_file(path, std::string(417, 'U'));
  encoder_settings s = velk_test::default_settings();
  s.write_vbr_tag = 0;
  s.out_path = path.c_str();
  id3_record id3{};
  id3_reset(&id3);
  id3.enabled = 1;
  std::strcpy(id3.title, "Title");
  xing_state xing;
  write_file_tags(&s, &xing, &id3);
  const std::string bytes = velk_test::read_file(path);
  ASSERT_EQ(bytes.size(), 417u + 128u);
  EXPECT_EQ(bytes.compare(417, 3, "TAG"), 0);
}

TEST(FileTagsDeathTest, FailedTagWritesEndWithStatus2) {
  encoder_settings s = velk_test::default_settings();
  s.out_path = "/nonexistent-directory/out.mp3";
  s.write_vbr_tag = 0;
  id3_record id3{};
  id3_reset(&id3);
  id3.enabled = 1;
  xing_state xing;
  EXPECT_EXIT(write_file_tags(&s, &xing, &id3), testing::ExitedWithCode(2),
              "Could not append the ID3 tag to \"/nonexistent-directory/out.mp3\": No such file or directory\\.\n");

  s.write_vbr_tag = 1;
  id3.enabled = 0;
  EXPECT_EXIT(write_file_tags(&s, &xing, &id3), testing::ExitedWithCode(2),
              "Could not write the VBR header into \"/nonexistent-directory/out.mp3\"");
}

// Frame positions lost to a full memory would give a wrong table of contents: the header is
// not written, and the run says why before it fails.
TEST(FileTagsDeathTest, LostFramePositionsFailTheHeaderWithAWarning) {
  velk_test::scratch_dir dir;
  const std::string path = dir.file("out.mp3");
  velk_test::write_file(path, std::string(417, 'U'));
  encoder_settings s{};
  s.out_path = path.c_str();
  s.write_vbr_tag = 1;
  id3_record id3{};
  xing_state xing;
  xing.positions_lost = true;
  EXPECT_EXIT(write_file_tags(&s, &xing, &id3), testing::ExitedWithCode(2),
              "^Warning: out of memory for the Xing VBR header; it will not be written\n"
              "Could not write the VBR header into \"");
  EXPECT_EQ(velk_test::read_file(path), std::string(417, 'U'));
}

}  // namespace
