// What lands in the output: the worked size of one second at 128 kbps, byte-identical
// output for identical input and options (file, standard output by "-" and by name, all
// three programs), the flush frames and the tag of an empty input, and the ID3 tag's text
// as Latin-1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/e2e_support.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

TEST(Output, OneSecondOfStereoAt128kbpsIs40FramesOf16719Bytes) {
  const velk_test::pcm16 music = velk_test::music_like(44100, 2, 44100, 1);
  const e2e::encoded e = e2e::encode("velk", music, 2, 44100, {"-S"});
  ASSERT_EQ(e.run.status, 0) << e.run.err;
  EXPECT_EQ(e.walk.frames.size(), 40u);
  EXPECT_EQ(e.mp3.size(), 16719u);
  EXPECT_TRUE(e.decoded.errors.empty());
  // 47 of every 49 frames padded, starting with 23 padded frames.
  int padded = 0;
  for (size_t k = 0; k < e.walk.frames.size(); ++k) {
    EXPECT_EQ(e.walk.frames[k].padding, k == 23 ? 0 : 1) << k;
    padded += e.walk.frames[k].padding;
  }
  EXPECT_EQ(padded, 39);
}

TEST(Output, IdenticalInputAndOptionsGiveIdenticalBytes) {
  velk_test::scratch_dir dir;
  const std::string in = dir.file("in.wav");
  velk_test::write_file(in, velk_test::make_wav(velk_test::music_like(2 * 44100, 2, 44100, 2), 2, 44100));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-S"}, std::vector<std::string>{"-S", "-h", "-p"}, std::vector<std::string>{"-S", "-f", "-m", "s"}}) {
    std::vector<std::string> first = {program_path("velk")};
    first.insert(first.end(), options.begin(), options.end());
    std::vector<std::string> second = first, to_stdout = first, named_stdout = first, console = first, builtin = first;
    first.insert(first.end(), {in, dir.file("a.mp3")});
    second.insert(second.end(), {in, dir.file("b.mp3")});
    to_stdout.insert(to_stdout.end(), {in, "-"});
    named_stdout.insert(named_stdout.end(), {in, "/dev/stdout"});
    console[0] = program_path("velk-console");
    console.insert(console.end(), {in, dir.file("c.mp3")});
    builtin[0] = program_path("velk-builtin");
    builtin.insert(builtin.end(), {in, dir.file("d.mp3")});
    ASSERT_EQ(run_program(first).status, 0);
    ASSERT_EQ(run_program(second).status, 0);
    const velk_test::program_result piped = run_program(to_stdout);
    ASSERT_EQ(piped.status, 0);
    const velk_test::program_result named = run_program(named_stdout);
    ASSERT_EQ(named.status, 0);
    ASSERT_EQ(run_program(console).status, 0);
    ASSERT_EQ(run_program(builtin).status, 0);
    const std::string a = velk_test::read_file(dir.file("a.mp3"));
    EXPECT_GT(a.size(), 30000u);
    EXPECT_EQ(a, velk_test::read_file(dir.file("b.mp3")));
    EXPECT_EQ(a, piped.out);
    EXPECT_EQ(a, named.out);
    EXPECT_EQ(a, velk_test::read_file(dir.file("c.mp3")));
    EXPECT_EQ(a, velk_test::read_file(dir.file("d.mp3")));
  }
}

TEST(Output, EmptyInputGivesTheFlushFramesAndTheTagUnlessToStandardOutput) {
  velk_test::scratch_dir dir;
  for (int rate : {44100, 22050}) {
    const std::string in = dir.file("empty.wav"), out = dir.file("empty.mp3");
    velk_test::write_file(in, velk_test::make_wav({}, 2, rate));
    const velk_test::program_result run = run_program({program_path("velk"), "-S", "--tt", "Nothing", in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string mp3 = velk_test::read_file(out);
    ASSERT_GT(mp3.size(), 128u);
    EXPECT_EQ(mp3.compare(mp3.size() - 128, 10, "TAGNothing"), 0);
    const velk_test::stream_walk walk = velk_test::walk_stream(mp3);
    EXPECT_TRUE(walk.problem.empty()) << walk.problem;
    EXPECT_EQ(static_cast<int>(walk.frames.size()), e2e::expected_frames(0, rate > 24000 ? 1152 : 576));
    const velk_test::mad_result decoded = velk_test::mad_decode(mp3);
    EXPECT_TRUE(decoded.errors.empty());
    for (double v : decoded.pcm[0]) ASSERT_EQ(v, 0.0);

    const velk_test::program_result piped = run_program({program_path("velk"), "-S", "--tt", "Nothing", in, "-"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, mp3.substr(0, mp3.size() - 128));  // no tag on standard output
    // A pipe given by name takes the tag behind the frames.
    const velk_test::program_result named =
        run_program({program_path("velk"), "-S", "--tt", "Nothing", in, "/dev/stdout"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, mp3);
  }
}

// The tag options' UTF-8 text reads back from the file as the Latin-1 of ID3v1; text that is
// not UTF-8 (here Latin-1 typed in a Latin-1 terminal) arrives as it was given.
TEST(Output, Id3TagTextArrivesAsLatin1) {
  velk_test::scratch_dir dir;
  const std::string in = dir.file("in.wav"), out = dir.file("out.mp3");
  velk_test::write_file(in, velk_test::make_wav(velk_test::sine(4410, 2, 44100, 440, 0.3), 2, 44100));
  std::string comment;  // 29 characters, 58 bytes of UTF-8
  for (int i = 0; i < 29; ++i) comment += "\xC3\xA9";
  const velk_test::program_result run =
      run_program({program_path("velk-console"), "-S", "--tt", "J\xC3\xB3ga \xE2\x80\x93 Bj\xC3\xB6rk", "--ta",
                   "Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir", "--tl", "Homogenic \xF6\xE9", "--ty", "1997", "--tc",
                   comment, "--tn", "3", "--tg", "Pop", in, out});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string mp3 = velk_test::read_file(out);
  ASSERT_GT(mp3.size(), 128u);
  const std::string blanks(30, ' ');
  const std::string expected = std::string("TAG") + ("J\xF3ga ? Bj\xF6rk" + blanks).substr(0, 30) +
                               ("Bj\xF6rk Gu\xF0mundsd\xF3ttir" + blanks).substr(0, 30) +
                               ("Homogenic \xF6\xE9" + blanks).substr(0, 30) + "1997" + std::string(28, '\xE9') +
                               std::string("\0\x03", 2) + "\x0D";
  ASSERT_EQ(expected.size(), 128u);
  EXPECT_EQ(mp3.substr(mp3.size() - 128), expected);
}

}  // namespace
