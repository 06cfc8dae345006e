// The programs as a user runs them: help and usage texts, option messages and exit
// statuses, byte for byte, for every program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "front_end/messages.h"
#include "tests/support/capture_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

// {program} stands for the program path, {n} for the -V value in effect.
constexpr const char kFullHelp[] = R"txt(
USAGE   :  {program} [options] <infile> [outfile]

<infile> and/or <outfile> can be "-", which means stdin/stdout.

OPTIONS :
  Input options:
    -r              input is raw pcm
    -x              force byte-swapping of input
    -s sfreq        sampling frequency of input file(kHz) - default 44.1kHz
    --mp3input      input file is a MP3 file

  Filter options:
    -k              keep ALL frequencies (disables all filters)
  --lowpass freq         frequency(kHz), lowpass filter cutoff above freq
  --lowpass-width freq   frequency(kHz) - default 15% of lowpass freq
  --highpass freq        frequency(kHz), highpass filter cutoff below freq
  --highpass-width freq  frequency(kHz) - default 15% of highpass freq
  --resample sfreq  sampling frequency of output file(kHz)- default=input sfreq
  --cwlimit freq    compute tonality up to freq (in kHz)

  Operational options:
    -m mode         (s)tereo, (j)oint, (f)orce or (m)ono  (default j)
                    force = force ms_stereo on all frames. Faster
    -a              downmix from stereo to mono file for mono encoding
    -b bitrate      set the bitrate, default 128kbps
    -h              higher quality, but a little slower
    -f              fast mode (very low quality)
    -d              allow channels to have different blocktypes
    --athonly       only use the ATH for masking
    --noath         disable the ATH for masking
    --noshort       do not use short blocks
    --voice         experimental voice mode
    --preset type   type must be phone, voice, fm, tape, hifi, cd or studio
                    help gives some more infos on these

  VBR options:
    -v              use variable bitrate (VBR)
    -V n            quality setting for VBR.  default n={n}
                    0=high quality,bigger files. 9=smaller files
    -b bitrate      specify minimum allowed bitrate, default 32kbs
    -B bitrate      specify maximum allowed bitrate, default 256kbs
    -t              disable Xing VBR informational tag
    -S              don't print progress report, VBR histograms
    --nohist        disable VBR histogram display

  MP3 header/stream options:
    -e emp          de-emphasis n/5/c  (obsolete)
    -c              mark as copyright
    -o              mark as non-original
    -p              error protection.  adds 16bit checksum to every frame
                    (the checksum is computed correctly)
    --nores         disable the bit reservoir

  Specifying any of the following options will add an ID3 tag:
     --tt "title"     title of song (max 30 chars)
     --ta "artist"    artist who did the song (max 30 chars)
     --tl "album"     album where it came from (max 30 chars)
     --ty "year"      year in which the song/album was made (max 4 chars)
     --tc "comment"   additional info (max 30 chars)
                      (or max 28 chars if using the "track" option)
     --tn "track"     track number of the song on the CD (1 to 99)
                      (using this option will add an ID3v1.1 tag)
     --tg "genre"     genre of song (name or number)

)txt";

// Appended only to the help of programs whose analyzer flag is set, after the tag options and
// their blank line.
constexpr const char kAnalyzerLine[] = R"txt(    -g              run graphical analysis on <infile>
)txt";

// Printed on standard output after the banner for --preset help.
constexpr const char kPresetHelp[] = R"txt(
Presets are some shortcuts for common settings.
They can be combined with -v if you want VBR MP3s.

  --preset phone    =>  --resample      16
                        --highpass       0.260
                        --highpasswidth  0.040
                        --lowpass        3.700
                        --lowpasswidth   0.300
                        --noshort
                        -m   m
                        -b  16
                  plus  -b   8  \
                        -B  56   > in combination with -v
                        -V   5  /

  --preset voice:   =>  --resample      24
                        --highpass       0.100
                        --highpasswidth  0.020
                        --lowpass       11
                        --lowpasswidth   2
                        --noshort
                        -m   m
                        -b  32
                  plus  -b   8  \
                        -B  96   > in combination with -v
                        -V   4  /

  --preset fm:      =>  --resample      32
                        --highpass       0.030
                        --highpasswidth  0
                        --lowpass       11.4
                        --lowpasswidth   0
                        -m   j
                        -b  96
                  plus  -b  32  \
                        -B 192   > in combination with -v
                        -V   4  /

  --preset tape:    =>  --lowpass       17
                        --lowpasswidth   2
                        --highpass       0.015
                        --highpasswidth  0.015
                        -m   j
                        -b 128
                  plus  -b  32  \
                        -B 192   > in combination with -v
                        -V   4  /

  --preset hifi:    =>  --lowpass       20
                        --lowpasswidth   3
                        --highpass       0.015
                        --highpasswidth  0.015
                        -h
                        -m   j
                        -b 160
                  plus  -b  32  \
                        -B 224   > in combination with -v
                        -V   3  /

  --preset cd:      =>  -k
                        -h
                        -m   s
                        -b 192
                  plus  -b  80  \
                        -B 256   > in combination with -v
                        -V   2  /

  --preset studio:  =>  -k
                        -h
                        -m   s
                        -b 256
                  plus  -b 112  \
                        -B 320   > in combination with -v
                        -V   0  /

)txt";

// Starts with a newline, so appending it to a banner cut just before "\nUSAGE" rebuilds the
// program's exact output.
constexpr const char kShortUsage[] = R"txt(
USAGE   :  {program} [options] <infile> [outfile]

<infile> and/or <outfile> can be "-", which means stdin/stdout.

Try "{program} --help" for more information
)txt";

// analyzer marks programs that accept -g and list it in their help; sndfile marks programs that
// warn about -r.
struct program_info {
  const char* name;
  bool analyzer;
  bool sndfile;
};

// Every test loops over all three entries, so a program added here is held to every text.
const program_info kPrograms[] = {
    {"velk", true, true},
    {"velk-console", false, false},
    {"velk-builtin", true, false},
};

// Replaces every occurrence of key. The search resumes after the inserted value, so a value that
// contains the key is not scanned again: "n={n}" with "4" becomes "n=4" and the search goes on
// after the "4".
std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size()) text.replace(at, key.size(), value);
  return text;
}

std::string with_program(const std::string& text, const std::string& program) {
  return replaced(text, "{program}", program);
}

// Fills in the program path and the -V value in effect, then adds the analyzer line only where the
// program has one.
std::string full_help(const program_info& p, int vbr_quality) {
  std::string text = replaced(with_program(kFullHelp, program_path(p.name)), "{n}", std::to_string(vbr_quality));
  if (p.analyzer) text += kAnalyzerLine;
  return text;
}

// Captures the front end's own bitrate list, as the program prints it after the full help.
std::string bitrate_list() {
  velk_test::capture_stream out(stdout);
  print_bitrate_list(stdout);
  return out.finish();
}

// The version banner each program prints first: taken from its short usage, whose own
// lines are checked separately.
std::string banner_of(const program_info& p) {
  // A run with no arguments prints the banner and then the short usage. Everything before
  // "\nUSAGE" is taken as the banner.
  const auto r = run_program({program_path(p.name)});
  const size_t end = r.err.find("\nUSAGE");
  // Without a usage line the banner becomes "(no banner)", so every expectation built from it
  // fails instead of passing with an empty banner.
  return end == std::string::npos ? std::string("(no banner)") : r.err.substr(0, end);
}

// Banner plus usage with the program path filled in, matching what a program writes to standard
// error on usage errors.
std::string short_usage(const program_info& p) { return banner_of(p) + with_program(kShortUsage, program_path(p.name)); }

// With no arguments each program writes nothing to standard output, exits with 1, and its error
// text starts with "VELK version ".
TEST(ProgramEntry, NoArgumentPrintsShortUsageWithStatus1) {
  for (const program_info& p : kPrograms) {
    const auto r = run_program({program_path(p.name)});
    EXPECT_EQ(r.status, 1) << p.name;
    EXPECT_TRUE(r.out.empty()) << p.name;
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(r.err.rfind("VELK version ", 0), 0u) << p.name;
    EXPECT_EQ(r.err, short_usage(p)) << p.name;
  }
}

// The arguments after the help request, including the unknown cluster -qz, produce no error text,
// so a help request ends option parsing before them.
TEST(HelpTexts, FullHelpOnStandardOutputWithStatus0) {
  for (const program_info& p : kPrograms) {
    // 4 is the -V value shown when none is given.
    const std::string expected = banner_of(p) + full_help(p, 4) + bitrate_list();
    for (const char* request : {"--help", "--usage", "-?"}) {
      const auto r = run_program({program_path(p.name), request, "ignored.wav", "-qz"});
      EXPECT_EQ(r.status, 0) << p.name << " " << request;
      EXPECT_EQ(r.err, "") << p.name << " " << request;
      EXPECT_EQ(r.out, expected) << p.name << " " << request;
    }
  }
}

// A -V value given before --help is parsed first and appears in the help text.
TEST(HelpTexts, FullHelpShowsTheVbrQualityGivenBeforeIt) {
  for (const program_info& p : kPrograms) {
    const auto r = run_program({program_path(p.name), "-V", "7", "--help"});
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_EQ(r.out, banner_of(p) + full_help(p, 7) + bitrate_list()) << p.name;
  }
}

// The second --preset with the unknown type is never read: the help request ends the run first
// with status 0.
TEST(HelpTexts, PresetHelpOnStandardOutputWithStatus0) {
  for (const program_info& p : kPrograms) {
    const auto r = run_program({program_path(p.name), "--preset", "help", "--preset", "bogus"});
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_EQ(r.err, "") << p.name;
    EXPECT_EQ(r.out, banner_of(p) + kPresetHelp) << p.name;
  }
}

// usage_follows means the short usage is appended to the message on standard error. status is the
// exit status expected.
struct message_case {
  std::vector<std::string> args;
  const char* message;  // {program} is the program path
  int status;
  bool usage_follows;
};

// Option errors and the warnings that let the run go on (a later --help ends those runs
// before any input is opened).
TEST(OptionMessages, ExactTextsAndStatuses) {
  // "-help" is read as a cluster of single-letter options in which -e takes the rest, "lp", as its
  // value. Unknown options fail with status 1 even when --help follows. The last two cases only
  // warn, so the later --help ends the run with status 0.
  const message_case cases[] = {
      {{"-qz", "--help"}, "{program}: unrec option q\n{program}: unrec option z\n", 1, true},
      {{"-m", "x", "in.wav"}, "{program}: -m mode must be s/d/j/f/m not x\n", 1, true},
      {{"-V", "x", "in.wav"}, "{program}: -V n must be 0-9 not x\n", 1, true},
      {{"-X", "7", "in.wav"}, "{program}: -X n must be 0-6, not 7\n", 1, true},
      {{"-help"}, "{program}: -e emp must be n/5/c not lp\n", 1, true},
      {{"a", "b", "c", "--help"}, "{program}: excess arg c\n", 1, true},
      {{"-b", "128"}, "", 1, true},
      {{"--resample", "0.5", "in.wav"}, "Must specify a samplerate with --resample\n", 1, false},
      {{"in.wav", "--lowpass"}, "Must specify lowpass with --lowpass freq, freq >= 0.001 kHz\n", 1, false},
      {{"--lowpass-width", "-1"}, "Must specify lowpass width with --lowpass-width freq, freq >= 0 kHz\n", 1, false},
      {{"--highpass", "0"}, "Must specify highpass with --highpass freq, freq >= 0.001 kHz\n", 1, false},
      {{"--highpass-width", "-1"}, "Must specify highpass width with --highpass-width freq, freq >= 0 kHz\n", 1, false},
      {{"--cwlimit", "0.9"}, "Must specify cwlimit in kHz\n", 1, false},
      {{"in.wav", "--preset"}, "{program}: --preset type, type must be phone, voice, fm, tape, hifi, cd or studio, not \n", 1, false},
      {{"--preset", "Phone"}, "{program}: --preset type, type must be phone, voice, fm, tape, hifi, cd or studio, not Phone\n", 1, false},
      {{"--lowpasswidth", "--help"}, "{program}: unrec option --lowpasswidth\n", 0, false},
      {{"--tg", "rock", "--help"}, "Unknown genre: rock.  Specifiy genre number \n", 0, false},
  };
  for (const program_info& p : kPrograms) {
    const std::string program = program_path(p.name);
    for (const message_case& c : cases) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const auto r = run_program(argv);
      // Labels failures with the program and the first argument of the case.
      const std::string what = std::string(p.name) + " " + c.args.front();
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.err, with_program(c.message, program) + (c.usage_follows ? short_usage(p) : "")) << what;
      // Status 0 cases end with --help, so standard output must hold the full help; the "OPTIONS
      // :" heading is enough to tell. Failing cases must write nothing there.
      if (c.status == 0) {
        EXPECT_NE(r.out.find("OPTIONS :\n"), std::string::npos) << what;
      } else {
        EXPECT_EQ(r.out, "") << what;
      }
    }
  }
}

// -g and -r only print notices and do not stop the run. The trailing --help ends each run with
// status 0 before any input is needed.
TEST(OptionMessages, AnalyzerAndRawInputDependOnTheProgram) {
  for (const program_info& p : kPrograms) {
    const auto g = run_program({program_path(p.name), "-g", "--help"});
    EXPECT_EQ(g.status, 0) << p.name;
    EXPECT_EQ(g.err, p.analyzer ? "" : "VELK not compiled with GTK support, -g not supported.\n") << p.name;

    const auto raw = run_program({program_path(p.name), "-r", "--help"});
    EXPECT_EQ(raw.status, 0) << p.name;
    // The libsndfile warning is expected only from programs with the sndfile flag; the others
    // print nothing for -r.
    EXPECT_EQ(raw.err, p.sndfile ? "WARNING: libsndfile may ignore -r and perform fseek's on the input.\n"
                                   "Compile without libsndfile if this is a problem.\n"
                                 : "")
        << p.name;
  }
}

TEST(OptionMessages, Id3TagDroppedForStandardOutput) {
  for (const program_info& p : kPrograms) {
    velk_test::run_options stdin_empty;
    // Standard input is closed, so reading "-" sees no data. Only the start of the error text is
    // checked, since what follows depends on that empty input.
    stdin_empty.close_stdin = true;
    const auto r = run_program({program_path(p.name), "--tt", "title", "-"}, stdin_empty);
    EXPECT_EQ(r.err.rfind("id3tag ignored: id3 tagging not supported for stdout.\n", 0), 0u) << p.name << r.err;
  }
}

// Every run uses the scratch directory as its working directory. The check that it is still empty
// proves that no program created a file there.
TEST(OptionMessages, OverlongNamesAreRefusedBeforeAnyFileIsTouched) {
  velk_test::scratch_dir dir;
  for (const program_info& p : kPrograms) {
    const std::string program = program_path(p.name);
    // 300 bytes, one over the 299-byte limit. in.wav does not exist, so a name error in place of
    // an open error shows that names are checked first.
    const std::string name(300, 'n');
    velk_test::run_options in_dir;
    in_dir.working_dir = dir.path();
    const auto r = run_program({program, "in.wav", name}, in_dir);
    EXPECT_EQ(r.status, 1) << p.name;
    EXPECT_EQ(r.err, program + ": file name too long (at most 299 bytes): " + name + "\n") << p.name;

    // With no output name given, the output is the input name plus ".mp3": 296 + 4 = 300 bytes,
    // which is refused.
    const std::string in(296, 'i');
    const auto d = run_program({program, in}, in_dir);
    EXPECT_EQ(d.status, 1) << p.name;
    EXPECT_EQ(d.err, program + ": output file name too long (at most 299 bytes): " + in + ".mp3\n") << p.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
