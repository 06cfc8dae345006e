// Decodes an MP3 byte stream with libmad, the independent reference decoder of the tests,
// into 16-bit PCM, counting every decoding error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk_test {

struct mad_result {
  int frames = 0;                 // frames decoded (a Xing frame counts: libmad decodes it as silence)
  int channels = 0;
  int sample_rate = 0;
  std::vector<std::vector<double>> pcm;  // per channel, 16-bit scale, rounded and clipped
  std::vector<std::string> errors;       // libmad's error texts with the frame number
};

// A trailing ID3v1 tag ("TAG" in the last 128 bytes) is removed before decoding.
mad_result mad_decode(const std::string& mp3);

}  // namespace velk_test
