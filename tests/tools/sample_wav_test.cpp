// The sample the README's first command encodes: a stereo WAV that velk reads and that
// decodes back as a struck chord, loud right after each strike and quieter before the next.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/mad_decode.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

double window_dbfs(const std::vector<double>& x, size_t from, size_t count) {
  return velk_test::rms_dbfs(std::vector<double>(x.begin() + from, x.begin() + from + count));
}

TEST(SampleWav, EncodesAsAStruckChord) {
  velk_test::scratch_dir dir;
  const std::string wav = dir.file("sample.wav");
  ASSERT_EQ(run_program({program_path("sample_wav"), "2", wav}).status, 0);
  EXPECT_EQ(velk_test::read_file(wav).size(), 44u + 2 * 44100 * 2 * 2);

  const auto r = run_program({program_path("velk"), wav});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto decoded = velk_test::mad_decode(velk_test::read_file(wav + ".mp3"));
  EXPECT_TRUE(decoded.errors.empty());
  ASSERT_EQ(decoded.channels, 2);
  ASSERT_GE(decoded.pcm[0].size(), 2u * 44100);
  // The decoder's output runs about 1100 samples behind; the windows leave room for that.
  const size_t delay = 1105;
  for (size_t strike : {0u, 44100u}) {
    const double attack = window_dbfs(decoded.pcm[0], strike + delay + 441, 4410);
    const double tail = window_dbfs(decoded.pcm[0], strike + delay + 39690, 2205);
    EXPECT_GT(attack, -25.0) << strike;
    EXPECT_GT(attack - tail, 15.0) << strike;
  }
}

TEST(SampleWav, RefusesAnUnusableLength) {
  velk_test::scratch_dir dir;
  for (const char* seconds : {"0", "-1", "abc", "1e9"}) {
    const auto r = run_program({program_path("sample_wav"), seconds, dir.file("x.wav")});
    EXPECT_EQ(r.status, 1) << seconds;
  }
}

}  // namespace
