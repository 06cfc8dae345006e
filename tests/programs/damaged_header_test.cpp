// RIFF and FORM files the built-in reader cannot walk are refused, from a file and from
// standard input, before the output is created, rather than encoded as header bytes and
// byte-swapped samples; AIFF-C PCM is read as what it is. velk reads the same files
// through libsndfile alike from a file and from a pipe.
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

// The two programs whose own reader must refuse every case in damaged_files() with the exact
// message; velk is only held to agreeing with itself.
const char* const kBuiltinPrograms[] = {"velk-console", "velk-builtin"};

// One file the built-in reader must refuse: a label for the trace, the complete file bytes, and
// the text expected on standard error.
struct damaged_case {
  const char* what;
  std::string bytes;
  const char* message;  // after "Cannot read the "; "%s" stands for the input's name
};

// Returns count one-byte JUNK chunks; placed after the fmt chunk, 19 of them make the data chunk
// the 21st, one past the 20 chunks the reader searches.
std::string junk_chunks(int count) {
  std::string junk;
  for (int i = 0; i < count; ++i) junk += riff_chunk("JUNK", "j");
  return junk;
}

// Builds the cases afresh on each call, so both tests walk the same list; each file keeps valid
// chunks around a single defect, with 3000 stereo frames of samples and a COMM chunk declaring
// those 3000 frames.
std::vector<damaged_case> damaged_files() {
  const std::string samples = velk_test::make_raw(velk_test::sine(3000, 2, 44100, 440, 0.5), false);
  const std::string fmt = riff_chunk("fmt ", fmt_body(2, 44100, 16));
  const std::string comm = aiff_chunk("COMM", comm_body(2, 3000, 16, ext80_of(44100)));
  // For RIFX, 36 plus the sample bytes is the RIFF size of a canonical 44-byte WAV header, written
  // big-endian; the AIFF-C cases append a compression type and two zero bytes to the COMM body,
  // which the last case leaves out.
  std::vector<damaged_case> cases = {
      {"WAV without a data chunk", wav(fmt + riff_chunk("LIST", samples)), "WAV header of \"%s\": it has no \"data\" chunk.\n"},
      {"WAV with data as its 21st chunk", wav(fmt + junk_chunks(19) + riff_chunk("data", samples)),
       "WAV header of \"%s\": no \"data\" chunk among its first 20 chunks.\n"},
      {"WAV with a 14-byte fmt chunk", wav(riff_chunk("fmt ", fmt_body(2, 44100, 16).substr(0, 14)) + riff_chunk("data", samples)),
       "WAV header of \"%s\": its \"fmt \" chunk is shorter than 16 bytes.\n"},
      {"WAV with a chunk longer than the file", wav(fmt + riff_chunk_header("LIST", 0x7FFFFFF0u) + samples),
       "WAV header of \"%s\": it ends inside its header, or a chunk runs past the end of the file.\n"},
      {"WAV of 10 bytes", wav("").substr(0, 10), "WAV header of \"%s\": it ends inside its header, or a chunk runs past the end of the file.\n"},
      {"RIFF of another form", wav(fmt + riff_chunk("data", samples), "AVI "), "WAV header of \"%s\": its RIFF form is not WAVE.\n"},
      {"RIFX", "RIFX" + be32(36 + static_cast<uint32_t>(samples.size())) + "WAVE" + samples,
       "WAV header of \"%s\": big-endian (RIFX) files are not supported.\n"},
      {"RF64", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + riff_chunk("ds64", std::string(28, '\0')) + fmt + riff_chunk("data", samples),
       "WAV header of \"%s\": RF64 files are not supported.\n"},
      {"AIFF without an SSND chunk", aiff(comm + aiff_chunk("ANNO", samples)), "AIFF header of \"%s\": it has no \"SSND\" chunk.\n"},
      {"AIFF with a 10-byte COMM chunk", aiff(aiff_chunk("COMM", comm_body(2, 3000, 16, ext80_of(44100)).substr(0, 10)) + ssnd_chunk(samples)),
       "AIFF header of \"%s\": its \"COMM\" chunk is too short.\n"},
      {"AIFF cut inside its COMM chunk", aiff(comm).substr(0, 30), "AIFF header of \"%s\": it ends inside its header, or a chunk runs past the end of the file.\n"},
      {"FORM of another type", aiff(aiff_chunk("BODY", samples), "8SVX"), "AIFF header of \"%s\": its FORM type is neither AIFF nor AIFC.\n"},
      {"AIFF-C u-law", aiff(aiff_chunk("COMM", comm_body(2, 3000, 16, ext80_of(44100)) + "ulaw" + std::string(2, '\0')) + ssnd_chunk(samples), "AIFC"),
       "AIFF header of \"%s\": AIFF-C compression \"ulaw\" is not supported.\n"},
      {"AIFF-C float", aiff(aiff_chunk("COMM", comm_body(2, 3000, 32, ext80_of(44100)) + "fl32" + std::string(2, '\0')) + ssnd_chunk(samples), "AIFC"),
       "AIFF header of \"%s\": AIFF-C compression \"fl32\" is not supported.\n"},
      {"AIFF-C with the COMM chunk of AIFF", aiff(comm + ssnd_chunk(samples), "AIFC"), "AIFF header of \"%s\": its \"COMM\" chunk is too short.\n"},
  };
  return cases;
}

// Replaces the first "%s" with the name; every message in damaged_files() holds one, and without
// it find gives npos and replace throws std::out_of_range.
std::string with_name(std::string message, const std::string& name) {
  const size_t at = message.find("%s");
  return message.replace(at, 2, name);
}

// Each case runs through both programs twice, naming the file and then passing "-" with the bytes
// on standard input; the error names the input as given, so "-" for standard input.
TEST(DamagedHeader, RefusedByNameFromFilesAndStandardInputBeforeTheOutputIsCreated) {
  scratch_dir dir;
  const std::string in = dir.file("in.snd");
  const std::string out = dir.file("out.mp3");
  for (const auto& c : damaged_files()) {
    velk_test::write_file(in, c.bytes);
    for (const char* program : kBuiltinPrograms) {
      for (const bool from_stdin : {false, true}) {
        SCOPED_TRACE(testing::Message() << program << ": " << c.what << (from_stdin ? " from standard input" : ""));
        velk_test::run_options options;
        if (from_stdin) options.stdin_data = c.bytes;
        const auto r = run_program({program_path(program), from_stdin ? "-" : in, out}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot read the " + with_name(c.message, from_stdin ? "-" : in));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(out));
      }
    }
  }
}

// libsndfile judges these files itself; whatever it makes of one, a pipe makes the same.
// (The name has no extension: for some the library guesses a format from it.)
TEST(DamagedHeader, VelkReadsThemAlikeFromAFileAndAPipe) {
  scratch_dir dir;
  const std::string in = dir.file("in");
  const std::string out = dir.file("out.mp3");
  for (const auto& c : damaged_files()) {
    SCOPED_TRACE(c.what);
    velk_test::write_file(in, c.bytes);
    const auto from_file = run_program({program_path("velk"), "-S", in, out});
    // "(none)" stands for a file run that left no output; removing it before the pipe run means
    // the MP3 read afterwards can only be that run's.
    const std::string file_mp3 = std::filesystem::exists(out) ? velk_test::read_file(out) : "(none)";
    std::filesystem::remove(out);
    velk_test::run_options options;
    options.stdin_data = c.bytes;
    const auto from_pipe = run_program({program_path("velk"), "-S", "-", out}, options);
    // libsndfile may accept or refuse each file; only a plain success or refusal passes, and the
    // pipe must end the same way.
    EXPECT_TRUE(from_file.status == 0 || from_file.status == 1) << from_file.status << from_file.err;
    EXPECT_EQ(from_pipe.status, from_file.status) << from_pipe.err;
    if (from_file.status == 0) {
      // A successful pipe run must write byte for byte the file run's MP3; comparing inside
      // EXPECT_TRUE keeps the binary streams out of the failure message.
      EXPECT_TRUE(velk_test::read_file(out) == file_mp3);
    }
    std::filesystem::remove(out);
  }
}

// AIFF-C with 16-bit NONE (big-endian) or sowt (little-endian) data encodes as the WAV of
// the same samples, through every program.
TEST(DamagedHeader, AifcPcmEncodesLikeTheWavOfItsSamples) {
  scratch_dir dir;
  // 20000 stereo frames at 44.1 kHz, written as a WAV and as AIFF-C with big-endian NONE and
  // little-endian sowt data.
  const velk_test::pcm16 x = velk_test::music_like(20000, 2, 44100, 41);
  velk_test::write_file(dir.file("in.wav"), velk_test::make_wav(x, 2, 44100));
  velk_test::write_file(dir.file("none.aifc"), velk_test::make_aifc(x, 2, 44100, "NONE"));
  velk_test::write_file(dir.file("sowt.aifc"), velk_test::make_aifc(x, 2, 44100, "sowt"));
  // Each program is compared with its own encoding of the WAV, not with the other programs.
  for (const char* program : {"velk", "velk-console", "velk-builtin"}) {
    const auto wav_run = run_program({program_path(program), "-S", dir.file("in.wav"), dir.file("wav.mp3")});
    ASSERT_EQ(wav_run.status, 0) << wav_run.err;
    for (const char* name : {"none.aifc", "sowt.aifc"}) {
      SCOPED_TRACE(testing::Message() << program << ": " << name);
      const auto r = run_program({program_path(program), "-S", dir.file(name), dir.file("aifc.mp3")});
      EXPECT_EQ(r.status, 0) << r.err;
      // No raw-input notice: the AIFF-C header was recognized rather than the file being read as
      // headerless.
      EXPECT_EQ(r.err.find("Assuming raw"), std::string::npos) << r.err;
      // Byte-identical output with -S; aifc.mp3 and wav.mp3 are overwritten for each name and
      // program and read right after the run.
      EXPECT_TRUE(velk_test::read_file(dir.file("aifc.mp3")) == velk_test::read_file(dir.file("wav.mp3")));
    }
  }
}

}  // namespace
