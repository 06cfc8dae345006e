/*
 * Writes the bytes to a scratch file, opens them through the MP3-input glue, and pulls frames
 * until a pull returns 0 samples. Both channel buffers of each frame are appended to the result,
 * and everything printed to stderr during the open and the pulls is captured.
 */
#include "tests/input/glue_run.h"

#include <cstdio>
#include <memory>

#include "input/mp3_input.h"
#include "tests/support/capture_stream.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

struct glue_buffers {
  mp3_input_state state;
  pcm_frame_buffer pcm;
};

// A stream of so many frames is a glue that does not end.
constexpr int kMostFrames = 1 << 20;

}  // namespace

glue_run run_glue_on_file(const std::string& bytes) {
  scratch_dir dir;
  const std::string path = dir.file("in.mp3");
  write_file(path, bytes);
  FILE* file = std::fopen(path.c_str(), "rb");
  glue_run r;
  // The decoder state and PCM buffer are allocated on the heap instead of in this frame.
  auto b = std::make_unique<glue_buffers>();
  r.err = capture_stderr([&] {
    int kbps = 0;
    r.open_result = input_mp3_open(&b->state, file, &r.channels, &r.rate, &kbps, &r.samples);
    // After a failed open, frame_sizes and pcm stay empty and open_result holds the code.
    if (r.open_result != 0) return;
    // The kMostFrames cap ends the run even if the glue never reports an end.
    for (int frames = 0; frames < kMostFrames; ++frames) {
      const int n = input_pull_mp3_frame(&b->state, file, b->pcm, r.channels, false);
      if (n == 0) break;
      r.frame_sizes.push_back(n);
      // Both channels are copied whatever the channel count.
      for (int c = 0; c < 2; ++c) r.pcm[c].insert(r.pcm[c].end(), b->pcm[c], b->pcm[c] + n);
    }
  });
  std::fclose(file);
  return r;
}

}  // namespace velk_test
