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

// An 80-bit AIFF rate reaches velk only as libsndfile's int: 1 for any rate below 2 Hz, 67108864 or 800000000 for rates too large for it, infinities and NaN
// among them. None is the file's rate: the refusal says what is wrong instead.
TEST(SndfileProgram, RatesTheLibraryStandsInForAreRefusedBeforeTheOutputIsCreated) {
  struct rate_case {
    const char* what;
    uint16_t sign_exponent;
    uint64_t mantissa;
    const char* fault;
  };
  const rate_case cases[] = {
      {"0 Hz", 0, 0, "its sample rate is below 2 Hz"},
      {"0.5 Hz", 16382, 0x8000000000000000ull, "its sample rate is below 2 Hz"},
      {"infinite", 0x7FFF, 0x8000000000000000ull, "its sample rate is far too large or not a number"},
      {"NaN", 0x7FFF, 0xC000000000000000ull, "its sample rate is far too large or not a number"},
      {"2^332 Hz", 16383 + 332, 0x8000000000000000ull, "its sample rate is far too large or not a number"},
      {"2^40 Hz", 16383 + 40, 0x8000000000000000ull, "its sample rate is 2^30 Hz or more"},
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
    EXPECT_EQ(r.err, "Cannot read the AIFF header of \"" + in + "\": " + c.fault + ".\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  velk_test::write_file(in, good);
  const auto r = run_program({program_path("velk"), "-S", in, out});
  EXPECT_EQ(r.status, 0) << r.err;
}

// An AIFF whose "SSND" offset points past the end of the file has no samples to give:
// libsndfile takes it for an empty sound, velk refuses it, whether the chunk's length
// claims the bytes or not.
TEST(SndfileProgram, AiffWhoseSamplesStartPastTheFileIsRefused) {
  const velk_test::pcm16 x = velk_test::sine(2000, 2, 44100, 440, 0.5);
  const std::string good = velk_test::make_aiff(x, 2, 44100);
  const size_t ssnd = good.find("SSND");
  auto with_ssnd = [&](uint32_t length, uint32_t offset) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) {
      bytes[ssnd + 4 + i] = static_cast<char>(length >> (24 - 8 * i));
      bytes[ssnd + 8 + i] = static_cast<char>(offset >> (24 - 8 * i));
    }
    return bytes;
  };
  const uint32_t data_bytes = static_cast<uint32_t>(x.size() * 2);
  struct offset_case {
    const char* what;
    std::string bytes;
  };
  const offset_case cases[] = {
      {"length counting the offset", with_ssnd(8 + data_bytes + 1000000, 1000000)},
      {"length of the samples only", with_ssnd(8 + data_bytes, 1000000)},
  };
  scratch_dir dir;
  const std::string in = dir.file("in.aiff");
  const std::string out = dir.file("out.mp3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velk_test::write_file(in, c.bytes);
    const auto r = run_program({program_path("velk"), in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot read the AIFF header of \"" + in + "\": its \"SSND\" offset points past the end of the file.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Float samples beyond full scale are clipped to it, and the run says so once at its end,
// with their peak; samples that are not numbers become silence, and the run counts them;
// samples within full scale pass without a word.
TEST(SndfileProgram, ClippedFloatInputIsWarnedOfWithItsPeak) {
  struct clip_case {
    const char* what;
    double amplitude;
    int bits;
    int nan_samples;      // in the left channel, away from the peak
    const char* warning;  // null: none
  };
  const clip_case cases[] = {
      {"32-bit float at 1.7", 1.7, 32, 0, "Warning: float samples beyond full scale were clipped; their peak is 1.7 (4.6 dB above full scale).\n"},
      {"64-bit float at 4", 4.0, 64, 0, "Warning: float samples beyond full scale were clipped; their peak is 4 (12.0 dB above full scale).\n"},
      {"32-bit float at 1.0", 1.0, 32, 0, nullptr},
      {"32-bit float at 0.5", 0.5, 32, 0, nullptr},
      {"32-bit float with three NaN", 0.5, 32, 3, "Warning: 3 float samples were not numbers (NaN) and became silence.\n"},
      {"64-bit float at 1.7 with one NaN", 1.7, 64, 1,
       "Warning: float samples beyond full scale were clipped; their peak is 1.7 (4.6 dB above full scale).\n"
       "Warning: 1 float sample was not a number (NaN) and became silence.\n"},
  };
  scratch_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> x;
    for (int i = 0; i < 8000; ++i) {
      // The peak sits on one sample exactly; the rest of the tone stays below it.
      const double v = i == 4000 ? c.amplitude : 0.9 * c.amplitude * std::sin(2 * M_PI * 440.0 * i / 44100);
      x.push_back(i > 0 && i % 1000 == 0 && i / 1000 <= c.nan_samples ? std::nan("") : v);
      x.push_back(-v);
    }
    velk_test::write_file(dir.file("in.wav"), velk_test::make_float_wav(x, 2, 44100, c.bits));
    const auto r = run_program({program_path("velk"), "-S", dir.file("in.wav"), dir.file("out.mp3")});
    EXPECT_EQ(r.status, 0);
    const std::string warning = "Warning: float";
    if (c.warning == nullptr) {
      EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    } else {
      ASSERT_GE(r.err.size(), std::string(c.warning).size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.warning).size()), c.warning) << r.err;
      EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << "warned once: " << r.err;
    }
  }
}

}  // namespace
