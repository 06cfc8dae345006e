/*
 * Drives the system's decoder over a whole in-memory stream and gathers its PCM per channel, then
 * scores that PCM against a reference. decode_with_velk feeds the bytes in cycling chunk sizes and
 * drains every queued frame before feeding more. At the end it flushes with empty input. All
 * decoder state lives in one heap-allocated dec_state. compare_pcm lines up the two sample sets
 * with an optional offset and counts how many samples differ by at most one.
 */
#include "tests/decoder/decode_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "decoder/dec_interface.h"

namespace velk_test {

decoded_stream decode_with_velk(const std::string& mp3, const std::vector<int>& chunk_sizes) {
  auto state = std::make_unique<dec_state>();
  dec_init(state.get());
  decoded_stream result;
  // The buffer has room for 2304 samples of two channels; its size is passed in bytes, hence the
  // factor of 2.
  std::vector<int16_t> out(2304 * 2);
  size_t pos = 0;
  size_t chunk = 0;
  // Every OK result is counted, but only results with bytes count as frames. The channel count is
  // fixed by the first such frame.
  const auto take = [&](int r, int bytes) {
    if (r != DEC_OK) return;
    ++result.calls_ok;
    if (bytes == 0) return;
    const int channels = state->frame.channels;
    if (result.channels == 0) {
      result.channels = channels;
      result.pcm.resize(static_cast<size_t>(channels));
    }
    ++result.frames;
    const int samples = bytes / 2 / channels;
    for (int i = 0; i < samples; ++i) {
      for (int c = 0; c < static_cast<int>(result.pcm.size()); ++c) {
        // If a later frame has fewer channels, its last channel fills the missing ones.
        result.pcm[static_cast<size_t>(c)].push_back(out[static_cast<size_t>(i * channels + std::min(c, channels - 1))]);
      }
    }
  };
  for (;;) {
    int r;
    int bytes = 0;
    if (pos < mp3.size()) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk_sizes[chunk++ % chunk_sizes.size()]), mp3.size() - pos));
      r = dec_decode(state.get(), reinterpret_cast<const uint8_t*>(mp3.data()) + pos, n, out.data(),
                     static_cast<int>(out.size() * 2), &bytes);
      pos += static_cast<size_t>(n);
    } else {
      // Once the input is spent, empty calls flush what the decoder holds. The first result that
      // is not OK ends the stream, and it is flagged as an error only for DEC_ERROR.
      r = dec_decode(state.get(), nullptr, 0, out.data(), static_cast<int>(out.size() * 2), &bytes);
      if (r != DEC_OK) {
        result.ended_with_error = r == DEC_ERROR;
        break;
      }
    }
    if (r == DEC_ERROR) {
      result.ended_with_error = true;
      break;
    }
    take(r, bytes);
    // Drain every frame already queued before feeding more.
    while (r == DEC_OK) {
      bytes = 0;
      r = dec_decode(state.get(), nullptr, 0, out.data(), static_cast<int>(out.size() * 2), &bytes);
      take(r, bytes);
    }
    if (r == DEC_ERROR) {
      result.ended_with_error = true;
      break;
    }
  }
  return result;
}

pcm_match compare_pcm(const std::vector<std::vector<double>>& ours, const std::vector<std::vector<double>>& reference,
                      size_t offset) {
  pcm_match m;
  double energy = 0;
  for (size_t c = 0; c < std::min(ours.size(), reference.size()); ++c) {
    const size_t n = std::min(ours[c].size() > offset ? ours[c].size() - offset : 0, reference[c].size());
    for (size_t i = 0; i < n; ++i) {
      const double d = std::fabs(ours[c][i + offset] - reference[c][i]);
      m.worst = std::max(m.worst, d);
      if (d <= 1.0) ++m.within_one;
      ++m.compared;
      energy += reference[c][i] * reference[c][i];
    }
  }
  // This is the RMS of the reference over the compared samples only; with nothing compared it is
  // 0.
  m.reference_rms = m.compared ? std::sqrt(energy / m.compared) : 0;
  return m;
}

}  // namespace velk_test
