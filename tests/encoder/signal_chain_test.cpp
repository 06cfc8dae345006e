// The whole encoder through its calls: samples go through the sample buffer (with
// resampling), the model, the filterbank and MDCT, the quantisation loops, the formatter and
// the flush; libmad decodes the stream, and the sound must come back at its level and
// frequency, with the last input samples inside the stream. The stream must not depend on
// how the input or the output was split over the calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "layer3/encoder_settings.h"
#include "tests/support/encoder_run.h"
#include "tests/support/mad_decode.h"
#include "tests/support/settings_builder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct chain_case {
  int input_rate;
  int output_rate;
  int channels;
  int samples;
};

// Silence up to `onset`, then a 1 kHz sine of amplitude 0.5 up to the last sample.
std::vector<int16_t> tone_after(int samples, int onset, int rate) {
  std::vector<int16_t> x(static_cast<size_t>(samples));
  for (int n = onset; n < samples; ++n) x[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * kPi * 1000.0 * n / rate)));
  return x;
}

// Encodes at the highest bitrate of the output rate, in reads of `read_samples` per channel
// (a frame's worth when 0) into an output buffer of `buffer_bytes`.
std::string encode(const chain_case& c, const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                   int read_samples = 0, int buffer_bytes = 16384) {
  const auto encoder = velk_test::settings_builder()
                           .input(c.input_rate, c.channels, static_cast<uint32_t>(c.samples))
                           .output_rate(c.output_rate)
                           .bitrate(c.output_rate > 24000 ? 320 : 160)
                           .mode(c.channels == 1 ? MODE_MONO : MODE_STEREO)
                           .silent()
                           .encoder();
  velk_test::encoder_run run(encoder.get(), buffer_bytes);
  return run.encode(left.data(), right.data(), c.samples, read_samples);
}

int first_above(const std::vector<double>& x, double threshold) {
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > threshold) return static_cast<int>(i);
  return -1;
}

TEST(SignalChain, ToneComesBackWholeUpToTheLastInputSample) {
  const chain_case cases[] = {
      {44100, 44100, 1, 20000}, {44100, 44100, 2, 23456}, {48000, 48000, 1, 1152 * 12}, {22050, 22050, 1, 15001},
      {48000, 44100, 1, 21111}, {88200, 44100, 1, 30000}, {44100, 48000, 1, 19999},   {32000, 22050, 2, 17000},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate) + ", " + std::to_string(c.samples) + " samples");
    const int onset = 3000;
    const auto left = tone_after(c.samples + 1152, onset, c.input_rate);
    const auto mp3 = encode(c, left, left);
    const auto r = velk_test::mad_decode(mp3);
    for (const auto& e : r.errors) ADD_FAILURE() << e;
    ASSERT_EQ(r.channels, c.channels);
    const std::vector<double>& y = r.pcm[0];
    const double ratio = static_cast<double>(c.input_rate) / c.output_rate;
    // The decoder's delay: roughly at the tone's onset, exactly where the steady tone fits.
    const int rough = first_above(y, 8000) - static_cast<int>(std::lround(onset / ratio));
    ASSERT_GT(rough, 0);
    int delay = rough;
    double best = 1e300;
    for (int d = rough - 40; d <= rough + 40; ++d) {
      double e = 0;
      for (int n = 6000; n < 7000; ++n) {
        const double expected = 16384 * std::sin(2 * kPi * 1000.0 * (n - d) * ratio / c.input_rate);
        e += (y[static_cast<size_t>(n)] - expected) * (y[static_cast<size_t>(n)] - expected);
      }
      if (e < best) {
        best = e;
        delay = d;
      }
    }
    // Every input sample is in the stream: the decoded tone lasts up to the last one.
    const int end = static_cast<int>((c.samples - 1) / ratio) + delay;
    ASSERT_LT(end, static_cast<int>(y.size())) << "decoded " << y.size() << " samples, delay " << delay;
    double err = 0, ref = 0;
    for (int n = end - 400; n <= end - 20; ++n) {
      const double t = (n - delay) * ratio;
      const double expected = 16384 * std::sin(2 * kPi * 1000.0 * t / c.input_rate);
      err += (y[static_cast<size_t>(n)] - expected) * (y[static_cast<size_t>(n)] - expected);
      ref += expected * expected;
    }
    EXPECT_LT(10 * std::log10(err / ref), -30.0) << "the tone does not reach the end of the input";
    // Level of the steady tone.
    double level = 0;
    const int a = static_cast<int>(onset / ratio) + delay + 1000, b = end - 1000;
    for (int n = a; n < b; ++n) level += y[static_cast<size_t>(n)] * y[static_cast<size_t>(n)];
    EXPECT_NEAR(10 * std::log10(level / (b - a) / (16384.0 * 16384.0 / 2)), 0.0, 0.1);
    if (c.channels == 2) {
      // The same tone in both channels; each channel is quantised on its own.
      ASSERT_EQ(r.pcm[1].size(), y.size());
      double difference = 0;
      for (int n = a; n < b; ++n) {
        const double d = r.pcm[1][static_cast<size_t>(n)] - y[static_cast<size_t>(n)];
        difference += d * d;
      }
      EXPECT_LT(10 * std::log10(difference / level), -30.0);
    }
  }
}

}  // namespace

// A read at a tiny input rate becomes more frames than any buffer holds: the encoder fills
// the buffer it is given and no further, and the stream does not depend on how the input or
// the output was split over the calls.
TEST(SignalChain, AnOutputBufferOfOneFrameBoundTakesTheSameStreamInMoreCalls) {
  const chain_case cases[] = {
      {2000, 48000, 2, 2500},  // 24 frames of 960 bytes from each read of 1152 samples
      {100, 16000, 1, 120},    // 160 output samples per input sample
      {44100, 44100, 2, 9000},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate));
    std::vector<int16_t> left(static_cast<size_t>(c.samples)), right(left.size());
    for (size_t n = 0; n < left.size(); ++n) {
      left[n] = static_cast<int16_t>(std::lround(12000 * std::sin(0.3 * static_cast<double>(n))));
      right[n] = static_cast<int16_t>(std::lround(9000 * std::cos(0.2 * static_cast<double>(n))));
    }
    const std::string whole = encode(c, left, right, c.samples, 1 << 23);
    const std::string small = encode(c, left, right, 1152, kMaxFrameOutputBytes);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(whole.size(), static_cast<size_t>(kMaxFrameOutputBytes));  // the small buffer needed more calls
    EXPECT_TRUE(small == whole) << small.size() << " bytes in small calls, " << whole.size() << " in one";
    EXPECT_TRUE(velk_test::mad_decode(small).errors.empty());
  }
}
