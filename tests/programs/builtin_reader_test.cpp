// velk-console and velk-builtin reading their input: the messages and statuses of headers
// they refuse, the raw-input notice and its hint to --mp3input, standard input, and the same
// stream from all three programs once encoding stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/input/header_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using namespace header_fixtures;
using velk_test::program_path;
using velk_test::run_program;
using velk_test::scratch_dir;

const char* const kBuiltinPrograms[] = {"velk-console", "velk-builtin"};

std::string stereo_wav(int rate_hz) { return velk_test::make_wav(velk_test::sine(2000, 2, rate_hz, 440, 0.5), 2, rate_hz); }

struct refusal_case {
  const char* what;
  std::string bytes;
  std::string message;  // "%s" stands for the input's path
};

TEST(BuiltinReaderProgram, RefusedHeadersEndWithTheirMessageBeforeTheOutputIsCreated) {
  const std::string samples(64, '\x11');
  const std::string rate = ext80_of(44100);
  auto aiff_with = [&](int channels, int bits, const std::string& ssnd) {
    return aiff(aiff_chunk("COMM", comm_body(channels, 16, bits, rate)) + ssnd);
  };
  const refusal_case cases[] = {
      {"8-bit WAV", velk_test::make_wav(velk_test::sine(100, 1, 8000, 440, 0.5), 1, 8000, 8),
       "8-bit sample-size is not supported!\n"},
      {"24-bit WAV", wav(riff_chunk("fmt ", fmt_body(2, 44100, 24)) + riff_chunk("data", samples)),
       "24-bit sample-size is not supported!\n"},
      {"3-channel WAV", wav(riff_chunk("fmt ", fmt_body(3, 44100, 16)) + riff_chunk("data", samples)),
       "Sound data is not mono or stereo in \"%s\".\n"},
      {"WAV at 0 Hz", wav(riff_chunk("fmt ", fmt_body(2, 0, 16)) + riff_chunk("data", samples)),
       "Sample rate of 0 Hz in \"%s\" is not supported.\n"},
      {"24-bit AIFF", aiff_with(2, 24, ssnd_chunk(samples)), "Sound data is not 16 bits in \"name\".\n"},
      {"3-channel AIFF", aiff_with(3, 16, ssnd_chunk(samples)), "Sound data is not mono or stereo in \"name\".\n"},
      {"AIFF block size 8", aiff_with(2, 16, ssnd_chunk(samples, 0, 8)), "Block size is not 0 bytes in \"name\".\n"},
      {"AIFF block offset 4", aiff_with(2, 16, ssnd_chunk(samples, 4, 0)), "Block offset is not 0 bytes in \"name\".\n"},
      {"AIFF at an infinite rate",
       aiff(aiff_chunk("COMM", comm_body(2, 16, 16, ext80(0x7FFF, 0x8000000000000000ull))) + ssnd_chunk(samples)),
       "Sample rate of inf Hz in \"%s\" is not supported.\n"},
  };
  scratch_dir dir;
  const std::string in = dir.file("in.snd");
  const std::string out = dir.file("out.mp3");
  for (const char* program : kBuiltinPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << program << ": " << c.what);
      velk_test::write_file(in, c.bytes);
      const auto r = run_program({program_path(program), in, out});
      std::string expected = c.message;
      if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, in);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, expected);
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
  const auto r = run_program({program_path("velk-console"), dir.file("missing.wav"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not find \"" + dir.file("missing.wav") + "\": No such file or directory.\n");
}

struct opening_case {
  const char* what;
  std::string bytes;
  bool from_stdin;
  bool raw_notice;
  const char* encoding_as;  // the banner line that shows the rate the input gave
};

// A WAV's or AIFF's own rate reaches the encoder, from a file or standard input; headerless
// input is announced and taken at the default rate.
TEST(BuiltinReaderProgram, InputFromFilesAndStandardInput) {
  const std::string raw = velk_test::make_raw(velk_test::sine(2000, 2, 44100, 440, 0.5), true);
  const opening_case cases[] = {
      {"WAV at 48 kHz", stereo_wav(48000), false, false, "Encoding as 48.0 kHz"},
      {"WAV at 48 kHz from standard input", stereo_wav(48000), true, false, "Encoding as 48.0 kHz"},
      {"AIFF at 32 kHz", velk_test::make_aiff(velk_test::sine(2000, 2, 32000, 440, 0.5), 2, 32000), false, false,
       "Encoding as 32.0 kHz"},
      {"AIFF at 32 kHz from standard input", velk_test::make_aiff(velk_test::sine(2000, 2, 32000, 440, 0.5), 2, 32000), true,
       false, "Encoding as 32.0 kHz"},
      {"raw", raw, false, true, "Encoding as 44.1 kHz"},
      {"raw from standard input", raw, true, true, "Encoding as 44.1 kHz"},
  };
  scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velk_test::run_options options;
    std::string in = "-";
    if (c.from_stdin) {
      options.stdin_data = c.bytes;
    } else {
      in = dir.file("in.snd");
      velk_test::write_file(in, c.bytes);
    }
    const auto r = run_program({program_path("velk-console"), in, out}, options);
    const std::string notice = "Assuming raw pcm input file\n";
    EXPECT_EQ(r.err.compare(0, notice.size(), notice) == 0, c.raw_notice) << r.err;
    EXPECT_NE(r.err.find("VELK version"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.from_stdin ? "Encoding stdin to " + out : "Encoding " + in + " to " + out), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.encoding_as), std::string::npos) << r.err;
  }
}

// An MP3 file not named ".mp3" has no WAV or AIFF header and is read as headerless PCM:
// where its first bytes are an ID3v2 tag or a frame header, the notice is followed by a hint
// to --mp3input, from a file and from standard input. -r reads nothing ahead, and
// --mp3input reads it as what it is: no hint. (velk's library refuses such a file.)
TEST(BuiltinReaderProgram, AnMp3FileReadAsHeaderlessIsPointedToMp3input) {
  scratch_dir dir;
  velk_test::write_file(dir.file("for_mp3.wav"), stereo_wav(44100));
  const auto made = run_program({program_path("velk-console"), "-S", dir.file("for_mp3.wav"), dir.file("made.mp3")});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string mp3 = velk_test::read_file(dir.file("made.mp3"));
  ASSERT_EQ(mp3.compare(0, 2, "\xFF\xFB"), 0);
  const std::string id3v2 = std::string("ID3\x03\0\0\0\0\0\x0A", 10) + std::string(10, '\0') + mp3;
  const std::string raw = velk_test::make_raw(velk_test::sine(2000, 2, 44100, 440, 0.5), true);
  struct hint_case {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
    bool from_stdin;
    bool hint;
  };
  const hint_case cases[] = {
      {"MP3 frames", mp3, {}, false, true},
      {"MP3 frames behind an ID3v2 tag", id3v2, {}, false, true},
      {"MP3 frames from standard input", mp3, {}, true, true},
      {"MP3 frames with -x", mp3, {"-x"}, false, true},
      {"headerless samples", raw, {}, false, false},
      {"MP3 frames with -r", mp3, {"-r"}, false, false},
      {"MP3 frames with --mp3input", mp3, {"--mp3input"}, false, false},
  };
  const std::string out = dir.file("out.mp3");
  for (const char* program : kBuiltinPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << program << ": " << c.what);
      const std::string in = dir.file("in.bin");
      const auto r = velk_test::run_on_bytes(program, c.options, c.bytes, c.from_stdin, in, out);
      EXPECT_EQ(r.status, 0) << r.err;
      const bool swapped = c.options == std::vector<std::string>{"-x"};
      const std::string notice =
          std::string("Assuming raw pcm input file") + (swapped ? " : Forcing byte-swapping\n" : "\n");
      const std::string hint = "\"" + (c.from_stdin ? std::string("stdin") : in) +
                               "\" looks like an MP3 file: --mp3input reads it as one.\n";
      if (c.hint) {
        EXPECT_NE(r.err.find(notice + hint), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err.find("looks like an MP3 file"), std::string::npos) << r.err;
      }
    }
  }
}

// The three programs read a WAV alike, so they write the same stream.
TEST(BuiltinReaderProgram, WavEncodesTheSameThroughAllPrograms) {
  scratch_dir dir;
  const std::string in = dir.file("in.wav");
  velk_test::write_file(in, velk_test::make_wav(velk_test::music_like(44100, 2, 44100, 5), 2, 44100));
  std::vector<std::string> streams;
  for (const char* program : {"velk", "velk-console", "velk-builtin"}) {
    const std::string out = dir.file(std::string(program) + ".mp3");
    const auto r = run_program({program_path(program), in, out});
    ASSERT_EQ(r.status, 0) << program << ": " << r.err;
    streams.push_back(velk_test::read_file(out));
  }
  EXPECT_FALSE(streams[0].empty());
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(streams[0], streams[2]);
}

}  // namespace
