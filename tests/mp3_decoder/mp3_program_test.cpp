// MP3 input through the three programs: the messages for missing and non-MP3 files, and
// (once the encoder is in the build) re-encoding: a Xing frame count, leading garbage and an
// ID3v2 tag skipped, a truncated last frame ending the input, length and level kept.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/mad_decode.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

// Every test runs each front end, which must give the same messages and results.
const char* const kPrograms[] = {"velk", "velk-console", "velk-builtin"};

TEST(Mp3Program, MissingAndNonMp3FilesAreRefusedWithTheirMessages) {
  scratch_dir dir;
  const std::string missing = dir.file("missing.mp3");
  const std::string wav = dir.file("sound.mp3");
  write_file(wav, make_wav(sine(4410, 2, 44100, 440, 0.3), 2, 44100));
  const std::string tag_only = dir.file("tag.mp3");
  // The ten-byte ID3v2 header declares a 4-byte body that looks like a frame header. Once the tag
  // is skipped, no frame is left.
  write_file(tag_only, std::string("ID3\x03\0\0\0\0\0\x04", 10) + "\xFF\xFB\x90\x64");
  for (const char* program : kPrograms) {
    const program_result a = run_program({program_path(program), missing, dir.file("a.mp3")});
    EXPECT_EQ(a.status, 1) << program;
    // find is used rather than equality, so other output may come before the message.
    EXPECT_NE(a.err.find("Could not find \"" + missing + "\".\n"), std::string::npos) << program << a.err;
    for (const std::string& bad : {wav, tag_only}) {
      const program_result b = run_program({program_path(program), bad, dir.file("b.mp3")});
      EXPECT_EQ(b.status, 1) << program;
      EXPECT_NE(b.err.find("Error reading headers in mp3 input file " + bad + ".\n"), std::string::npos) << program << b.err;
    }
  }
}

// Mean power over all channels relative to 16-bit full scale, where a constant of 32768 would give
// 0 dB. max(n, 1) avoids a division by zero when the decode is empty.
double rms_db(const mad_result& r) {
  double e = 0;
  size_t n = 0;
  for (const auto& ch : r.pcm) {
    for (double x : ch) e += x * x;
    n += ch.size();
  }
  return 10 * std::log10(e / std::max<size_t>(n, 1) / (32768.0 * 32768.0));
}

// A build without the encoder prints this text, so re-encoding is skipped in that case rather than
// failed.
bool encoder_missing(const program_result& r) { return r.err.find("not supported by this build yet") != std::string::npos; }

TEST(Mp3Program, ReencodesMp3Input) {
  scratch_dir dir;
  const int seconds = 3;
  const std::string wav = dir.file("in.wav");
  write_file(wav, make_wav(music_like(44100 * seconds, 2, 44100, 9), 2, 44100));
  const std::string first = dir.file("first.mp3");
  const program_result made = run_program({program_path("velk"), "-S", "-V", "4", wav, first});
  if (encoder_missing(made)) GTEST_SKIP() << "the encoder is not in this build";
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string mp3 = read_file(first);
  const mad_result original = mad_decode(mp3);
  ASSERT_TRUE(original.errors.empty());

  // The size bytes 0, 0, 1, 0 in 7-bit groups give 1 << 7 = 128, matching the 128 bytes of 0xFF in
  // the body, which could be mistaken for a sync.
  const std::string id3 = std::string("ID3\x03\0\0\0\0\x01\x00", 10) + std::string(128, '\xFF');
  const struct {
    const char* name;
    std::string bytes;
    int frames_lost;
  } inputs[] = {
      {"xing.mp3", mp3, 0},
      {"garbage.mp3", std::string("junk\xFF\x00\xFF", 7) + id3 + mp3, 0},
      {"cut.mp3", mp3.substr(0, mp3.size() - 50), 1},
  };
  for (const char* program : kPrograms) {
    for (const auto& in : inputs) {
      const std::string path = dir.file(in.name);
      write_file(path, in.bytes);
      const std::string out = dir.file(std::string("re_") + program + in.name);
      const program_result r = run_program({program_path(program), "-S", "-b", "128", path, out});
      ASSERT_EQ(r.status, 0) << program << " " << in.name << ": " << r.err;
      EXPECT_EQ(r.err.find("Opps"), std::string::npos) << "the Xing frame keeps the first frame";
      const mad_result again = mad_decode(read_file(out));
      EXPECT_TRUE(again.errors.empty()) << program << " " << in.name;
      ASSERT_EQ(again.channels, 2);
      // Every input frame comes out again, behind the encoder's own delay and padding.
      const double in_samples = original.pcm[0].size() - 1152.0 * in.frames_lost;
      // The tolerance is 3 * 1152 = 3456 samples, so a whole frame dropped or repeated beyond the
      // encoder's delay and padding fails.
      EXPECT_NEAR(static_cast<double>(again.pcm[0].size()), in_samples, 3 * 1152.0) << program << " " << in.name;
      // The level must stay within 1 dB of the first decode, so the second pass neither scales nor
      // silences the audio.
      EXPECT_NEAR(rms_db(again), rms_db(original), 1.0) << program << " " << in.name;
    }
  }
}

}  // namespace
}  // namespace velk_test
