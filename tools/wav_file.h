// Writes 16-bit PCM WAV files for the tools that generate test and benchmark material.
#pragma once

#include <cstdint>
#include <vector>

enum wav_write_result : int {
  WAV_WRITTEN = 0,
  WAV_NOT_CREATED,  // the file could not be opened for writing (errno tells why)
  WAV_NOT_WRITTEN,  // writing or closing it failed
};

// `interleaved` holds the samples of all channels, frame by frame.
wav_write_result wav_write_pcm16(const char* path, int rate_hz, int channels, const std::vector<int16_t>& interleaved);
