// What the three programs refuse or warn of about their input and settings: a highpass
// that would leave nothing, a WAV of coded samples, files the system refused with its
// reason, inputs that end before their header's count, and a WAV streamed without a length
// (0xFFFFFFFF, or 0 with samples after it, and chunks after those).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/input/header_fixtures.h"
#include "tests/support/mad_decode.h"
#include "tests/support/pipe_source.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using namespace header_fixtures;
using velk_test::program_path;
using velk_test::run_program;
using velk_test::scratch_dir;

const char* const kPrograms[] = {"velk", "velk-console", "velk-builtin"};

// Everything from the 4 bytes of the "data" length on, with the length replaced.
std::string with_data_length(std::string wav, uint32_t length) {
  const size_t at = wav.find("data") + 4;
  for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>(length >> (8 * i));
  return wav;
}

// Once both filter edges snap to subbands, a highpass that stops every subband the lowpass
// passes would give a silent stream: it is refused before the output is created, naming
// the lowpass's passband as the banner shows it and the first value that stops its last
// subband. The nearest values accepted keep one subband and must still carry sound (the
// input is full-band noise). The default lowpasses: 15115-15648 Hz at 44.1 kHz 128 kbps,
// 12270-12803 Hz with -V 9, 7032-7226 Hz at 16 kHz 64 kbps.
TEST(InputRefusals, HighpassThatLeavesNothingIsRefusedBeforeTheOutputIsCreated) {
  struct highpass_case {
    const char* what;
    int rate_hz;
    std::vector<std::string> options;
    const char* message;  // null: accepted, and the stream carries sound
  };
  const highpass_case cases[] = {
      {"30 kHz at 16 kHz", 16000, {"--highpass", "30"},
       "Highpass filter at 30000 Hz is not below the Nyquist frequency of the output, 8000 Hz.\n"},
      {"at the Nyquist frequency", 16000, {"--highpass", "8"},
       "Highpass filter at 8000 Hz is not below the Nyquist frequency of the output, 8000 Hz.\n"},
      {"above the lowpass given", 16000, {"--highpass", "5", "--lowpass", "4"},
       "Highpass filter at 5000 Hz removes every subband the lowpass filter passes (passband 3935 Hz - 4129 Hz): "
       "it must stay below 3871 Hz.\n"},
      {"at the lowpass given", 16000, {"--lowpass", "4", "--highpass", "4"},
       "Highpass filter at 4000 Hz removes every subband the lowpass filter passes (passband 3935 Hz - 4129 Hz): "
       "it must stay below 3871 Hz.\n"},
      {"at the limit below the lowpass given", 16000, {"--lowpass", "4", "--highpass", "3.871"},
       "Highpass filter at 3871 Hz removes every subband the lowpass filter passes (passband 3935 Hz - 4129 Hz): "
       "it must stay below 3871 Hz.\n"},
      {"just under the limit below the lowpass given", 16000, {"--lowpass", "4", "--highpass", "3.87"}, nullptr},
      {"above the lowpass of 128 kbps", 44100, {"--highpass", "16"},
       "Highpass filter at 16000 Hz removes every subband the lowpass filter passes (passband 15115 Hz - 15648 Hz): "
       "it must stay below 14938 Hz.\n"},
      {"15 kHz at 128 kbps", 44100, {"--highpass", "15"},
       "Highpass filter at 15000 Hz removes every subband the lowpass filter passes (passband 15115 Hz - 15648 Hz): "
       "it must stay below 14938 Hz.\n"},
      {"15.6 kHz at 128 kbps", 44100, {"--highpass", "15.6"},
       "Highpass filter at 15600 Hz removes every subband the lowpass filter passes (passband 15115 Hz - 15648 Hz): "
       "it must stay below 14938 Hz.\n"},
      {"at the limit at 128 kbps, with a width", 44100, {"--highpass", "14.938", "--highpass-width", "1"},
       "Highpass filter at 14938 Hz removes every subband the lowpass filter passes (passband 15115 Hz - 15648 Hz): "
       "it must stay below 14938 Hz.\n"},
      {"just under the limit at 128 kbps", 44100, {"--highpass", "14.937"}, nullptr},
      {"12.5 kHz with -V 9", 44100, {"-V", "9", "--highpass", "12.5"},
       "Highpass filter at 12500 Hz removes every subband the lowpass filter passes (passband 12270 Hz - 12803 Hz): "
       "it must stay below 12092 Hz.\n"},
      {"just under the limit with -V 9", 44100, {"-V", "9", "--highpass", "12.091"}, nullptr},
      {"7 kHz at 16 kHz", 16000, {"--highpass", "7"},
       "Highpass filter at 7000 Hz removes every subband the lowpass filter passes (passband 7032 Hz - 7226 Hz): "
       "it must stay below 6968 Hz.\n"},
      {"just under the limit at 16 kHz", 16000, {"--highpass", "6.967"}, nullptr},
      {"below the lowpass given", 16000, {"--highpass", "1", "--lowpass", "4"}, nullptr},
      {"below the Nyquist frequency", 16000, {"--highpass", "7.5", "--lowpass", "7.9"}, nullptr},
      // A lowpass whose width reaches 0 Hz stops no subband: the highpass is measured
      // against the frequency given.
      {"above a lowpass that stops no subband", 16000, {"--lowpass", "4", "--lowpass-width", "4", "--highpass", "5"},
       "Highpass filter at 5000 Hz is not below the lowpass filter at 4000 Hz.\n"},
      // At 40 kbps the lowpass passes subband 0 alone: only a highpass too low to be kept
      // (it is dropped with a warning) leaves it.
      {"above the only subband", 44100, {"--resample", "44.1", "-b", "40", "--highpass", "0.6"},
       "Highpass filter at 600 Hz removes the only subband the lowpass filter passes (passband 178 Hz - 711 Hz).\n"},
      {"dropped below the only subband", 44100, {"--resample", "44.1", "-b", "40", "--highpass", "0.4"}, nullptr},
  };
  scratch_dir dir;
  const std::string kept = dir.file("kept.mp3"), out = dir.file("out.mp3");
  for (const char* program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << program << ": " << c.what);
      const std::string in = dir.file("in.wav");
      velk_test::write_file(in, velk_test::make_wav(velk_test::white_noise(4000, 2, 0.5, 7), 2, c.rate_hz));
      auto run_to = [&](const std::string& path) {
        std::vector<std::string> argv = {program_path(program), "-S"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {in, path});
        return run_program(argv);
      };
      const auto r = run_to(out);
      if (c.message == nullptr) {
        ASSERT_EQ(r.status, 0) << r.err;
        const velk_test::mad_result decoded = velk_test::mad_decode(velk_test::read_file(out));
        ASSERT_FALSE(decoded.pcm.empty());
        // One subband of the noise is about -28 dBFS; a stream that kept none is silent.
        EXPECT_GT(velk_test::rms_dbfs(decoded.pcm[0]), -45.0);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(out));
        velk_test::write_file(kept, "keep\n");
        const auto onto_kept = run_to(kept);
        EXPECT_EQ(onto_kept.status, 1);
        EXPECT_EQ(velk_test::read_file(kept), "keep\n");
      }
      std::filesystem::remove(out);
    }
  }
}

// Coded samples read as PCM would be noise: the built-in reader refuses every format tag
// but PCM, and the extensible format by its sub-format.
TEST(InputRefusals, WavOfCodedSamplesIsRefusedByTheBuiltInReader) {
  const std::string samples(400, '\x11');
  auto fmt_with_tag = [](int tag, int bits) {
    std::string body = fmt_body(2, 44100, bits);
    body[0] = static_cast<char>(tag & 0xFF);
    body[1] = static_cast<char>(tag >> 8);
    return body;
  };
  // The extension: its size, valid bits, channel mask, and the sub-format GUID.
  auto extensible = [&](int sub_format) {
    return fmt_with_tag(0xFFFE, 16) + le16(22) + le16(16) + le32(3) + le16(static_cast<uint32_t>(sub_format)) +
           std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  };
  struct tag_case {
    const char* what;
    std::string fmt;
    const char* fault;  // null: read as PCM
  };
  const tag_case cases[] = {
      {"A-law declared 16-bit", fmt_with_tag(6, 16), "its format tag 0x0006 (A-law) is not PCM"},
      {"mu-law", fmt_with_tag(7, 8), "its format tag 0x0007 (mu-law) is not PCM"},
      {"IMA ADPCM", fmt_with_tag(0x11, 4), "its format tag 0x0011 (IMA ADPCM) is not PCM"},
      {"Microsoft ADPCM", fmt_with_tag(2, 4), "its format tag 0x0002 (Microsoft ADPCM) is not PCM"},
      {"an unknown tag", fmt_with_tag(0x1234, 16), "its format tag 0x1234 is not PCM"},
      {"extensible A-law", extensible(6), "its extensible sub-format 0x0006 (A-law) is not PCM"},
      {"extensible without its sub-format", fmt_with_tag(0xFFFE, 16), "its format tag 0xFFFE is not PCM"},
      {"extensible PCM", extensible(1), nullptr},
  };
  scratch_dir dir;
  const std::string in = dir.file("in.wav");
  const std::string out = dir.file("out.mp3");
  for (const char* program : {"velk-console", "velk-builtin"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << program << ": " << c.what);
      velk_test::write_file(in, wav(riff_chunk("fmt ", c.fmt) + riff_chunk("data", samples)));
      const auto r = run_program({program_path(program), "-S", in, out});
      if (c.fault == nullptr) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("raw pcm"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot read the WAV header of \"" + in + "\": " + c.fault + ".\n");
        EXPECT_FALSE(std::filesystem::exists(out));
      }
      std::filesystem::remove(out);
    }
  }
}

// A name that leads to no file is not found; one that leads to a file the system will not
// open (here a loop of links) is named as refused, each with the system's reason. velk's
// sound files keep libsndfile's line and its own, the reason after the name.
TEST(InputRefusals, FilesTheSystemRefusesAreNamedWithItsReason) {
  scratch_dir dir;
  const std::string missing = dir.file("missing.wav");
  const std::string loop = dir.file("loop.wav");
  std::filesystem::create_symlink(loop, loop);
  velk_test::write_file(dir.file("plain"), "a file, not a folder");
  const std::string under_file = dir.file("plain/in.wav");
  const std::string out = dir.file("out.mp3");
  const std::string library_line = "System error.\n";
  struct file_case {
    const char* program;
    std::vector<std::string> options;
    std::string in;
    std::string message;
  };
  const file_case cases[] = {
      {"velk-console", {}, missing, "Could not find \"" + missing + "\": No such file or directory.\n"},
      {"velk-builtin", {}, loop, "Could not open \"" + loop + "\": Too many levels of symbolic links.\n"},
      {"velk", {"--mp3input"}, missing, "Could not find \"" + missing + "\": No such file or directory.\n"},
      {"velk", {"--mp3input"}, loop, "Could not open \"" + loop + "\": Too many levels of symbolic links.\n"},
      {"velk-console", {"--mp3input"}, loop, "Could not open \"" + loop + "\": Too many levels of symbolic links.\n"},
      {"velk-console", {}, under_file, "Could not find \"" + under_file + "\": Not a directory.\n"},
      {"velk", {}, missing, library_line + "Could not open sound file \"" + missing + "\": No such file or directory.\n"},
      {"velk", {}, loop,
       library_line + "Could not open sound file \"" + loop + "\": Too many levels of symbolic links.\n"},
      {"velk", {}, under_file, library_line + "Could not open sound file \"" + under_file + "\": Not a directory.\n"},
      {"velk", {"-r"}, missing,
       "WARNING: libsndfile may ignore -r and perform fseek's on the input.\n"
       "Compile without libsndfile if this is a problem.\n" +
           library_line + "Could not open sound file \"" + missing + "\": No such file or directory.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program << " " << c.in);
    std::vector<std::string> argv = {program_path(c.program)};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {c.in, out});
    const auto r = run_program(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A WAV or AIFF cut short of the samples its header announces is encoded as far as it goes,
// and the run ends with a warning that says how far; a complete file, a WAV streamed without
// a length and headerless input are not warned of.
TEST(InputRefusals, InputThatEndsBeforeItsHeaderSaysIsWarnedOfAtTheEnd) {
  const velk_test::pcm16 x = velk_test::sine(10000, 2, 44100, 440, 0.5);
  const std::string full_wav = velk_test::make_wav(x, 2, 44100);
  const std::string full_aiff = velk_test::make_aiff(x, 2, 44100);
  // The AIFF cut: its "COMM" still counts 10000 frames, its "SSND" claims their bytes.
  const std::string cut_aiff = full_aiff.substr(0, full_aiff.size() - 4 * 6000);
  struct cut_case {
    const char* what;
    std::string bytes;
    bool from_stdin;
    const char* warning;  // null: none
  };
  const cut_case cases[] = {
      {"cut WAV", full_wav.substr(0, full_wav.size() - 4 * 6000), false, "10000 samples per channel, 4000 were read"},
      {"cut WAV from standard input", full_wav.substr(0, full_wav.size() - 4 * 6000), true,
       "10000 samples per channel, 4000 were read"},
      {"cut AIFF", cut_aiff, false, "10000 samples per channel, 4000 were read"},
      {"complete WAV", full_wav, false, nullptr},
      {"complete WAV from standard input", full_wav, true, nullptr},
      {"complete AIFF", full_aiff, false, nullptr},
      {"WAV streamed without a length", with_data_length(full_wav, 0xFFFFFFFF), true, nullptr},
      {"headerless", velk_test::make_raw(x, true), false, nullptr},
  };
  scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  for (const char* program : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << program << ": " << c.what);
      const std::string in = dir.file("in.snd");
      const auto r = velk_test::run_on_bytes(program, {}, c.bytes, c.from_stdin, in, out);
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string name = c.from_stdin ? "stdin" : in;
      if (c.warning == nullptr) {
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
      } else {
        const std::string warning =
            "Warning: \"" + name + "\" ended early: its header announces " + c.warning + ".\n";
        ASSERT_GE(r.err.size(), warning.size()) << r.err;
        // Last, after the final progress line.
        EXPECT_EQ(r.err.substr(r.err.size() - warning.size()), warning) << r.err;
      }
    }
  }
}

// A WAV streamed without a length encodes as the same WAV with its length, from a pipe and
// from a file, in all three programs: its "data" length 0xFFFFFFFF without a word, or 0 with
// the samples after it (as some streaming tools write it, whatever their RIFF length) with a
// warning of how many samples were read. A "data" length of 0 at the end of the file, or
// before another chunk, is an empty input.
TEST(InputRefusals, WavStreamedWithoutALengthIsReadToItsEnd) {
  const velk_test::pcm16 x = velk_test::sine(20000, 2, 44100, 440, 0.5);
  const std::string full_wav = velk_test::make_wav(x, 2, 44100);
  const std::string empty_wav = velk_test::make_wav({}, 2, 44100);
  auto with_riff_length = [](std::string wav, uint32_t length) {
    for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<char>(length >> (8 * i));
    return wav;
  };
  const std::string no_data_length = with_data_length(full_wav, 0);
  const std::string list = riff_chunk("LIST", "INFOISFT" + le32(5) + std::string("velk\0", 5));
  struct streamed_case {
    const char* what;
    std::string bytes;
    bool whole;   // encodes as the whole WAV; otherwise as the empty one
    bool warned;  // of the samples read to the end
  };
  const streamed_case cases[] = {
      {"data and RIFF lengths 0xFFFFFFFF", with_riff_length(with_data_length(full_wav, 0xFFFFFFFF), 0xFFFFFFFF), true,
       false},
      {"data length 0, RIFF length 0xFFFFFFFF", with_riff_length(no_data_length, 0xFFFFFFFF), true, true},
      {"data length 0, RIFF length of the header", with_riff_length(no_data_length, 36), true, true},
      {"data and RIFF lengths 0", with_riff_length(no_data_length, 0), true, true},
      {"data length 0, RIFF length 8", with_riff_length(no_data_length, 8), true, true},
      {"data length 0 at the end", empty_wav, false, false},
      {"data length 0 before a LIST chunk", wav(riff_chunk("fmt ", fmt_body(2, 44100, 16)) + riff_chunk_header("data", 0) + list),
       false, false},
      {"data length 0, RIFF length 8, before a LIST chunk",
       with_riff_length(wav(riff_chunk("fmt ", fmt_body(2, 44100, 16)) + riff_chunk_header("data", 0) + list), 8), false,
       false},
  };
  scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  velk_test::write_file(dir.file("full.wav"), full_wav);
  velk_test::write_file(dir.file("empty.wav"), empty_wav);
  for (const char* program : kPrograms) {
    const auto whole = run_program({program_path(program), "-S", dir.file("full.wav"), out});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string whole_mp3 = velk_test::read_file(out);
    const auto empty = run_program({program_path(program), "-S", dir.file("empty.wav"), out});
    ASSERT_EQ(empty.status, 0) << empty.err;
    const std::string empty_mp3 = velk_test::read_file(out);
    for (const auto& c : cases) {
      velk_test::write_file(dir.file("streamed.wav"), c.bytes);
      for (bool from_stdin : {false, true}) {
        SCOPED_TRACE(testing::Message() << program << ": " << c.what << (from_stdin ? " from standard input" : ""));
        velk_test::run_options options;
        std::string in = dir.file("streamed.wav");
        if (from_stdin) {
          options.stdin_data = c.bytes;
          in = "-";
        }
        const auto r = run_program({program_path(program), "-S", in, out}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string mp3 = velk_test::read_file(out);
        EXPECT_TRUE(mp3 == (c.whole ? whole_mp3 : empty_mp3)) << mp3.size() << " bytes";
        if (c.whole) {
          // The samples came through, not silence in their place.
          const velk_test::mad_result decoded = velk_test::mad_decode(mp3);
          ASSERT_EQ(decoded.pcm.size(), 2u);
          const std::vector<double> middle(decoded.pcm[0].begin() + 4000, decoded.pcm[0].begin() + 16000);
          EXPECT_NEAR(velk_test::rms_dbfs(middle), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
        }
        if (c.warned) {
          const std::string warning = "Warning: the WAV header of \"" + std::string(from_stdin ? "stdin" : in) +
                                      "\" announces no samples; 20000 samples per channel were read to the end of the "
                                      "input.\n";
          ASSERT_GE(r.err.size(), warning.size()) << r.err;
          EXPECT_EQ(r.err.substr(r.err.size() - warning.size()), warning) << r.err;
          EXPECT_EQ(r.err.find("Warning"), r.err.rfind("Warning")) << "warned once: " << r.err;
        } else {
          EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        }
      }
    }
  }
}

// A WAV whose "data" length is 0 and whose samples are followed by chunks ("LIST", "id3 ")
// encodes as its clean twin, the same samples with their length: the chunks are not read as
// samples (no click at the end) and the warning counts only the samples and says where they
// ended. Samples that begin like a chunk ("ABCD") whose length runs past the end are samples,
// read to the end of the input. From a file, standard input (a pipe, and redirected from the
// file), and a named pipe, in all three programs; the long sine puts more than the bytes held
// back from a pipe in front of its chunks. A file is searched from its end, so a 300 KiB LIST
// chunk is found there; a pipe finds chunks only in the last 256 KiB it holds back, and reads
// that one as samples to the end, as the WAV whose "data" holds them gives them.
TEST(InputRefusals, WavWithoutALengthEndsAtTheChunksAfterItsSamples) {
  const std::string list = riff_chunk("LIST", "INFOISFT" + le32(6) + std::string("velk\0\0", 6));
  ASSERT_EQ(list.size(), 26u);
  const std::string id3 = riff_chunk("id3 ", "ID3" + std::string(1000, '\0'));
  // A long comment of 'x': read as samples, 1.74 s of a constant at -0.5 dBFS.
  const std::string big_list = riff_chunk("LIST", "INFOICMT" + le32(300 << 10) + std::string(300 << 10, 'x'));
  ASSERT_EQ(big_list.size() % 4, 0u);
  const velk_test::pcm16 sine = velk_test::sine(4410, 2, 44100, 440, 0.5);
  velk_test::pcm16 abcd = sine;
  abcd[0] = 0x4241;  // "AB"
  abcd[1] = 0x4443;  // "CD"; the length field after them is the sine's next sample, 1026 in both channels
  struct chunk_case {
    const char* what;
    velk_test::pcm16 samples;
    std::string chunks;
    bool beyond_a_pipe;  // the chunks are longer than a pipe's reader holds back
  };
  const chunk_case cases[] = {
      {"0.1 s of a sine, then a 26-byte LIST chunk", sine, list, false},
      {"samples that begin with ABCD", abcd, "", false},
      {"2.5 s of a sine, then an id3 and a LIST chunk", velk_test::sine(110250, 2, 44100, 440, 0.5), id3 + list, false},
      {"0.1 s of a sine, then a 300 KiB LIST chunk", sine, big_list, true},
  };
  enum class way { file, standard_input, standard_input_file, named_pipe };
  scratch_dir dir;
  const std::string out = dir.file("out.mp3");
  for (const char* program : kPrograms) {
    for (const auto& c : cases) {
      const std::string twin = velk_test::make_wav(c.samples, 2, 44100);
      velk_test::write_file(dir.file("twin.wav"), twin);
      const auto clean = run_program({program_path(program), "-S", dir.file("twin.wav"), out});
      ASSERT_EQ(clean.status, 0) << clean.err;
      const std::string twin_mp3 = velk_test::read_file(out);
      const std::string streamed = with_data_length(twin, 0) + c.chunks;
      // The same bytes with a "data" length that holds the chunks too, as a pipe reads them.
      std::string as_samples = with_data_length(streamed, static_cast<uint32_t>(streamed.size() - 44));
      for (int i = 0; i < 4; ++i) as_samples[4 + i] = static_cast<char>((streamed.size() - 8) >> (8 * i));
      velk_test::write_file(dir.file("as_samples.wav"), as_samples);
      const auto whole = run_program({program_path(program), "-S", dir.file("as_samples.wav"), out});
      ASSERT_EQ(whole.status, 0) << whole.err;
      const std::string as_samples_mp3 = velk_test::read_file(out);
      velk_test::write_file(dir.file("streamed.wav"), streamed);
      for (const way w : {way::file, way::standard_input, way::standard_input_file, way::named_pipe}) {
        SCOPED_TRACE(testing::Message() << program << ": " << c.what << ", way " << static_cast<int>(w));
        velk_test::run_options options;
        std::string in = dir.file("streamed.wav");
        std::string name = in;
        std::unique_ptr<pipe_input> pipe;
        if (w == way::standard_input) {
          options.stdin_data = streamed;
          in = "-";
          name = "stdin";
        } else if (w == way::standard_input_file) {
          options.stdin_file = dir.file("streamed.wav");
          in = "-";
          name = "stdin";
        } else if (w == way::named_pipe) {
          pipe = std::make_unique<pipe_input>(streamed);
          in = name = pipe->path();
        }
        const auto r = run_program({program_path(program), "-S", in, out}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string mp3 = velk_test::read_file(out);
        const bool a_pipe = w == way::standard_input || w == way::named_pipe;
        const bool chunks_read = a_pipe && c.beyond_a_pipe;
        if (chunks_read) {
          EXPECT_TRUE(mp3 == as_samples_mp3) << mp3.size() << " bytes, the WAV holding the chunks' "
                                             << as_samples_mp3.size();
        } else {
          EXPECT_TRUE(mp3 == twin_mp3) << mp3.size() << " bytes, the twin's " << twin_mp3.size();
        }
        const bool ended_at_chunks = !c.chunks.empty() && !chunks_read;
        const size_t samples_read = chunks_read ? (streamed.size() - 44) / 4 : c.samples.size() / 2;
        const std::string warning =
            "Warning: the WAV header of \"" + name + "\" announces no samples; " + std::to_string(samples_read) +
            " samples per channel were read " +
            (ended_at_chunks ? "up to the chunks at the end of the input" : "to the end of the input") + ".\n";
        ASSERT_GE(r.err.size(), warning.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - warning.size()), warning) << r.err;
        EXPECT_EQ(r.err.find("Warning"), r.err.rfind("Warning")) << "warned once: " << r.err;
        if (chunks_read) continue;
        // The last frame that holds sound stays at the sine's level: no chunk bytes at its end.
        const velk_test::mad_result decoded = velk_test::mad_decode(mp3);
        ASSERT_EQ(decoded.pcm.size(), 2u);
        const std::vector<double>& left = decoded.pcm[0];
        size_t last = left.size();
        while (last > 0 && left[last - 1] == 0) --last;
        double peak = 0;
        for (size_t i = last > 1152 ? last - 1152 : 0; i < last; ++i) peak = std::max(peak, std::fabs(left[i]));
        EXPECT_LT(peak, 0.5 * 32767 * 1.02);
      }
    }
  }
}

}  // namespace
