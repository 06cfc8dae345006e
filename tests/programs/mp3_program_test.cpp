// MP3 input through the three programs: the messages for missing and non-MP3 files, and
// re-encoding: leading garbage and an ID3v2 tag skipped, a truncated last frame ending the
// input, length and sound kept, and the length of VBR input from its Xing frame count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/mad_decode.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

const char* const kPrograms[] = {"velk", "velk-console", "velk-builtin"};

TEST(Mp3Program, MissingAndNonMp3FilesAreRefusedWithTheirMessages) {
  scratch_dir dir;
  const std::string missing = dir.file("missing.mp3");
  const std::string wav = dir.file("sound.mp3");
  write_file(wav, make_wav(sine(4410, 2, 44100, 440, 0.3), 2, 44100));
  const std::string tag_only = dir.file("tag.mp3");
  write_file(tag_only, std::string("ID3\x03\0\0\0\0\0\x04", 10) + "\xFF\xFB\x90\x64");
  for (const char* program : kPrograms) {
    const program_result a = run_program({program_path(program), missing, dir.file("a.mp3")});
    EXPECT_EQ(a.status, 1) << program;
    EXPECT_NE(a.err.find("Could not find \"" + missing + "\": No such file or directory.\n"), std::string::npos) << program << a.err;
    for (const std::string& bad : {wav, tag_only}) {
      const program_result b = run_program({program_path(program), bad, dir.file("b.mp3")});
      EXPECT_EQ(b.status, 1) << program;
      EXPECT_NE(b.err.find("Error reading headers in mp3 input file " + bad + ".\n"), std::string::npos) << program << b.err;
    }
  }
}

// Samples [from, from + n) of every channel.
std::vector<std::vector<double>> part(const mad_result& r, size_t from, size_t n) {
  std::vector<std::vector<double>> out;
  for (const auto& ch : r.pcm) out.emplace_back(ch.begin() + static_cast<long>(from), ch.begin() + static_cast<long>(from + n));
  return out;
}

double rms_db(const std::vector<std::vector<double>>& pcm) {
  double e = 0;
  size_t n = 0;
  for (const auto& ch : pcm) {
    for (double x : ch) e += x * x;
    n += ch.size();
  }
  return 10 * std::log10(e / static_cast<double>(std::max<size_t>(n, 1)) / (32768.0 * 32768.0));
}

// An ID3v2 tag of 128 bytes whose body is full of frame syncs.
std::string id3v2_tag() { return std::string("ID3\x03\0\0\0\0\x01\x00", 10) + std::string(128, '\xFF'); }

// The total frame count of the first status line after the heading: the run's estimate
// before the input ends.
int first_estimated_total(const std::string& err) {
  const size_t line = err.find('\r');
  if (line == std::string::npos) return -1;
  const size_t slash = err.find('/', line);
  return slash == std::string::npos ? -1 : std::atoi(err.c_str() + slash + 1) + 1;
}

TEST(Mp3Program, ReencodesMp3Input) {
  scratch_dir dir;
  const int seconds = 3;
  const std::string wav = dir.file("in.wav");
  write_file(wav, make_wav(music_like(44100 * seconds, 2, 44100, 9), 2, 44100));
  const std::string first = dir.file("first.mp3");
  const program_result made = run_program({program_path("velk-console"), "-S", "-b", "160", wav, first});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string mp3 = read_file(first);
  const mad_result original = mad_decode(mp3);
  ASSERT_TRUE(original.errors.empty());

  const struct {
    const char* name;
    std::string bytes;
    int frames_cut;  // at the end: counted (the input ends inside the last), their sound not compared
  } inputs[] = {
      {"plain.mp3", mp3, 0},
      {"garbage.mp3", std::string("junk\xFF\x00\xFF", 7) + id3v2_tag() + mp3, 0},
      {"cut.mp3", mp3.substr(0, mp3.size() - 50), 1},
  };
  for (const char* program : kPrograms) {
    for (const auto& in : inputs) {
      const std::string path = dir.file(in.name);
      write_file(path, in.bytes);
      const std::string out = dir.file(std::string("re_") + program + in.name);
      const program_result r = run_program({program_path(program), "-S", "-b", "128", path, out});
      const std::string what = std::string(program) + " " + in.name;
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err.find("Opps"), std::string::npos) << "a first frame longer than the first read is kept";
      const mad_result again = mad_decode(read_file(out));
      EXPECT_TRUE(again.errors.empty()) << what;
      ASSERT_EQ(again.channels, 2);
      ASSERT_EQ(again.sample_rate, 44100);
      // Every decoded input sample comes out again behind the encoder's delay, in whole frames.
      const size_t delay = 1329;
      EXPECT_EQ(again.pcm[0].size(), (original.pcm[0].size() + delay + 1151) / 1152 * 1152) << what;
      const size_t in_samples = original.pcm[0].size() - 1152u * static_cast<size_t>(in.frames_cut);
      // The sound is the input's: level and waveform, compared after the delay.
      ASSERT_GE(again.pcm[0].size(), in_samples + delay);
      const auto want = part(original, 0, in_samples);
      const auto got = part(again, delay, in_samples);
      EXPECT_NEAR(rms_db(got), rms_db(want), 0.3) << what;
      for (size_t c = 0; c < 2; ++c) {
        double noise = 0, signal = 0;
        for (size_t i = 0; i < in_samples; ++i) {
          signal += want[c][i] * want[c][i];
          noise += (got[c][i] - want[c][i]) * (got[c][i] - want[c][i]);
        }
        EXPECT_GT(10 * std::log10(signal / noise), 12.0) << what << " channel " << c;
      }
    }
  }
}

TEST(Mp3Program, VbrInputTakesItsLengthFromTheXingFrameCount) {
  scratch_dir dir;
  const std::string wav = dir.file("in.wav");
  write_file(wav, make_wav(music_like(44100 * 3, 2, 44100, 9), 2, 44100));
  const std::string first = dir.file("first.mp3");
  const program_result made = run_program({program_path("velk"), "-S", "-V", "4", wav, first});
  ASSERT_EQ(made.status, 0) << made.err;
  const mad_result original = mad_decode(read_file(first));
  ASSERT_TRUE(original.errors.empty());

  for (const char* program : kPrograms) {
    const std::string out = dir.file(std::string("re_") + program + ".mp3");
    const program_result r = run_program({program_path(program), "-b", "128", first, out});
    ASSERT_EQ(r.status, 0) << program << ": " << r.err;
    EXPECT_EQ(r.err.find("Opps"), std::string::npos) << "the Xing frame keeps the first frame";
    const std::string mp3 = read_file(out);
    const mad_result again = mad_decode(mp3);
    EXPECT_TRUE(again.errors.empty()) << program;
    // The Xing frame is not audio: the re-encode holds the frames behind it.
    const size_t in_samples = original.pcm[0].size() - 1152;
    EXPECT_EQ(again.pcm[0].size(), (in_samples + 1329 + 1151) / 1152 * 1152) << program;
    // Known from the frame count, the length the run expects is its real length; from
    // the file size and the Xing frame's own 64 kbit/s it would be about twice as long.
    const int frames = static_cast<int>(again.pcm[0].size() / 1152);
    EXPECT_NEAR(first_estimated_total(r.err), frames, 3) << program << r.err;
    EXPECT_NEAR(rms_db(part(again, 1329, in_samples)), rms_db(part(original, 1152, in_samples)), 0.3) << program;
  }
}

}  // namespace
}  // namespace velk_test
