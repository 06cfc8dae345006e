// Test helpers: the system's decoder run over a whole stream in chunks, and the comparison
// of its PCM with the reference decoder's.
#pragma once

#include <string>
#include <vector>

namespace velk_test {

struct decoded_stream {
  int channels = 0;
  int frames = 0;            // frames that gave samples
  int calls_ok = 0;          // dec_decode results of 0
  bool ended_with_error = false;
  std::vector<std::vector<double>> pcm;
};

// Feeds the stream in chunks of the given sizes (repeated) and drains queued frames.
decoded_stream decode_with_velk(const std::string& mp3, const std::vector<int>& chunk_sizes = {4096});

struct pcm_match {
  size_t compared = 0;
  size_t within_one = 0;
  double worst = 0;
  double reference_rms = 0;
  double fraction() const { return compared ? static_cast<double>(within_one) / compared : 0.0; }
};

// Compares channel by channel from `offset` samples into ours.
pcm_match compare_pcm(const std::vector<std::vector<double>>& ours, const std::vector<std::vector<double>>& reference,
                      size_t offset = 0);

}  // namespace velk_test
