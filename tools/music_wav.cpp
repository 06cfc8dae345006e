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
#include "tools/wav_file.h"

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
  switch (wav_write_pcm16(argv[3], kMusicRateHz, kMusicChannels, pcm)) {
    case WAV_WRITTEN: return 0;
    case WAV_NOT_CREATED: std::perror(argv[3]); return 1;
    case WAV_NOT_WRITTEN: break;
  }
  std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[3]);
  return 1;
}
