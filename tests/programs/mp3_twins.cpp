/*
 * Builds MP3 test inputs by encoding synthetic WAV files with velk-console from a fixed recipe
 * table, and re-encodes them through a chosen program, keeping the run's status and stderr, the
 * output bytes and a walk of its frames. A workbench caches encoded streams by recipe name and
 * clean "twin" re-encodes by program and name, making each on first request in its scratch
 * directory. expect_like_twin checks a run on altered input against its clean twin: success, an
 * allowed message, the same frame count, a clean 44100 Hz decode and, if asked, identical bytes.
 */
#include "tests/programs/mp3_twins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/decoder/frame_writer.h"
#include "tests/support/mad_decode.h"
#include "tests/support/signals.h"

namespace velk_test {
namespace {

base_stream encode(const scratch_dir& dir, const recipe& r) {
  const std::string name = r.name;
  const std::string wav = dir.file(name + ".wav");
  write_file(wav, make_wav(music_like(r.rate_hz * r.seconds, r.channels, r.rate_hz, r.seed), r.channels, r.rate_hz));
  std::vector<std::string> argv = {program_path("velk-console"), "-S"};
  argv.insert(argv.end(), r.options.begin(), r.options.end());
  argv.push_back(wav);
  argv.push_back(dir.file(name + ".mp3"));
  const program_result made = run_program(argv);
  EXPECT_EQ(made.status, 0) << name << "\n" << made.err;
  base_stream b;
  b.mp3 = read_file(dir.file(name + ".mp3"));
  const stream_walk walk = walk_stream(b.mp3);
  EXPECT_EQ(walk.problem, "") << name;
  b.frames = walk.frames;
  // A Xing tag would follow the first frame's 4-byte header and its side information, so with 32
  // bytes of side information it is looked for at offset 36; with no frames at all, at offset 4.
  const size_t tag_at = 4 + static_cast<size_t>(b.frames.empty() ? 0 : b.frames[0].side_info_bytes);
  // head_frames is 1 when the first frame carries the Xing tag rather than audio, else 0.
  b.head_frames = b.mp3.compare(tag_at, 4, "Xing") == 0 ? 1 : 0;
  return b;
}

}  // namespace

const std::vector<recipe>& recipes() {
  // Built once on the first call; every caller gets the same table, so lookups by name stay valid
  // for the whole run.
  static const std::vector<recipe> all = {
      {"cbr_long", 30, 44100, 2, 5, {"-b", "128"}},
      {"vbr_long", 30, 44100, 2, 5, {"-V", "2"}},
      {"cbr", 5, 44100, 2, 5, {"-b", "128"}},
      {"cbr_tagged", 5, 44100, 2, 5, {"-b", "128", "--tt", "First"}},
      {"second", 3, 44100, 2, 9, {"-b", "128"}},
      {"second_tagged", 3, 44100, 2, 9, {"-b", "128", "--tt", "Second"}},
      {"vbr", 5, 44100, 2, 5, {"-V", "2"}},
      {"second_vbr", 3, 44100, 2, 9, {"-V", "2"}},
      {"vbr9", 5, 44100, 2, 5, {"-V", "9"}},
      {"vbr_no_xing", 3, 44100, 2, 5, {"-V", "2", "-t"}},
      {"crc", 5, 44100, 2, 5, {"-p", "-b", "128"}},
      {"mono", 3, 44100, 1, 5, {"-b", "96"}},
      {"dual", 3, 44100, 2, 5, {"-m", "d", "-b", "192"}},
      {"lsf", 2, 22050, 2, 5, {"-b", "64"}},
      {"at_48k", 1, 48000, 2, 5, {"-b", "128"}},
      {"second_crc", 3, 44100, 2, 9, {"-p", "-b", "128"}},
      {"vbr_crc_no_xing", 5, 44100, 2, 5, {"-p", "-V", "2", "-t"}},
      {"vbr_crc", 13, 44100, 2, 5, {"-p", "-V", "2"}},
      {"vbr_plain", 13, 44100, 2, 5, {"-V", "2"}},
      {"vbr0", 5, 44100, 2, 5, {"-V", "0"}},
      {"vbr_minute", 60, 44100, 2, 7, {"-V", "2"}},
  };
  return all;
}

reencode reencode_file(const std::string& program, const std::string& in, const std::string& out) {
  // The old output goes first, so a run that writes nothing can't be read back as an earlier run's
  // file of the same name.
  std::remove(out.c_str());
  reencode r;
  r.run = run_program({program_path(program), "-S", in, out});
  r.mp3 = read_file(out);
  r.walk = walk_stream(r.mp3);
  return r;
}

// Cuts everything from the banner through the end of the "Encoding as" line, keeping text before
// and after; if either marker is missing, all of stderr comes back, so a clean run yields "".
std::string messages(const std::string& err) {
  const size_t banner = err.find("VELK version");
  const size_t encoding = err.find("Encoding as");
  if (banner == std::string::npos || encoding == std::string::npos) return err;
  const size_t after = err.find('\n', encoding);
  return err.substr(0, banner) + (after == std::string::npos ? "" : err.substr(after + 1));
}

std::string ape_tag() {
  // One item: value length 5, flags 0, the key "Album" ended by a NUL, then the value "Tests".
  const std::string items = le32(5) + le32(0) + "Album" + '\0' + "Tests";
  // The size counts the items plus the 32-byte frame that follows them.
  const uint32_t size = static_cast<uint32_t>(items.size() + 32);
  return ape_frame(size, true) + items + ape_frame(size, false);
}

const base_stream& workbench::stream(const std::string& name) {
  auto it = streams.find(name);
  if (it == streams.end()) {
    const auto r = std::find_if(recipes().begin(), recipes().end(), [&](const recipe& c) { return name == c.name; });
    // An unknown name fails the test but still caches an empty stream, so repeated calls report it
    // once.
    if (r == recipes().end()) ADD_FAILURE() << "no recipe for " << name;
    it = streams.emplace(name, r == recipes().end() ? base_stream{} : encode(dir, *r)).first;
  }
  return it->second;
}

const reencode& workbench::twin(const std::string& program, const std::string& name, const std::string& bytes) {
  // An empty bytes argument means the recipe's own stream; the key ignores bytes, so the first
  // call for a program and name decides the twin.
  const std::string key = program + "-" + name;
  auto it = twins.find(key);
  if (it == twins.end()) {
    const std::string in = dir.file(key + ".mp3");
    write_file(in, bytes.empty() ? stream(name).mp3 : bytes);
    it = twins.emplace(key, reencode_file(program, in, dir.file(key + "-out.mp3"))).first;
    // Checked only when the twin is made: it must succeed and print nothing beyond the banner.
    EXPECT_EQ(it->second.run.status, 0) << key << "\n" << it->second.run.err;
    EXPECT_EQ(messages(it->second.run.err), "") << key << ": the clean twin";
  }
  return it->second;
}

reencode workbench::run(const std::string& program, const std::string& bytes) const {
  // Not cached: every call overwrites the same input and output files.
  const std::string in = dir.file("input.mp3");
  write_file(in, bytes);
  return reencode_file(program, in, dir.file("output.mp3"));
}

void expect_like_twin(const char* program, const twin_case& c, const reencode& r, const reencode& twin) {
  const std::string what = std::string(program) + ": " + c.what;
  ASSERT_EQ(r.run.status, 0) << what << "\n" << r.run.err;
  const std::string said = messages(r.run.err);
  // The stripped stderr must equal one of the case's allowed messages exactly.
  EXPECT_TRUE(std::find(c.messages.begin(), c.messages.end(), said) != c.messages.end())
      << what << ": said\n" << said << "expected\n" << c.messages[0];
  EXPECT_EQ(r.walk.problem, "") << what;
  EXPECT_EQ(r.walk.frames.size(), twin.walk.frames.size()) << what;
  const mad_result again = mad_decode(r.mp3);
  EXPECT_TRUE(again.errors.empty()) << what;
  EXPECT_EQ(again.sample_rate, 44100) << what;
  if (c.same_bytes) {
    EXPECT_TRUE(r.mp3 == twin.mp3) << what << ": the re-encode differs from the clean twin's";
  }}

}  // namespace velk_test
