// MP3 input judged against clean twins through the three programs: base streams that
// velk-console writes from generated music, each encoded once per test, the re-encodes of the
// clean twins (the bytes before the damage, re-encoded by the same program), and the checks
// of a damaged stream's re-encode against its twin's.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/mp3_stream.h"
#include "tests/support/mp3_warnings.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace velk_test {

// The decoded stream runs this many samples behind the input (the encoder's look-ahead,
// one granule of MDCT overlap and one sample of filter-bank delay); a 44.1 kHz re-encode
// holds the input's frames and this delay rounded up to whole frames.
constexpr long kStreamDelay = 1329;
constexpr long kDelaySamples = (kStreamDelay + 1151) / 1152 * 1152;

struct base_stream {
  std::string mp3;
  std::vector<frame_fields> frames;
  size_t head_frames = 0;  // 1 when the first frame is a Xing frame, which holds no audio

  size_t at(size_t frame) const { return frame < frames.size() ? frames[frame].offset : mp3.size(); }
  size_t length(size_t frame) const { return at(frame + 1) - at(frame); }
  // Frame `frame` as a warning names it: its offset (moved by `shift`) and its time.
  warned_place place(size_t frame, long long shift = 0) const {
    return {static_cast<long long>(at(frame)) + shift, static_cast<long long>(frame - head_frames)};
  }
};

// How velk-console writes a base stream from music_like.
struct recipe {
  const char* name;
  int seconds;
  int rate_hz;
  int channels;
  uint32_t seed;
  std::vector<std::string> options;
};
const std::vector<recipe>& recipes();

struct reencode {
  program_result run;
  std::string mp3;  // the output file
  stream_walk walk;
};

// `program` -S on `in`, writing `out`.
reencode reencode_file(const std::string& program, const std::string& in, const std::string& out);
// What a run printed besides its banner (from "VELK version" to the "Encoding as" line).
std::string messages(const std::string& err);
// An APE tag of one item, with its header and footer.
std::string ape_tag();

constexpr const char* kPrograms[] = {"velk-console", "velk-builtin", "velk"};

// The files of a test: the base streams, each encoded once for the three programs, which run
// in sequence, and the re-encodes of the clean twins, once for each program.
struct workbench {
  scratch_dir dir;
  std::map<std::string, base_stream> streams;
  std::map<std::string, reencode> twins;

  const base_stream& stream(const std::string& name);
  // The re-encode of the clean twin `name` (a base stream unless `bytes` are given).
  const reencode& twin(const std::string& program, const std::string& name, const std::string& bytes = "");
  reencode run(const std::string& program, const std::string& bytes) const;
};

// Bytes that cost the stream nothing or exactly their frames: the messages the program may
// print (one of these, besides the banner), and a re-encode as long as the clean twin's.
struct twin_case {
  std::string what;
  std::string bytes;
  const char* twin;
  std::vector<std::string> messages;
  bool same_bytes = false;  // the re-encode is the twin's, byte for byte
};

void expect_like_twin(const char* program, const twin_case& c, const reencode& r, const reencode& twin);

}  // namespace velk_test
