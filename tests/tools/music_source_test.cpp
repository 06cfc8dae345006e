// The benchmarks' program material: one seed gives one song, byte for byte, and the song has
// what loads an encoder as a record does: a steady level held below full scale, sharp
// attacks several times a second, and two channels that move together without being equal.
#include "tools/music_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

TEST(MusicSource, OneSeedGivesOneSong) {
  const std::vector<int16_t> first = music_render(7, 3.0);
  EXPECT_EQ(first.size(), 2u * 3 * kMusicRateHz);
  EXPECT_EQ(music_render(7, 3.0), first);
  EXPECT_NE(music_render(8, 3.0), first);
  EXPECT_TRUE(music_render(7, 0.0).empty());
}

TEST(MusicSource, SoundsLikeAMixedRecord) {
  constexpr double kSeconds = 8.0;
  const std::vector<int16_t> pcm = music_render(1, kSeconds);
  const size_t frames = pcm.size() / 2;
  double left_energy = 0, right_energy = 0, cross = 0, difference = 0;
  int peak = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double l = pcm[2 * i], r = pcm[2 * i + 1];
    left_energy += l * l;
    right_energy += r * r;
    cross += l * r;
    difference += (l - r) * (l - r);
    peak = std::max({peak, std::abs(static_cast<int>(pcm[2 * i])), std::abs(static_cast<int>(pcm[2 * i + 1]))});
  }
  // Mastered level: about -16 dBFS RMS, peaks held under full scale.
  const double rms_dbfs = 10 * std::log10((left_energy + right_energy) / (2.0 * frames) / (32768.0 * 32768.0));
  EXPECT_NEAR(rms_dbfs, -16.0, 1.0);
  EXPECT_LT(peak, 32767);
  // The channels: strongly correlated, yet their difference is far from silent.
  const double correlation = cross / std::sqrt(left_energy * right_energy);
  EXPECT_GT(correlation, 0.6);
  EXPECT_LT(correlation, 0.99);
  EXPECT_GT(difference / (left_energy + right_energy), 0.005);

  // In 5 ms blocks of the left channel: no gaps, and attacks in the treble (a block whose
  // sample-to-sample differences hold 9 dB more energy than the block before) at least
  // one and a half times a second but not everywhere.
  const size_t block = kMusicRateHz / 200;
  int attacks = 0;
  double treble_before = 0;
  for (size_t start = block; start + block <= frames; start += block) {
    double energy = 0, treble = 0;
    for (size_t i = start; i < start + block; ++i) {
      const double step = static_cast<double>(pcm[2 * i]) - pcm[2 * i - 2];
      energy += static_cast<double>(pcm[2 * i]) * pcm[2 * i];
      treble += step * step;
    }
    EXPECT_GT(energy / block, 32768.0 * 32768.0 * 1e-6) << "silent block at sample " << start;
    if (start > block && treble > 8 * treble_before) ++attacks;
    treble_before = treble;
  }
  EXPECT_GE(attacks, 1.5 * kSeconds) << attacks;
  EXPECT_LE(attacks, 20 * kSeconds) << attacks;
}

TEST(MusicWav, WritesTheSameFileForTheSameSeed) {
  velk_test::scratch_dir dir;
  const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
  ASSERT_EQ(run_program({program_path("music_wav"), "2", "11", a}).status, 0);
  ASSERT_EQ(run_program({program_path("music_wav"), "2", "11", b}).status, 0);
  const std::string bytes = velk_test::read_file(a);
  EXPECT_EQ(velk_test::read_file(b), bytes);
  ASSERT_EQ(bytes.size(), 44u + 2 * kMusicRateHz * 2 * 2);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  EXPECT_EQ(byte(22), 2u);  // channels
  EXPECT_EQ(byte(24) | byte(25) << 8 | byte(26) << 16, static_cast<uint32_t>(kMusicRateHz));
  EXPECT_EQ(byte(34), 16u);  // bits per sample
  // The samples are the unit's own.
  const std::vector<int16_t> pcm = music_render(11, 2.0);
  for (size_t i : {0u, 1u, 12345u, 191999u}) {
    EXPECT_EQ(static_cast<int16_t>(byte(44 + 2 * i) | byte(45 + 2 * i) << 8), pcm[i]) << i;
  }
}

TEST(MusicWav, RefusesUnusableArguments) {
  velk_test::scratch_dir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"0", "1"}, {"-1", "1"}, {"abc", "1"}, {"601", "1"}, {"1e9", "1"}, {"1", "-3"}, {"1", "x"}, {"1", ""}, {"1"}};
  for (const auto& args : cases) {
    std::vector<std::string> argv = {program_path("music_wav")};
    argv.insert(argv.end(), args.begin(), args.end());
    if (args.size() == 2) argv.push_back(dir.file("x.wav"));
    EXPECT_EQ(run_program(argv).status, 1) << args[0] << " " << (args.size() > 1 ? args[1] : "");
  }
}

}  // namespace
