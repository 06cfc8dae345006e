/*
 * Builds the whole file in memory, a 44-byte header followed by the samples, and then writes it
 * with a single fwrite. The result tells a failed open apart from a failed write or close.
 */
#include "tools/wav_file.h"

#include <cstdio>

namespace {

// Writes the low byte first, so the value 0x1234 with two bytes gives 0x34, 0x12.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

wav_write_result wav_write_pcm16(const char* path, int rate_hz, int channels, const std::vector<int16_t>& interleaved) {
  const auto data_bytes = static_cast<uint32_t>(interleaved.size() * 2);
  const auto rate = static_cast<uint32_t>(rate_hz);
  const auto block = static_cast<uint32_t>(channels * 2);
  std::vector<uint8_t> wav;
  wav.reserve(44 + data_bytes);
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: the 36 remaining header bytes plus the data.
  put_le(wav, 36 + data_bytes, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, static_cast<uint32_t>(channels), 2);
  put_le(wav, rate, 4);
  // Byte rate: at 48000 Hz in stereo, 48000 × 4 = 192000.
  put_le(wav, rate * block, 4);
  put_le(wav, block, 2);
  put_le(wav, 16, 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put_le(wav, data_bytes, 4);
  for (int16_t sample : interleaved) put_le(wav, static_cast<uint16_t>(sample), 2);

  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return WAV_NOT_CREATED;
  const bool written = std::fwrite(wav.data(), 1, wav.size(), out) == wav.size();
  // The file is closed even when fwrite fell short.
  if (std::fclose(out) != 0 || !written) return WAV_NOT_WRITTEN;
  return WAV_WRITTEN;
}
