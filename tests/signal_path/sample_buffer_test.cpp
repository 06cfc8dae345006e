// The sample buffer and the resampler as units: the frames a run of passes takes from the
// buffer (as the encoder's calls make them), the look-ahead, and the resampler's
// interpolation, rounding, saturation and history across chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "signal_path/sample_buffer.h"

namespace {

// One stream's buffer fed the way the encoder feeds it: a pass appends up to a frame of
// (resampled) input, then takes a frame when one is ready; every frame taken is recorded
// (its first frame_size + 752 samples of each channel).
struct buffer_run {
  encoder_settings settings{};
  std::unique_ptr<sample_buffer_state> buffer = std::make_unique<sample_buffer_state>();
  std::vector<std::vector<int16_t>> frames_left, frames_right;

  buffer_run(int granules, float ratio, int channels = 2) {
    load_default_settings(&settings);
    settings.granules = granules;
    settings.frame_size = 576 * granules;
    settings.out_channels = channels;
    settings.rate_ratio = ratio;
    sample_buffer_init(buffer.get());
    sample_buffer_start(buffer.get());
  }

  void feed(const int16_t* left, const int16_t* right, int n) {
    const int16_t* in[2] = {left, right};
    const int frame = settings.frame_size;
    while (n > 0) {
      const int used = sample_buffer_append(buffer.get(), &settings, in, n, frame);
      ASSERT_TRUE(buffer->fault.ok());
      for (int ch = 0; ch < settings.out_channels; ++ch) in[ch] += used;
      n -= used;
      if (sample_buffer_frame_ready(buffer.get(), frame)) {
        const size_t length = static_cast<size_t>(frame + kLookaheadSamples);
        frames_left.emplace_back(buffer->samples[0], buffer->samples[0] + length);
        frames_right.emplace_back(buffer->samples[1], buffer->samples[1] + length);
        sample_buffer_take_frame(buffer.get(), frame, settings.out_channels);
      }
    }
  }

  // The buffer contents seen frame by frame, concatenated (each frame's first frame_size
  // samples; the look-ahead reappears in the next frame).
  std::vector<int16_t> framed() const {
    std::vector<int16_t> all;
    for (const auto& f : frames_left) all.insert(all.end(), f.begin(), f.begin() + settings.frame_size);
    return all;
  }
};

std::vector<int16_t> ramp(int n, int step = 1) {
  std::vector<int16_t> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>((i * step) % 30000);
  return x;
}

// Resamples one chunk with a fresh resampler.
int resample(float ratio, int16_t* out, int wanted, const std::vector<int16_t>& in) {
  resampler_state st;
  codec_status fault;
  int used = 0;
  const int produced = resample_channel(&st, ratio, out, wanted, in.data(), static_cast<int>(in.size()), &used, &fault);
  EXPECT_TRUE(fault.ok());
  return produced;
}

TEST(SampleBuffer, FirstFullReadEncodesOneFrameAndEveryReadOneMore) {
  buffer_run run(2, 1.0f);
  EXPECT_EQ(run.buffer->samples_pending, kInitialPendingSamples);
  const auto l = ramp(1152 * 4), r = ramp(1152 * 4, 3);
  const auto& frames_left = run.frames_left;
  const auto& frames_right = run.frames_right;
  for (int k = 0; k < 4; ++k) {
    run.feed(l.data() + 1152 * k, r.data() + 1152 * k, 1152);
    ASSERT_EQ(frames_left.size(), static_cast<size_t>(k + 1));
  }
  // The buffer starts with 752 silent samples: frame k sees input k * 1152 - 752 onwards.
  for (size_t k = 0; k < 4; ++k) {
    for (int i = 0; i < 1152 + 752; ++i) {
      const int src = static_cast<int>(k) * 1152 - 752 + i;
      const int16_t want_l = src < 0 || src >= 1152 * 4 ? 0 : l[static_cast<size_t>(src)];
      const int16_t want_r = src < 0 || src >= 1152 * 4 ? 0 : r[static_cast<size_t>(src)];
      if (src >= 1152 * 4) break;
      ASSERT_EQ(frames_left[k][static_cast<size_t>(i)], want_l) << "frame " << k << " sample " << i;
      ASSERT_EQ(frames_right[k][static_cast<size_t>(i)], want_r) << "frame " << k << " sample " << i;
    }
  }
}

TEST(SampleBuffer, RatioTwoTakesEverySecondSample) {
  buffer_run run(2, 2.0f);
  const auto x = ramp(1152 * 10 + 7);
  for (size_t pos = 0; pos < x.size(); pos += 1000) {
    const int n = static_cast<int>(std::min<size_t>(1000, x.size() - pos));
    run.feed(x.data() + pos, x.data() + pos, n);
  }
  const auto y = run.framed();
  ASSERT_EQ(run.frames_left.size(), 5u);  // (752 + 5763) / 1152 whole frames
  for (size_t k = 0; k + 752 < y.size(); ++k) ASSERT_EQ(y[752 + k], x[2 * k]) << "output " << k;
}


TEST(Resampler, LagrangeRoundsHalfUp) {
  // 0.5 is not an integer ratio: four-point Lagrange.
  // A ramp of -5 per sample: halfway points are exactly -2.5 k (the cubic is exact on it).
  std::vector<int16_t> x(64);
  for (int i = 0; i < 64; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>(-5 * i);
  int16_t y[100];
  const int produced = resample(0.5f, y, 100, x);
  ASSERT_GE(produced, 100);
  for (int k = 0; k < produced; ++k) EXPECT_EQ(y[k], static_cast<int16_t>(std::floor(-2.5 * k + 0.5))) << "output " << k;
  EXPECT_EQ(y[1], -2);
}

TEST(Resampler, InterpolatesASineBetweenRates) {
  for (float ratio : {44100.0f / 48000.0f, 48000.0f / 44100.0f, 32000.0f / 22050.0f}) {
    std::vector<int16_t> x(4000);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<int16_t>(std::lround(10000 * std::sin(0.05 * static_cast<double>(n))));
    std::vector<int16_t> y(8000);
    const int produced = resample(ratio, y.data(), 8000, x);
    EXPECT_NEAR(produced, 4000 / ratio, 3);
    for (int k = 4; k < produced; ++k) {
      ASSERT_NEAR(y[static_cast<size_t>(k)], 10000 * std::sin(0.05 * k * static_cast<double>(ratio)), 2.0) << "output " << k;
    }
  }
}

TEST(Resampler, ShortChunksKeepTheirHistory) {
  for (float ratio : {48000.0f / 44100.0f, 44100.0f / 48000.0f, 2.0f}) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> x(1152 * 6);
    for (auto& v : x) v = static_cast<int16_t>(d(rng));
    buffer_run whole_run(2, ratio, 1);
    whole_run.feed(x.data(), nullptr, static_cast<int>(x.size()));
    const auto whole = whole_run.framed();
    buffer_run chunked_run(2, ratio, 1);
    size_t pos = 0;
    for (int chunk = 1; pos < x.size(); chunk = chunk % 7 + 1) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), x.size() - pos));
      chunked_run.feed(x.data() + pos, nullptr, n);  // mono: right is never read
      pos += static_cast<size_t>(n);
    }
    const auto chunked = chunked_run.framed();
    ASSERT_EQ(chunked.size(), whole.size()) << "ratio " << ratio;
    EXPECT_EQ(chunked, whole) << "ratio " << ratio;
  }
}

TEST(Resampler, OvershootSaturates) {
  const std::vector<int16_t> x = {0, 0, 32767, 32767, 0, 0, -32768, -32768, 0, 0, 0, 0};
  int16_t y[32];
  const int produced = resample(0.5f, y, 32, x);
  ASSERT_GE(produced, 14);
  EXPECT_EQ(y[5], 32767);   // 1.125 x full scale between the two peaks
  EXPECT_EQ(y[13], -32768);
}

TEST(Resampler, ARatioThatIsNoPositiveNumberIsAFaultNotARead) {
  for (float ratio : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    resampler_state st;
    codec_status fault;
    const std::vector<int16_t> x(64, 100);
    int16_t y[16];
    int used = 7;
    EXPECT_EQ(resample_channel(&st, ratio, y, 16, x.data(), 64, &used, &fault), 0) << ratio;
    EXPECT_EQ(used, 0);
    EXPECT_EQ(fault.code, CODEC_INTERNAL_ERROR) << ratio;
  }
}

}  // namespace
