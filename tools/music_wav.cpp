// Writes generated program material (tools/music_source.h) as a 16-bit stereo 48 kHz WAV
// file: the input that bench/ times the encoder on. The same seed and length give the same
// file.
//
// Usage: music_wav <seconds> <seed> <output.wav>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/music_source.h"

namespace {

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <seconds> <seed> <output.wav>\n", argv[0]);
    return 1;
  }
  const double seconds = std::atof(argv[1]);
  // The song is mixed in memory, some 40 bytes a sample frame: ten minutes take 1.2 GB.
  if (!(seconds > 0 && seconds <= 600)) {
    std::fprintf(stderr, "%s: seconds must be between 0 and 600\n", argv[0]);
    return 1;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long seed = std::strtoull(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || errno != 0 || argv[2][0] == '-') {
    std::fprintf(stderr, "%s: the seed must be a whole number from 0 to 2^64-1\n", argv[0]);
    return 1;
  }

  const std::vector<int16_t> pcm = music_render(seed, seconds);
  const auto data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::vector<uint8_t> wav;
  wav.reserve(44 + data_bytes);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put_le(wav, 36 + data_bytes, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, kMusicChannels, 2);
  put_le(wav, kMusicRateHz, 4);
  put_le(wav, kMusicRateHz * kMusicChannels * 2, 4);
  put_le(wav, kMusicChannels * 2, 2);
  put_le(wav, 16, 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put_le(wav, data_bytes, 4);
  for (int16_t sample : pcm) put_le(wav, static_cast<uint16_t>(sample), 2);

  FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  const bool written = std::fwrite(wav.data(), 1, wav.size(), out) == wav.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[3]);
    return 1;
  }
  return 0;
}
