// Damaged MP3 streams judged against their clean twins through the MP3-input glue, for the
// sweeps of MP3 input: the streams they damage (frames of one shape from the test frame
// writer, their padding set as an encoder sets it, with a head frame or an ID3v2 tag in
// front where a sweep asks), and the judgement of a damaged stream's run: the input opens as
// the clean stream does, delivers as many frames (less those whose bytes the damage removed
// outright), warns at the damaged frame's byte offset (and only where damage is), prints
// nothing but warnings and the decoder's own lines, and the frames in front of the damage
// (every frame, where the header was mended) decode as the clean stream's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/decoder/frame_writer.h"
#include "tests/input/glue_run.h"

namespace velk_test {

constexpr int kSweepFrames = 12;

struct sweep_stream {
  std::string name;
  int mode = 0;
  std::string bytes;
  std::vector<size_t> offsets;  // of every audio frame
};

sweep_stream make_stream(const stream_shape& s, int frames = kSweepFrames);
// `s` behind `prefix` (a head frame, a tag): the offsets move with it.
sweep_stream behind(const std::string& prefix, const sweep_stream& s, const std::string& name);

// Header bit `bit` counted from the first sync bit.
void flip_header_bit(std::string* bytes, size_t frame_at, int bit);
// The header field bit `bit` belongs to.
const char* field_of(int bit);

std::vector<std::string> lines_of(const std::string& text);
// The damage warning that names byte offset `offset`, or an empty text.
std::string warning_at(const std::vector<std::string>& lines, size_t offset);

struct damage_case {
  std::string what;
  const glue_run* clean;
  std::string bytes;
  std::vector<size_t> damaged;  // byte offsets of the damaged frames, in order; none: no warning
  size_t first_frame;           // index of the first damaged audio frame
  std::string group;            // what the summary counts it under
  int frames_removed = 0;       // frames whose bytes the damage took out whole
  // False where damage may leave nothing to see: a warning at `damaged` may stand, or none.
  bool warned = true;
};

// What the glue did wrong on a damaged stream, against its clean twin; empty when nothing.
std::string judge(const damage_case& c, const glue_run& r);
// Runs every case, shows the first failure of each group in full (every one with
// VELK_SWEEP_SHOW_ALL=1 in the environment) and counts the rest.
void run_table(const std::vector<damage_case>& cases);

}  // namespace velk_test
