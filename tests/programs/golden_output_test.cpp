// The encoder's output bytes are part of its contract: the SHA-256 of what velk writes for a
// matrix of generated signals and options is pinned in golden_digests.txt, and velk-console
// must write the same bytes. Work that is not meant to change output leaves every digest
// alone; work that is rewrites the list on purpose:
//   VELK_UPDATE_GOLDEN=1 build/tests/programs/golden_output_test
// (run directly, not through ctest, so that one process writes the whole list).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sha256.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::pcm16;
using velk_test::program_path;
using velk_test::run_program;

// The path points into the source tree, so an update rewrites the checked-in list itself.
const char* const kDigestFile = VELK_SOURCE_DIR "/tests/programs/golden_digests.txt";

enum class signal_kind { music, castanets, sine, noise, silence };
enum class input_format { wav, aiff, raw, mp3 };

// name is both the test's name suffix and its key in the digest file. to_stdout makes the program
// write to "-", and the bytes are taken from captured standard output.
struct golden_case {
  const char* name;
  signal_kind signal;
  int channels;
  int rate_hz;
  std::vector<std::string> options;
  input_format format = input_format::wav;
  bool to_stdout = false;
};

// Every signal is two seconds long, for example 88200 samples per channel at 44100 Hz.
constexpr int kSeconds = 2;

// Seeds are fixed constants, so each case starts from the same input on every run, which the
// pinned digests depend on.
pcm16 make_signal(const golden_case& c) {
  const int n = kSeconds * c.rate_hz;
  switch (c.signal) {
    case signal_kind::music: return velk_test::music_like(n, c.channels, c.rate_hz, 7);
    case signal_kind::castanets: return velk_test::castanets(n, c.channels, c.rate_hz, 11, nullptr);
    case signal_kind::sine: return velk_test::sine(n, c.channels, c.rate_hz, 997.0, 0.5);
    case signal_kind::noise: return velk_test::white_noise(n, c.channels, 1.0, 13);
    case signal_kind::silence: return velk_test::silence(n, c.channels);
  }
  // Reached only for a signal_kind value outside the listed ones.
  return {};
}

// Built once and shared. Its order is the order of the test instances and of the lines written
// when updating.
const std::vector<golden_case>& golden_cases() {
  using S = signal_kind;
  static const std::vector<golden_case> cases = {
      {"default_joint_stereo", S::music, 2, 44100, {}},
      {"mode_stereo", S::music, 2, 44100, {"-m", "s"}},
      {"mode_forced_mid_side", S::noise, 2, 44100, {"-m", "f", "-b", "64"}},
      {"mode_dual_channel", S::music, 2, 44100, {"-m", "d"}},
      {"mode_mono", S::music, 2, 44100, {"-m", "m"}},
      {"downmix", S::music, 2, 44100, {"-a"}},
      {"mono_input", S::music, 1, 44100, {}},
      {"mpeg1_48k_highest_bitrate", S::music, 2, 48000, {"-b", "320"}},
      {"mpeg1_32k_lowest_bitrate", S::music, 2, 32000, {"-b", "32"}},
      {"mpeg2_22k_default", S::music, 2, 22050, {}},
      {"mpeg2_24k_highest_bitrate", S::music, 2, 24000, {"-b", "160"}},
      {"mpeg2_16k_8kbps", S::music, 1, 16000, {"-b", "8"}},
      {"higher_quality", S::music, 2, 44100, {"-h"}},
      {"fast", S::music, 2, 44100, {"-f"}},
      {"crc", S::music, 2, 44100, {"-p"}},
      {"no_reservoir", S::music, 2, 44100, {"--nores"}},
      {"compare_mode_3", S::music, 2, 44100, {"-X", "3"}},
      {"scalefac_scale", S::music, 2, 44100, {"-Y"}},
      {"vbr_quality_0", S::music, 2, 44100, {"-V", "0"}},
      {"vbr_default", S::music, 2, 44100, {"-v"}},
      {"vbr_quality_9", S::music, 2, 44100, {"-V", "9"}},
      {"vbr_limits", S::music, 2, 44100, {"-V", "2", "-b", "96", "-B", "192"}},
      {"vbr_minimum_is_maximum", S::music, 2, 44100, {"-v", "-b", "128", "-B", "128"}},
      {"vbr_higher_quality_crc", S::music, 2, 44100, {"-V", "3", "-h", "-p"}},
      {"vbr_no_xing_frame", S::music, 2, 44100, {"-V", "4", "-t"}},
      {"vbr_mpeg2_22k", S::music, 2, 22050, {"-V", "5"}},
      {"vbr_mpeg2_16k_mono", S::music, 1, 16000, {"-V", "3"}},
      {"vbr_sine_mono", S::sine, 1, 44100, {"-V", "6"}},
      {"resample_44k_to_48k", S::music, 2, 44100, {"--resample", "48"}},
      {"resample_48k_to_44k", S::music, 2, 48000, {"--resample", "44.1"}},
      {"resample_44k_to_22k_mono", S::music, 1, 44100, {"--resample", "22.05"}},
      {"input_8k_upsampled", S::music, 1, 8000, {}},
      {"lowpass", S::music, 2, 44100, {"--lowpass", "8"}},
      {"highpass", S::music, 2, 44100, {"--highpass", "0.4"}},
      {"filter_widths", S::music, 2, 44100,
       {"--lowpass", "12", "--lowpass-width", "2", "--highpass", "0.2", "--highpass-width", "0.1"}},
      {"keep_all_frequencies", S::music, 2, 44100, {"-k"}},
      {"short_blocks", S::castanets, 2, 44100, {}},
      {"no_short_blocks", S::castanets, 2, 44100, {"--noshort"}},
      {"different_block_types", S::castanets, 2, 44100, {"-d"}},
      {"subblock_gain", S::castanets, 2, 44100, {"-Z"}},
      {"ath_only", S::music, 2, 44100, {"--athonly"}},
      {"no_ath", S::music, 2, 44100, {"--noath"}},
      {"tonality_limit", S::music, 2, 44100, {"--cwlimit", "8"}},
      {"voice", S::music, 1, 44100, {"--voice"}},
      {"preset_fm", S::music, 2, 44100, {"--preset", "fm"}},
      {"preset_phone", S::music, 2, 44100, {"--preset", "phone"}},
      {"header_flags_and_tag", S::music, 2, 44100,
       {"-c", "-o", "-e", "5", "--tt", "Title", "--ta", "Artist", "--tl", "Album", "--ty", "1999", "--tc", "comment",
        "--tn", "7", "--tg", "Rock"}},
      {"noise_full_scale_64k", S::noise, 2, 44100, {"-b", "64"}},
      {"silence", S::silence, 2, 44100, {}},
      {"aiff_input", S::music, 2, 44100, {}, input_format::aiff},
      {"raw_input", S::music, 2, 44100, {"-r", "-s", "44.1"}, input_format::raw},
      {"mp3_input", S::music, 2, 44100, {"-b", "96"}, input_format::mp3},
      {"standard_output", S::music, 2, 44100, {}, input_format::wav, true},
  };
  return cases;
}

// Reads whitespace-separated name and hex pairs. A missing file gives an empty map, and a name
// listed twice keeps its last digest.
std::map<std::string, std::string> read_digests() {
  std::map<std::string, std::string> digests;
  std::ifstream in(kDigestFile);
  std::string name, hex;
  while (in >> name >> hex) digests[name] = hex;
  return digests;
}

// Digests computed in this process, written out at the end when updating.
std::map<std::string, std::string>& computed_digests() {
  // Lives for the whole process, so each parameterised test adds to it and the environment's
  // TearDown reads it at the end.
  static std::map<std::string, std::string> digests;
  return digests;
}

// Any value, even an empty one, turns updating on.
bool updating() { return std::getenv("VELK_UPDATE_GOLDEN") != nullptr; }

// The input file for `program`: headerless input in the byte order that program reads
// (big-endian in the built-in reader, the machine's order through libsndfile); MP3 input is
// velk-console's default encoding of the signal.
std::string write_input(const golden_case& c, const std::string& program, const velk_test::scratch_dir& dir) {
  // The signal is generated again for each program, so both programs encode the same input.
  const pcm16 pcm = make_signal(c);
  switch (c.format) {
    case input_format::wav: {
      velk_test::write_file(dir.file("in.wav"), velk_test::make_wav(pcm, c.channels, c.rate_hz));
      return dir.file("in.wav");
    }
    case input_format::aiff: {
      velk_test::write_file(dir.file("in.aiff"), velk_test::make_aiff(pcm, c.channels, c.rate_hz));
      return dir.file("in.aiff");
    }
    case input_format::raw: {
      // The flag is set for every program except velk.
      velk_test::write_file(dir.file("in.pcm"), velk_test::make_raw(pcm, program != "velk"));
      return dir.file("in.pcm");
    }
    case input_format::mp3: {
      velk_test::write_file(dir.file("source.wav"), velk_test::make_wav(pcm, c.channels, c.rate_hz));
      // The MP3 input is made fresh inside each scratch directory by velk-console, so both
      // programs decode the same MP3 bytes.
      const auto r = run_program({program_path("velk-console"), "-S", dir.file("source.wav"), dir.file("in.mp3")});
      EXPECT_EQ(r.status, 0) << r.err;
      return dir.file("in.mp3");
    }
  }
  return {};
}

// Each call gets its own scratch directory. The arguments are -S, then --mp3input for MP3 input,
// the case's options, the input, and then "-" or an output file.
std::string encode(const golden_case& c, const std::string& program) {
  velk_test::scratch_dir dir;
  const std::string in = write_input(c, program, dir);
  std::vector<std::string> argv = {program_path(program), "-S"};
  if (c.format == input_format::mp3) argv.push_back("--mp3input");
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(in);
  argv.push_back(c.to_stdout ? "-" : dir.file("out.mp3"));
  const auto r = run_program(argv);
  EXPECT_EQ(r.status, 0) << program << " " << c.name << ": " << r.err;
  return c.to_stdout ? r.out : velk_test::read_file(dir.file("out.mp3"));
}

class GoldenOutput : public testing::TestWithParam<golden_case> {};

// velk's digest is compared with velk-console's even while updating, so a list is never rewritten
// from output the two programs disagree on.
TEST_P(GoldenOutput, DigestIsPinnedAndTheConsoleProgramAgrees) {
  const golden_case& c = GetParam();
  const std::string mp3 = encode(c, "velk");
  ASSERT_FALSE(mp3.empty());
  const std::string digest = velk_test::sha256_hex(mp3);
  EXPECT_EQ(velk_test::sha256_hex(encode(c, "velk-console")), digest) << "velk-console differs from velk";
  if (updating()) {
    computed_digests()[c.name] = digest;
    return;
  }
  const auto expected = read_digests();
  const auto it = expected.find(c.name);
  // A new case with no pinned digest fails here and prints the digest it produced.
  ASSERT_NE(it, expected.end()) << c.name << " has no pinned digest; its digest is " << digest;
  EXPECT_EQ(digest, it->second) << c.name << ": the output bytes changed";
}

// gtest requires each case name to be unique and made only of letters, digits and underscores,
// because it becomes part of the test name.
INSTANTIATE_TEST_SUITE_P(Matrix, GoldenOutput, testing::ValuesIn(golden_cases()),
                         [](const testing::TestParamInfo<golden_case>& info) { return std::string(info.param.name); });

// Every pinned name must be a case, and the counts must be equal. With the lookup in the
// parameterised test, this keeps the list and the cases one to one.
TEST(GoldenDigests, EveryPinnedCaseStillExists) {
  if (updating()) GTEST_SKIP() << "the list is being rewritten";
  for (const auto& [name, hex] : read_digests()) {
    bool found = false;
    for (const golden_case& c : golden_cases()) found = found || name == c.name;
    EXPECT_TRUE(found) << name << " is pinned but no longer encoded";
  }
  EXPECT_EQ(read_digests().size(), golden_cases().size());
}

// Writes the list in case order when updating, after every case has run.
class golden_update_writer : public testing::Environment {
 public:
  // Runs after all tests. Only cases that actually ran are written, in case order, so under a test
  // filter the other lines drop out of the list. With nothing computed, the file is left
  // untouched.
  void TearDown() override {
    if (!updating() || computed_digests().empty()) return;
    std::ostringstream text;
    for (const golden_case& c : golden_cases()) {
      const auto it = computed_digests().find(c.name);
      if (it != computed_digests().end()) text << c.name << ' ' << it->second << '\n';
    }
    velk_test::write_file(kDigestFile, text.str());
  }
};

// Registering while static objects are initialised places the writer before any test runs. gtest
// owns the environment and deletes it itself.
const testing::Environment* const kWriter = testing::AddGlobalTestEnvironment(new golden_update_writer);

}  // namespace
