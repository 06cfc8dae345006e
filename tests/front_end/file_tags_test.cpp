// The tags written into the finished output: a tag that cannot be written fails the run
// with status 2 and a message naming the file (and, for lost frame positions, the reason),
// never status 0. Only a regular file takes its tags by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

// The file's end is the stream's end only in a regular file: a pipe, a named pipe or a
// device (whose end, where it seeks at all, is not where the stream stopped) takes its tags in
// the stream. A name not yet taken becomes a file.
TEST(FileTags, OnlyARegularFileTakesItsTagsByName) {
  velk_test::scratch_dir dir;
  velk_test::write_file(dir.file("file.mp3"), "");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool by_name;
  } paths[] = {{dir.file("file.mp3"), true}, {dir.file("new.mp3"), true}, {dir.file("fifo"), false},
               {"/dev/null", false}};
  for (const auto& p : paths) EXPECT_EQ(output_path_takes_file_tags(p.path.c_str()), p.by_name) << p.path;

  FILE* file = std::fopen(dir.file("file.mp3").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(output_stream_takes_file_tags(file));
  std::fclose(file);
  FILE* device = std::fopen("/dev/null", "wb");
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(output_stream_takes_file_tags(device));
  std::fclose(device);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* piped = fdopen(fds[1], "wb");
  ASSERT_NE(piped, nullptr);
  EXPECT_FALSE(output_stream_takes_file_tags(piped));
  std::fclose(piped);
  close(fds[0]);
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
