// From the command line to the settings: every option, preset, tag option and the rules
// applied after the scan, parsed in-process; the exits through death tests.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/id3_tag.h"
#include "frame_analyzer/analyzer.h"
#include "front_end/options.h"
#include "layer3/encoder_settings.h"
#include "tests/support/capture_stream.h"
#include "tests/support/settings_builder.h"

namespace {

using args = std::vector<std::string>;

// Joins the arguments with single spaces so that failure messages show the command line as typed;
// an empty list gives an empty string.
std::string joined(const args& a) {
  std::string s;
  for (const std::string& x : a) s += (s.empty() ? "" : " ") + x;
  return s;
}

// What the parser fills: the records the program's entry owns.
struct parsed {
  // Value-initialized here, then overwritten with the shared defaults before each parse.
  encoder_settings settings{};
  id3_record id3{};
  // The parsed names are copied into these buffers, and the settings' in_path and out_path point
  // into them, so this record has to outlive any use of those paths.
  path_buffers paths;
  // Starts true, as the program's entry has it; among the options tested, only --nohist clears it.
  bool histogram_enabled = true;
};

// Defaults, then the parser on "velk" followed by `a`, as the entry runs them.
std::unique_ptr<parsed> parse(const args& a) {
  // Kept on the heap so that the settings' pointers into paths stay valid when the result is
  // handed back.
  auto p = std::make_unique<parsed>();
  p->settings = velk_test::default_settings();
  // The program name comes first, as in a real argv; storage holds the strings for the whole parse
  // because argv points into them.
  std::vector<std::string> storage{"velk"};
  storage.insert(storage.end(), a.begin(), a.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  // argv ends with a null pointer that argc does not count: for {"in.wav"}, argc is 2.
  argv.push_back(nullptr);
  parse_command_line(static_cast<int>(storage.size()), argv.data(), &p->settings, &p->id3, &p->paths,
                     &p->histogram_enabled);
  return p;
}

// Parses and returns what the parser wrote on standard error.
std::unique_ptr<parsed> parse_capturing_stderr(const args& a, std::string* err_text) {
  // The capture covers only the parse; finish() hands back everything the parser wrote on standard
  // error.
  velk_test::capture_stream err(stderr);
  auto p = parse(a);
  *err_text = err.finish();
  return p;
}

// For tests that need only the messages; the parsed records are dropped.
std::string stderr_of_parse(const args& a) {
  std::string err;
  parse_capturing_stderr(a, &err);
  return err;
}

using int_field = int encoder_settings::*;

struct field_case {
  // The expected fields are pointers to members, so one table can check any int field of the
  // settings.
  args command_line;  // an input name follows unless the case names its own
  std::vector<std::pair<int_field, int>> expected;
};

TEST(Options, SetTheirSettingsFields) {
  // The cases show how values are read. A letter that takes a value uses the rest of its cluster
  // or else the next argument, so "-hb 128" sets both fields, while "-bh" reads "h" as bitrate 0.
  // Numbers past the int range saturate, -V reads a single digit ("10" gives 1), kilohertz options
  // are scaled to Hz (15.5 gives 15500), and a preset given after -b overrides it.
  const field_case cases[] = {
      {{"-b128"}, {{&encoder_settings::bitrate_kbps, 128}, {&encoder_settings::vbr_min_kbps, 128}}},
      {{"-b", "128"}, {{&encoder_settings::bitrate_kbps, 128}}},
      {{"-hb", "128"}, {{&encoder_settings::bitrate_kbps, 128}, {&encoder_settings::quality, 2}}},
      {{"-bh"}, {{&encoder_settings::bitrate_kbps, 0}, {&encoder_settings::quality, 5}}},
      {{"-b", "99999999999"}, {{&encoder_settings::bitrate_kbps, INT_MAX}, {&encoder_settings::vbr_min_kbps, INT_MAX}}},
      {{"-b", "-99999999999"}, {{&encoder_settings::bitrate_kbps, INT_MIN}}},
      {{"-B", "256"}, {{&encoder_settings::vbr_max_kbps, 256}, {&encoder_settings::bitrate_kbps, 0}}},
      {{"-B", "99999999999999999999999"}, {{&encoder_settings::vbr_max_kbps, INT_MAX}}},
      {{"-V", "10"}, {{&encoder_settings::vbr, 1}, {&encoder_settings::vbr_quality, 1}}},
      {{"-V0"}, {{&encoder_settings::vbr, 1}, {&encoder_settings::vbr_quality, 0}}},
      {{"-v"}, {{&encoder_settings::vbr, 1}, {&encoder_settings::vbr_quality, 4}}},
      {{"-m", "s"}, {{&encoder_settings::mode, MODE_STEREO}, {&encoder_settings::mode_by_user, 1}}},
      {{"-mj"}, {{&encoder_settings::mode, MODE_JOINT_STEREO}, {&encoder_settings::ms_forced, 0}}},
      {{"-mf"}, {{&encoder_settings::mode, MODE_JOINT_STEREO}, {&encoder_settings::ms_forced, 1}}},
      {{"-md"}, {{&encoder_settings::mode, MODE_DUAL_CHANNEL}, {&encoder_settings::in_channels, 2}}},
      {{"-mmono"}, {{&encoder_settings::mode, MODE_MONO}, {&encoder_settings::in_channels, 1}}},
      {{"-a"}, {{&encoder_settings::mode, MODE_MONO}, {&encoder_settings::mode_by_user, 1}, {&encoder_settings::in_channels, 2}}},
      {{"-a", "-m", "m"}, {{&encoder_settings::in_channels, 2}}},
      // Forced mid/side ends with any later choice of mode but a joint-stereo preset.
      {{"-mf", "-mj"}, {{&encoder_settings::ms_forced, 0}}},
      {{"-mf", "-ms"}, {{&encoder_settings::ms_forced, 0}, {&encoder_settings::mode, MODE_STEREO}}},
      {{"-mf", "-a"}, {{&encoder_settings::ms_forced, 0}}},
      {{"-mf", "--preset", "cd"}, {{&encoder_settings::ms_forced, 0}, {&encoder_settings::mode, MODE_STEREO}}},
      {{"-mf", "--preset", "fm"}, {{&encoder_settings::ms_forced, 1}, {&encoder_settings::mode, MODE_JOINT_STEREO}}},
      {{"-s", "22.05"}, {{&encoder_settings::input_rate_hz, 22050}}},
      {{"-s44.1"}, {{&encoder_settings::input_rate_hz, 44100}}},
      {{"-s", "1e300"}, {{&encoder_settings::input_rate_hz, INT_MAX}}},
      {{"--resample", "22.05"}, {{&encoder_settings::output_rate_hz, 22050}}},
      {{"--resample", "1e300"}, {{&encoder_settings::output_rate_hz, INT_MAX}}},
      {{"-t"}, {{&encoder_settings::write_vbr_tag, 0}}},
      {{"-r"}, {{&encoder_settings::input_kind, INPUT_RAW_PCM}}},
      {{"-x"}, {{&encoder_settings::swap_bytes, 1}}},
      {{"-p"}, {{&encoder_settings::error_protection, 1}}},
      {{"-f"}, {{&encoder_settings::quality, 9}}},
      {{"-k"}, {{&encoder_settings::lowpass_hz, -1}, {&encoder_settings::highpass_hz, -1}}},
      {{"-d"}, {{&encoder_settings::allow_diff_blocks, 1}}},
      {{"-S"}, {{&encoder_settings::silent, 1}}},
      {{"-X", "3"}, {{&encoder_settings::compare_mode, 3}}},
      {{"-X6"}, {{&encoder_settings::compare_mode, 6}}},
      {{"-Y"}, {{&encoder_settings::try_scalefac_scale, 1}}},
      {{"-Z"}, {{&encoder_settings::use_subblock_gain, 1}}},
      {{"-e", "5"}, {{&encoder_settings::emphasis, 1}}},
      {{"-ec"}, {{&encoder_settings::emphasis, 3}}},
      {{"-ec", "-en"}, {{&encoder_settings::emphasis, 0}}},
      {{"-c"}, {{&encoder_settings::copyright, 1}}},
      {{"-o"}, {{&encoder_settings::original, 0}}},
      {{"-tpcoS"}, {{&encoder_settings::write_vbr_tag, 0}, {&encoder_settings::error_protection, 1},
                    {&encoder_settings::copyright, 1}, {&encoder_settings::original, 0}, {&encoder_settings::silent, 1}}},
      {{"--mp3input"}, {{&encoder_settings::input_kind, INPUT_MP3}}},
      {{"--voice"}, {{&encoder_settings::lowpass_hz, 12000}, {&encoder_settings::vbr_max_kbps, 160},
                     {&encoder_settings::long_blocks_only, 1}}},
      {{"--noshort"}, {{&encoder_settings::long_blocks_only, 1}}},
      {{"--noath"}, {{&encoder_settings::no_ath, 1}}},
      {{"--nores"}, {{&encoder_settings::no_reservoir, 1}, {&encoder_settings::padding_mode, 0}}},
      {{"--athonly"}, {{&encoder_settings::ath_only, 1}}},
      {{"--lowpass", "15.5"}, {{&encoder_settings::lowpass_hz, 15500}}},
      {{"--lowpass", "0.001"}, {{&encoder_settings::lowpass_hz, 1}}},
      {{"--lowpass", "1e12"}, {{&encoder_settings::lowpass_hz, INT_MAX}}},
      {{"--lowpass-width", "0"}, {{&encoder_settings::lowpass_width_hz, 0}}},
      {{"--highpass", "0.1"}, {{&encoder_settings::highpass_hz, 100}}},
      {{"--highpass-width", "0.02"}, {{&encoder_settings::highpass_width_hz, 20}}},
      {{"--highpass-width", "-0.0004"}, {{&encoder_settings::highpass_width_hz, 0}}},
      // Later options override earlier ones, presets included.
      {{"--preset", "voice", "-b", "64"}, {{&encoder_settings::bitrate_kbps, 64}, {&encoder_settings::lowpass_hz, 11000}}},
      {{"-b", "64", "--preset", "voice"}, {{&encoder_settings::bitrate_kbps, 56}}},
      {{"--preset", "phone"}, {{&encoder_settings::in_channels, 1}}},
      {{"-a", "--preset", "phone"}, {{&encoder_settings::in_channels, 2}}},
      {{"-k", "--preset", "fm"}, {{&encoder_settings::lowpass_hz, 15000}, {&encoder_settings::highpass_hz, 30}}},
  };
  // in.wav is appended to every case so the parse reaches an input name instead of ending with the
  // usage; each field is read through its member pointer.
  for (const field_case& c : cases) {
    args a = c.command_line;
    a.push_back("in.wav");
    const auto p = parse(a);
    for (const auto& [field, value] : c.expected) {
      EXPECT_EQ(p->settings.*field, value) << joined(a);
    }
  }
}

// This is the baseline that the option cases differ from: the tag stays off until a tag option
// sets it, and a .wav name leaves input_kind unknown.
TEST(Options, DefaultsStayWithoutOptions) {
  const auto p = parse({"in.wav"});
  EXPECT_EQ(p->settings.mode, MODE_JOINT_STEREO);
  EXPECT_EQ(p->settings.mode_by_user, 0);
  EXPECT_EQ(p->settings.in_channels, 2);
  EXPECT_EQ(p->settings.bitrate_kbps, 0);
  EXPECT_EQ(p->settings.write_vbr_tag, 1);
  EXPECT_EQ(p->settings.silent, 0);
  EXPECT_EQ(p->settings.input_kind, INPUT_UNKNOWN);
  EXPECT_TRUE(p->histogram_enabled);
  EXPECT_EQ(p->id3.enabled, 0);
}

// The names, the settings and the tag of one command line stay in the records it was
// parsed into, whatever is parsed after it.
TEST(Options, EachParseFillsItsOwnRecords) {
  // b is parsed after a, and a's fields are checked afterwards, so any state carried over between
  // parses would show up here; a gets the input name plus ".mp3" as its output, while b names its
  // own.
  const auto a = parse({"-b", "96", "--tt", "Title", "a.wav"});
  const auto b = parse({"-V", "3", "b.wav", "b.mp3"});
  EXPECT_STREQ(a->settings.in_path, "a.wav");
  EXPECT_STREQ(a->settings.out_path, "a.wav.mp3");
  EXPECT_EQ(a->settings.bitrate_kbps, 96);
  EXPECT_EQ(a->settings.vbr, 0);
  EXPECT_STREQ(a->id3.title, "Title");
  EXPECT_STREQ(b->settings.in_path, "b.wav");
  EXPECT_STREQ(b->settings.out_path, "b.mp3");
  EXPECT_EQ(b->settings.vbr_quality, 3);
  EXPECT_EQ(b->id3.enabled, 0);
}

TEST(Options, CwlimitTakesWholeKilohertz) {
  // 15.5 becomes 15.0, so the fraction is dropped even though the field is a float.
  EXPECT_EQ(parse({"--cwlimit", "15.5", "in.wav"})->settings.cw_limit_khz, 15.0f);
}

TEST(Options, NohistSwitchesTheHistogramOff) {
  EXPECT_FALSE(parse({"--nohist", "in.wav"})->histogram_enabled);
}

TEST(Options, PresetsSetTheirColumnsAndLeaveTheRest) {
  // Marks a column that the preset leaves at its default; INT_MIN appears as no real value in the
  // preset table.
  constexpr int keep = INT_MIN;
  struct preset_case {
    const char* name;
    int values[12];
  };
  // Gives the order of every row's values: values[i] is compared with the field columns[i].
  const int_field columns[12] = {
      &encoder_settings::output_rate_hz, &encoder_settings::lowpass_hz,       &encoder_settings::lowpass_width_hz,
      &encoder_settings::highpass_hz,    &encoder_settings::highpass_width_hz, &encoder_settings::long_blocks_only,
      &encoder_settings::mode,           &encoder_settings::bitrate_kbps,      &encoder_settings::vbr_min_kbps,
      &encoder_settings::vbr_max_kbps,   &encoder_settings::vbr_quality,       &encoder_settings::quality,
  };
  // cd and studio set lowpass and highpass to -1, as -k does, and leave both widths alone.
  const preset_case presets[] = {
      {"phone", {16000, 3700, 300, 260, 40, 1, 3, 16, 8, 56, 5, 5}},
      {"voice", {24000, 11000, 2000, 100, 20, 1, 3, 56, 8, 96, 4, 5}},
      {"fm", {keep, 15000, 0, 30, 0, keep, 1, 96, 32, 192, 4, 5}},
      {"tape", {keep, 17000, 2000, 15, 15, keep, 1, 128, 32, 192, 4, 5}},
      {"hifi", {keep, 20000, 3000, 15, 15, keep, 1, 160, 32, 224, 3, 2}},
      {"cd", {keep, -1, keep, -1, keep, keep, 0, 192, 80, 256, 2, 2}},
      {"studio", {keep, -1, keep, -1, keep, keep, 0, 256, 112, 320, 0, 2}},
  };
  const encoder_settings defaults = velk_test::default_settings();
  for (const preset_case& p : presets) {
    const encoder_settings s = parse({"--preset", p.name, "in.wav"})->settings;
    for (int i = 0; i < 12; ++i) {
      // For example, fm keeps column 0, so its output_rate_hz must equal the default's.
      const int expected = p.values[i] == keep ? defaults.*columns[i] : p.values[i];
      EXPECT_EQ(s.*columns[i], expected) << p.name << " column " << i;
    }
    // Every preset marks the mode as the user's and leaves vbr at 0.
    EXPECT_EQ(s.mode_by_user, 1) << p.name;
    EXPECT_EQ(s.vbr, 0) << p.name;
  }
}

struct names_case {
  args command_line;
  const char* in;
  const char* out;
  int input_kind;
  int silent;
  int write_vbr_tag;
};

TEST(Options, FileNamesAndTheRulesAfterTheScan) {
  // Only a lowercase ".mp3" suffix makes the input MP3, even alone or with -r; "IN.MP3" and "mp3"
  // stay unknown. An input of "-" writes to "-" unless an output is named, sets silent, and turns
  // the VBR tag off only when the output is "-". An unknown "--lowpasswidth" takes no value, so
  // "2" becomes the input.
  const names_case cases[] = {
      {{"in.wav"}, "in.wav", "in.wav.mp3", INPUT_UNKNOWN, 0, 1},
      {{"in.mp3"}, "in.mp3", "in.mp3.mp3", INPUT_MP3, 0, 1},
      {{"IN.MP3"}, "IN.MP3", "IN.MP3.mp3", INPUT_UNKNOWN, 0, 1},
      {{".mp3"}, ".mp3", ".mp3.mp3", INPUT_MP3, 0, 1},
      {{"mp3"}, "mp3", "mp3.mp3", INPUT_UNKNOWN, 0, 1},
      {{"-r", "in.mp3"}, "in.mp3", "in.mp3.mp3", INPUT_MP3, 0, 1},
      {{"-"}, "-", "-", INPUT_UNKNOWN, 1, 0},
      {{"-", "out.mp3"}, "-", "out.mp3", INPUT_UNKNOWN, 1, 1},
      {{"in.wav", "-"}, "in.wav", "-", INPUT_UNKNOWN, 0, 0},
      {{"a.wav", "b.mp3", "-"}, "a.wav", "b.mp3", INPUT_UNKNOWN, 0, 1},
      {{"a.wav", "-b", "96", "b.mp3"}, "a.wav", "b.mp3", INPUT_UNKNOWN, 0, 1},
      {{"--lowpasswidth", "2", "in.wav"}, "2", "in.wav", INPUT_UNKNOWN, 0, 1},
  };
  for (const names_case& c : cases) {
    const auto p = parse(c.command_line);
    const encoder_settings& s = p->settings;
    const std::string what = joined(c.command_line);
    EXPECT_STREQ(s.in_path, c.in) << what;
    EXPECT_STREQ(s.out_path, c.out) << what;
    // Pointer equality: the names live in the path buffers themselves.
    EXPECT_EQ(s.in_path, p->paths.input_path_buffer) << what;
    EXPECT_EQ(s.out_path, p->paths.output_path_buffer) << what;
    EXPECT_EQ(s.input_kind, c.input_kind) << what;
    EXPECT_EQ(s.silent, c.silent) << what;
    EXPECT_EQ(s.write_vbr_tag, c.write_vbr_tag) << what;
  }
}

TEST(Options, LongestNamesFitTheBuffers) {
  // kPathBufferBytes - 1 characters plus the terminator fill a buffer exactly.
  const std::string longest(kPathBufferBytes - 1, 'n');
  const auto p = parse({longest, longest});
  EXPECT_EQ(std::string(p->settings.in_path), longest);
  EXPECT_EQ(std::string(p->settings.out_path), longest);

  // Four bytes shorter leaves room for ".mp3" in the default output name, which then fills the
  // buffer exactly.
  const std::string in(kPathBufferBytes - 5, 'i');
  EXPECT_EQ(std::string(parse({in})->settings.out_path), in + ".mp3");
}

TEST(OptionsDeath, NamesTooLongAreRefusedNotCut) {
  // One byte more than fits is refused with status 1 rather than cut; the 299 in the message is
  // kPathBufferBytes - 1.
  const std::string too_long(kPathBufferBytes, 'n');
  EXPECT_EXIT(parse({too_long}), testing::ExitedWithCode(1), "velk: file name too long \\(at most 299 bytes\\): n+\n");
  EXPECT_EXIT(parse({"in.wav", too_long}), testing::ExitedWithCode(1), "file name too long");
  // This input fits, but adding ".mp3" needs kPathBufferBytes characters, one too many, so the
  // output name is refused.
  const std::string in(kPathBufferBytes - 4, 'i');
  EXPECT_EXIT(parse({in}), testing::ExitedWithCode(1),
              "velk: output file name too long \\(at most 299 bytes\\): i+\\.mp3\n");
}

TEST(Options, Id3TextsAreCutToTheirFields) {
  // An output name is given so the tag is kept; tags are dropped when the output is standard
  // output.
  const auto p = parse({"--tt", "A title that is longer than thirty characters", "--ta", "Artist", "--tl", "Album",
                        "--ty", "19999", "--tc", "Comment", "in.wav", "out.mp3"});
  const id3_record& id3 = p->id3;
  EXPECT_EQ(id3.enabled, 1);
  // The title is cut to its first 30 characters, and "19999" below keeps only its first four.
  EXPECT_STREQ(id3.title, "A title that is longer than th");
  EXPECT_STREQ(id3.artist, "Artist");
  EXPECT_STREQ(id3.album, "Album");
  EXPECT_STREQ(id3.year, "1999");
  EXPECT_STREQ(id3.comment, "Comment");
  // With no --tg or --tn, the genre is 255 and the track is 0.
  EXPECT_EQ(id3.genre, 255);
  EXPECT_EQ(id3.track, 0);
}

TEST(Options, Id3TrackIsClampedToOneToNinetyNine) {
  // Values below 1 and text with no leading digits give 1, values above 99 give 99, overflow
  // saturates before the clamp, and "12x" reads its leading digits.
  const std::pair<const char*, int> cases[] = {
      {"7", 7}, {"0", 1}, {"abc", 1}, {"250", 99}, {"99999999999", 99}, {"-99999999999", 1}, {"12x", 12},
  };
  for (const auto& [text, track] : cases) {
    const auto p = parse({"--tn", text, "in.wav"});
    EXPECT_EQ(p->id3.track, track) << text;
    EXPECT_EQ(p->id3.enabled, 1) << text;
  }
}

TEST(Options, Id3GenreByNumberOrExactName) {
  // A genre is a number from 0 to 147 or a name matched exactly and with case. Leading blanks, a
  // plus sign and a numeric prefix are accepted. Wrong case, 148, negatives, overflow and empty
  // text give 255 with a message, yet the tag stays on.
  const std::pair<const char*, int> cases[] = {
      {"0", 0}, {"Blues", 0}, {"Rock", 17}, {"12abc", 12}, {" +5", 5}, {"147", 147},
      {"Psychadelic", 67}, {"Psychedelic Rock", 93}, {"Contemporary C", 140}, {"SynthPop", 147},
      {"rock", 255}, {"148", 255}, {"-1", 255}, {"99999999999999999999", 255}, {"", 255},
  };
  for (const auto& [text, genre] : cases) {
    std::string err;
    const auto p = parse_capturing_stderr({"--tg", text, "in.wav"}, &err);
    EXPECT_EQ(p->id3.genre, genre) << text;
    EXPECT_EQ(p->id3.enabled, 1) << text;
    EXPECT_EQ(err, genre == 255 ? "Unknown genre: " + std::string(text) + ".  Specifiy genre number \n" : "") << text;
  }
}

TEST(Options, GenreNamesAreTheId3v1List) {
  // Every index up to id3_genre_max has a name and no two names are equal, so a name maps back to
  // at most one number.
  for (int i = 0; i <= id3_genre_max; ++i) {
    ASSERT_NE(id3_genre_names[i], nullptr) << i;
    for (int j = 0; j < i; ++j) EXPECT_STRNE(id3_genre_names[i], id3_genre_names[j]) << i << " " << j;
  }
  EXPECT_STREQ(id3_genre_names[79], "Hard Rock");
  EXPECT_STREQ(id3_genre_names[123], "A capella");
  EXPECT_STREQ(id3_genre_names[133], "NegerPunk");
}

TEST(Options, Id3TagIsDroppedForStandardOutput) {
  std::string err;
  // A tag option with "-" as the only name turns the tag off and explains why once.
  EXPECT_EQ(parse_capturing_stderr({"--tt", "x", "-"}, &err)->id3.enabled, 0);
  EXPECT_EQ(err, "id3tag ignored: id3 tagging not supported for stdout.\n");

  EXPECT_EQ(stderr_of_parse({"-"}), "");  // no tag, no message
}

TEST(Options, WarningsLetTheRunGoOn) {
  // An unknown long option only warns and parsing goes on; a bare "--" is treated as unknown
  // rather than as the end of the options.
  EXPECT_EQ(stderr_of_parse({"--lowpasswidth", "2", "in.wav"}), "velk: unrec option --lowpasswidth\n");
  EXPECT_EQ(stderr_of_parse({"--", "in.wav"}), "velk: unrec option --\n");
  // The built-in reader has no warning for -r.
  EXPECT_EQ(stderr_of_parse({"-r", "in.wav"}), "");
  std::string err;
  const auto p = parse_capturing_stderr({"-g", "in.wav"}, &err);
  // -g depends on the analyzer the program links, as the seam reports it.
  if (analyzer_available()) {
    EXPECT_EQ(err, "");
    EXPECT_EQ(p->settings.run_analyzer, 1);
  } else {
    EXPECT_EQ(err, "VELK not compiled with GTK support, -g not supported.\n");
    EXPECT_EQ(p->settings.run_analyzer, 0);
  }
}

TEST(OptionsDeath, ArgumentErrorsEndWithTheShortUsage) {
  // Unknown letters each warn, and the run ends with status 1 and the short usage; "-help" reads
  // as -h then -e with "lp" as its value. A parse error before --help, an excess name, or no input
  // name ends the run the same way, and a trailing "-m" gets an empty value.
  const std::pair<args, const char*> cases[] = {
      {{"-qz", "--help"}, "^velk: unrec option q\nvelk: unrec option z\nVELK version"},
      {{"-m", "x", "in.wav"}, "^velk: -m mode must be s/d/j/f/m not x\nVELK"},
      {{"in.wav", "-m"}, "^velk: -m mode must be s/d/j/f/m not \nVELK"},
      {{"-V", "x"}, "^velk: -V n must be 0-9 not x\nVELK"},
      {{"-X", "7"}, "^velk: -X n must be 0-6, not 7\nVELK"},
      {{"-e", "x"}, "^velk: -e emp must be n/5/c not x\nVELK"},
      {{"-help"}, "^velk: -e emp must be n/5/c not lp\nVELK"},
      {{"a", "b", "c", "--help"}, "^velk: excess arg c\nVELK"},
      {{"-b", "128"}, "^VELK version"},
      {{}, "^VELK version"},
  };
  for (const auto& [a, pattern] : cases) {
    EXPECT_EXIT(parse(a), testing::ExitedWithCode(1), pattern) << joined(a);
  }
}

TEST(OptionsDeath, BadValuesEndWithoutUsage) {
  // These refusals print only their own message, anchored at both ends so no usage follows.
  // --resample needs at least 1 kHz and refuses nan, the filter frequencies need 0.001 kHz, widths
  // cannot be negative, and preset names are case sensitive.
  const std::pair<args, const char*> cases[] = {
      {{"--resample", "0.999", "in.wav"}, "^Must specify a samplerate with --resample\n$"},
      {{"--resample", "nan", "in.wav"}, "^Must specify a samplerate with --resample\n$"},
      {{"in.wav", "--lowpass"}, "^Must specify lowpass with --lowpass freq, freq >= 0.001 kHz\n$"},
      {{"--lowpass", "0.0004", "in.wav"}, "^Must specify lowpass with --lowpass freq, freq >= 0.001 kHz\n$"},
      {{"--lowpass-width", "-1", "in.wav"}, "^Must specify lowpass width with --lowpass-width freq, freq >= 0 kHz\n$"},
      {{"--highpass", "0", "in.wav"}, "^Must specify highpass with --highpass freq, freq >= 0.001 kHz\n$"},
      {{"--highpass-width", "-1e300", "in.wav"}, "^Must specify highpass width with --highpass-width freq, freq >= 0 kHz\n$"},
      {{"--cwlimit", "0.9", "in.wav"}, "^Must specify cwlimit in kHz\n$"},
      {{"in.wav", "--preset"}, "^velk: --preset type, type must be phone, voice, fm, tape, hifi, cd or studio, not \n$"},
      {{"--preset", "CD", "in.wav"}, "not CD\n$"},
  };
  for (const auto& [a, pattern] : cases) {
    EXPECT_EXIT(parse(a), testing::ExitedWithCode(1), pattern) << joined(a);
  }
}

TEST(OptionsDeath, HelpRequestsEndWithStatus0) {
  // An empty pattern matches any output. In "-x? -qz", the ? ends the run with status 0 before -qz
  // is read.
  for (const args& a : {args{"--help"}, args{"--usage"}, args{"-?"}, args{"--preset", "help"}, args{"-x?", "-qz"}}) {
    EXPECT_EXIT(parse(a), testing::ExitedWithCode(0), "") << joined(a);
  }
}

}  // namespace
