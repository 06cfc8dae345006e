// velk on sound files only libsndfile reads, or reads its own way: float and 24-bit WAVs
// encode at their level, and rates the library can only stand in for are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/mad_decode.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;
using velk_test::scratch_dir;

struct level_case {
  const char* what;
  std::string bytes;
};

// A 1 kHz tone at -12 dBFS (amplitude 0.25) in 16-bit, 24-bit, 32-bit float and 64-bit
// float samples: every file decodes at the level of the 16-bit one.
TEST(SndfileProgram, FloatAndWideWavsEncodeAtTheirLevel) {
  constexpr int kRate = 44100;
  constexpr int kSamples = kRate;
  std::vector<double> tone;
  for (int i = 0; i < kSamples; ++i) {
    const double v = 0.25 * std::sin(2 * M_PI * 1000.0 * i / kRate);
    tone.push_back(v);
    tone.push_back(-v);
  }
  velk_test::pcm16 tone16;
  std::vector<int32_t> tone24;
  for (double v : tone) {
    tone16.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    tone24.push_back(static_cast<int32_t>(std::lround(v * 8388607)));
  }
  const level_case cases[] = {
      {"16-bit", velk_test::make_wav(tone16, 2, kRate)},
      {"24-bit", velk_test::make_wav24(tone24, 2, kRate)},
      {"32-bit float", velk_test::make_float_wav(tone, 2, kRate, 32)},
      {"64-bit float", velk_test::make_float_wav(tone, 2, kRate, 64)},
  };
  scratch_dir dir;
  double reference_db = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velk_test::write_file(dir.file("in.wav"), c.bytes);
    const auto r = run_program({program_path("velk"), "-S", dir.file("in.wav"), dir.file("out.mp3")});
    ASSERT_EQ(r.status, 0) << r.err;
    const velk_test::mad_result decoded = velk_test::mad_decode(velk_test::read_file(dir.file("out.mp3")));
    ASSERT_TRUE(decoded.errors.empty());
    ASSERT_EQ(decoded.pcm.size(), 2u);
    for (const auto& channel : decoded.pcm) {
      const std::vector<double> middle(channel.begin() + 4000, channel.begin() + 40000);
      const double level_db = velk_test::rms_dbfs(middle);
      EXPECT_NEAR(level_db, 20 * std::log10(0.25 / std::sqrt(2.0)), 0.3);
      if (reference_db == 0) reference_db = level_db;
      EXPECT_NEAR(level_db, reference_db, 0.05);
    }
  }
}

// An 80-bit AIFF rate reaches velk only as libsndfile's int: 1 for any rate below 2 Hz,
// 67108864 or 800000000 for rates too large for it, infinities and NaN among them.
TEST(SndfileProgram, RatesTheLibraryStandsInForAreRefusedBeforeTheOutputIsCreated) {
  struct rate_case {
    const char* what;
    uint16_t sign_exponent;
    uint64_t mantissa;
    const char* shown;
  };
  const rate_case cases[] = {
      {"0 Hz", 0, 0, "1"},
      {"0.5 Hz", 16382, 0x8000000000000000ull, "1"},
      {"infinite", 0x7FFF, 0x8000000000000000ull, "67108864"},
      {"NaN", 0x7FFF, 0xC000000000000000ull, "67108864"},
      {"2^332 Hz", 16383 + 332, 0x8000000000000000ull, "67108864"},
      {"2^40 Hz", 16383 + 40, 0x8000000000000000ull, "800000000"},
  };
  scratch_dir dir;
  const std::string in = dir.file("in.aiff");
  const std::string out = dir.file("out.mp3");
  const std::string good = velk_test::make_aiff(velk_test::sine(2000, 2, 44100, 440, 0.5), 2, 44100);
  // The rate's ten bytes follow "COMM", its length, channels, frames and sample size.
  const size_t rate_at = good.find("COMM") + 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    for (int i = 0; i < 2; ++i) bytes[rate_at + i] = static_cast<char>(c.sign_exponent >> (8 - 8 * i));
    for (int i = 0; i < 8; ++i) bytes[rate_at + 2 + i] = static_cast<char>(c.mantissa >> (56 - 8 * i));
    velk_test::write_file(in, bytes);
    const auto r = run_program({program_path("velk"), in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Sample rate of ") + c.shown + " Hz in \"" + in + "\" is not supported.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  velk_test::write_file(in, good);
  const auto r = run_program({program_path("velk"), "-S", in, out});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
