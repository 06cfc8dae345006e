// Inputs that push the loops to their bounds (silence, full-scale square waves, white noise
// at 0 dBFS, impulses, DC) under every loop variant: each run ends, and its stream decodes
// without an error and follows the frame rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/e2e_support.h"

namespace {

using velk_test::pcm16;

// Each sample's level comes from the parity of the half-periods elapsed: at 1000 Hz and 44100 Hz,
// samples 0 to 22 give 0.99 or less and hold 32767, and sample 23 gives 1.04 and flips to -32768,
// so every half-period is about 22 samples long.
pcm16 square(int samples, int channels, int rate_hz, double hz) {
  pcm16 out(static_cast<size_t>(samples * channels));
  for (int i = 0; i < samples; ++i) {
    const int16_t v = static_cast<int>(2.0 * hz * i / rate_hz) % 2 ? -32768 : 32767;
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i * channels + c)] = v;
  }
  return out;
}

// The first impulse lands at a tenth of a second and then one every quarter second; with one
// second of input (rate_hz samples), that is 0.1, 0.35, 0.6 and 0.85 s, so four in all.
pcm16 impulses(int samples, int channels, int rate_hz) {
  pcm16 out(static_cast<size_t>(samples * channels), 0);
  for (int i = rate_hz / 10; i < samples; i += rate_hz / 4) {
    for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i * channels + c)] = c ? -32768 : 32767;
  }
  return out;
}

pcm16 dc(int samples, int channels) {
  pcm16 out(static_cast<size_t>(samples * channels));
  for (size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? -32768 : 32767;  // opposite full-scale DC per channel
  return out;
}

// The integer fields are the header values each frame must carry; a version_id of 1 means MPEG-1
// with 1152 samples a frame, and 0 means MPEG-2 with 576.
struct variant {
  const char* name;
  int rate_hz;
  std::vector<std::string> options;
  int version_id, samplerate_index, bitrate_index, padding_mode;
  int mode;  // header mode: 320 kbps switches joint stereo to stereo by itself
};

TEST(HostileInput, EveryLoopVariantEndsWithACleanStream) {
  const variant variants[] = {
      {"fast", 44100, {"-f"}, 1, 0, 9, 2, 1},
      {"default", 44100, {}, 1, 0, 9, 2, 1},
      {"high", 44100, {"-h"}, 1, 0, 9, 2, 1},
      {"high, compare 4, scale retry, subblock gain", 44100, {"-h", "-X", "4", "-Y", "-Z"}, 1, 0, 9, 2, 1},
      {"fast with a comparison mode", 44100, {"-f", "-X", "3"}, 1, 0, 9, 2, 1},
      {"stereo, compare 6, no reservoir", 48000, {"-m", "s", "-X", "6", "--nores"}, 1, 1, 9, 0, 0},
      {"highest", 44100, {"-b", "320", "-h"}, 1, 0, 14, 2, 0},
      {"lowest MPEG-1", 32000, {"-b", "32", "--resample", "32", "-Z"}, 1, 2, 1, 2, 1},
      {"lowest MPEG-2", 22050, {"-b", "8", "--resample", "22.05", "-h", "-X", "1"}, 0, 0, 1, 2, 1},
      {"MPEG-2 forced mid/side", 24000, {"-m", "f", "-Y", "-X", "5"}, 0, 1, 8, 2, 1},
  };
  for (const variant& v : variants) {
    // The sample count equals the rate, so every input lasts one second.
    const int n = v.rate_hz;
    const struct {
      const char* name;
      pcm16 pcm;
    } inputs[] = {
        {"silence", velk_test::silence(n, 2)},
        {"square", square(n, 2, v.rate_hz, 1000.0)},
        {"noise", velk_test::white_noise(n, 2, 1.0, 1)},
        {"impulses", impulses(n, 2, v.rate_hz)},
        {"dc", dc(n, 2)},
    };
    for (const auto& input : inputs) {
      // Adding -S before the variant's options keeps progress output out of the error text that
      // the assertions print.
      std::vector<std::string> options = {"-S"};
      options.insert(options.end(), v.options.begin(), v.options.end());
      const e2e::encoded e = e2e::encode("velk", input.pcm, 2, v.rate_hz, options);
      const std::string what = std::string(v.name) + ", " + input.name;
      ASSERT_EQ(e.run.status, 0) << what << "\n" << e.run.err;
      // The message after << is built only when the check fails, so front() is reached only when
      // errors holds at least one entry.
      EXPECT_TRUE(e.decoded.errors.empty()) << what << ": " << e.decoded.errors.front();
      EXPECT_EQ(e2e::check_cbr_stream(e.mp3, e.walk, v.version_id, v.samplerate_index, v.bitrate_index, v.mode, 2, 0,
                                       v.padding_mode),
                "")
          << what;
      // The expected count follows from the input length and the frame size of the variant's
      // version.
      EXPECT_EQ(static_cast<int>(e.walk.frames.size()), e2e::expected_frames(n, v.version_id == 1 ? 1152 : 576)) << what;
    }
  }
}

}  // namespace
