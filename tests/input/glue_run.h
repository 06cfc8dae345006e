// The MP3-input glue run as the input layer runs it, for the tests of MP3 input: the bytes
// opened as a file, every frame pulled until the end, what the glue printed captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk_test {

struct glue_run {
  int open_result = 0;
  int channels = 0, rate = 0;
  uint32_t samples = 0;  // what the open said the input holds (0xFFFFFFFF: unknown)
  std::vector<int> frame_sizes;
  std::vector<int16_t> pcm[2];
  std::string err;  // what the glue printed
};

glue_run run_glue_on_file(const std::string& bytes);

}  // namespace velk_test
