// The sample buffer, the resampler and the flush, seen through a stand-in frame driver that
// records the samples it is handed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "encoder/encoder_state.h"
#include "encoder/frame_driver.h"
#include "layer3/encoder_settings.h"
#include "signal_path/sample_buffer.h"

namespace {

// Every frame handed on: the first frame_size + 752 samples of each channel.
std::vector<std::vector<int16_t>> frames_left, frames_right;

}  // namespace

int encode_frame(const int16_t* left, const int16_t* right, uint8_t*) {
  const size_t n = static_cast<size_t>(settings.frame_size + kLookaheadSamples);
  frames_left.emplace_back(left, left + n);
  frames_right.emplace_back(right, right + n);
  settings.frame_num += 1;
  return 0;
}

namespace {

std::vector<uint8_t> out(16384);

// The stand-in frame driver writes no bytes, so every call takes all of its input.
void feed(const int16_t* left, const int16_t* right, int n) {
  ASSERT_EQ(encode_samples(left, right, n, out.data(), 16384).samples_consumed, n);
}

void flush() {
  ASSERT_TRUE(flush_encoder(out.data(), 16384).done);
}

// A new run in this process: settings, and the buffer and resampler states re-armed the way
// a run's second frame clears them.
void fresh_run(int granules, float ratio, int channels = 2) {
  load_default_settings();
  settings.granules = granules;
  settings.frame_size = 576 * granules;
  settings.out_channels = channels;
  settings.rate_ratio = ratio;
  settings.silent = 1;
  settings.frame_num = 1;
  int used = 0;
  (void)encode_samples(nullptr, nullptr, 0, out.data(), 0);
  resample_channel(nullptr, 0, nullptr, 0, &used, 0);
  resample_channel(nullptr, 0, nullptr, 0, &used, 1);
  settings.frame_num = 0;
  ASSERT_TRUE(bs_open(&the_encoder.output_bits));
  frames_left.clear();
  frames_right.clear();
}

std::vector<int16_t> ramp(int n, int step = 1) {
  std::vector<int16_t> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>((i * step) % 30000);
  return x;
}

// The buffer contents seen by the frame driver, concatenated frame by frame (each frame's
// first frame_size samples; the look-ahead reappears in the next frame).
std::vector<int16_t> framed(const std::vector<std::vector<int16_t>>& frames) {
  std::vector<int16_t> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.begin() + settings.frame_size);
  return all;
}

TEST(SampleBuffer, FirstFullReadEncodesOneFrameAndEveryReadOneMore) {
  fresh_run(2, 1.0f);
  const auto l = ramp(1152 * 4), r = ramp(1152 * 4, 3);
  for (int k = 0; k < 4; ++k) {
    feed(l.data() + 1152 * k, r.data() + 1152 * k, 1152);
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

TEST(SampleBuffer, FlushEncodesUntilADecoderHasPlayedTheLastSample) {
  // A decoder's output runs 1329 samples behind the input, so the run must end with at least
  // N + 1329 samples framed: ceil((1329 + N - F E) / F) silent frames after E frames.
  struct flush_case {
    int granules, samples, frames_before, silent_frames;
  };
  const flush_case cases[] = {{2, 0, 0, 2}, {1, 0, 0, 3}, {2, 1152 * 12, 12, 2}, {2, 1152 * 12 + 1000, 12, 3},
                              {2, 1152 * 12 - 600, 11, 2}, {1, 576 * 7 + 20, 7, 3}};
  for (const flush_case& c : cases) {
    fresh_run(c.granules, 1.0f);
    const int f = 576 * c.granules;
    const auto x = ramp(c.samples + f);
    for (int pos = 0; pos <= c.samples; pos += f) feed(x.data() + pos, x.data() + pos, std::min(f, c.samples - pos));
    ASSERT_EQ(static_cast<int>(frames_left.size()), c.frames_before) << c.samples << " samples";
    flush();
    EXPECT_EQ(static_cast<int>(frames_left.size()) - c.frames_before, c.silent_frames) << c.samples << " samples";
    EXPECT_GE(static_cast<int>(frames_left.size()) * f, c.samples + 1329);
    EXPECT_EQ(settings.frame_num, static_cast<int>(frames_left.size()) - 1);
  }
}

TEST(SampleBuffer, RatioTwoTakesEverySecondSample) {
  fresh_run(2, 2.0f);
  const auto x = ramp(1152 * 8 + 7);
  for (size_t pos = 0; pos < x.size(); pos += 1000) {
    const int n = static_cast<int>(std::min<size_t>(1000, x.size() - pos));
    feed(x.data() + pos, x.data() + pos, n);
  }
  flush();
  const auto y = framed(frames_left);
  ASSERT_GE(y.size(), 752 + x.size() / 2);
  for (size_t k = 0; k < x.size() / 2; ++k) ASSERT_EQ(y[752 + k], x[2 * k]) << "output " << k;
}

TEST(Resampler, LagrangeRoundsHalfUp) {
  fresh_run(2, 0.5f);  // 0.5 is not an integer ratio: four-point Lagrange
  // A ramp of -5 per sample: halfway points are exactly -2.5 k (the cubic is exact on it).
  std::vector<int16_t> x(64);
  for (int i = 0; i < 64; ++i) x[static_cast<size_t>(i)] = static_cast<int16_t>(-5 * i);
  int16_t y[100];
  int used = 0;
  const int produced = resample_channel(y, 100, x.data(), 64, &used, 0);
  ASSERT_GE(produced, 100);
  for (int k = 0; k < produced; ++k) EXPECT_EQ(y[k], static_cast<int16_t>(std::floor(-2.5 * k + 0.5))) << "output " << k;
  EXPECT_EQ(y[1], -2);
}

TEST(Resampler, InterpolatesASineBetweenRates) {
  for (float ratio : {44100.0f / 48000.0f, 48000.0f / 44100.0f, 32000.0f / 22050.0f}) {
    fresh_run(2, ratio);
    std::vector<int16_t> x(4000);
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<int16_t>(std::lround(10000 * std::sin(0.05 * static_cast<double>(n))));
    std::vector<int16_t> y(8000);
    int used = 0;
    const int produced = resample_channel(y.data(), 8000, x.data(), 4000, &used, 0);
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
    fresh_run(2, ratio, 1);
    feed(x.data(), nullptr, static_cast<int>(x.size()));
    const auto whole = framed(frames_left);
    fresh_run(2, ratio, 1);
    size_t pos = 0;
    for (int chunk = 1; pos < x.size(); chunk = chunk % 7 + 1) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), x.size() - pos));
      feed(x.data() + pos, nullptr, n);  // mono: right is never read
      pos += static_cast<size_t>(n);
    }
    const auto chunked = framed(frames_left);
    ASSERT_EQ(chunked.size(), whole.size()) << "ratio " << ratio;
    EXPECT_EQ(chunked, whole) << "ratio " << ratio;
  }
}

TEST(Resampler, OvershootSaturates) {
  fresh_run(2, 0.5f);
  const std::vector<int16_t> x = {0, 0, 32767, 32767, 0, 0, -32768, -32768, 0, 0, 0, 0};
  int16_t y[32];
  int used = 0;
  const int produced = resample_channel(y, 32, x.data(), static_cast<int>(x.size()), &used, 0);
  ASSERT_GE(produced, 14);
  EXPECT_EQ(y[5], 32767);   // 1.125 x full scale between the two peaks
  EXPECT_EQ(y[13], -32768);
}

TEST(SampleBuffer, SingleFramesOfTheAnalyzerLeaveNothingPending) {
  fresh_run(2, 1.0f);
  pcm_frame_buffer pcm{};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 1152; ++i) pcm[0][i] = pcm[1][i] = static_cast<int16_t>(k * 1152 + i);
    ASSERT_EQ(encode_single_frame(pcm[0], pcm[1], 1152, out.data(), 16384).samples_consumed, 1152);
  }
  EXPECT_EQ(frames_left.size(), 3u);
  flush();
  EXPECT_EQ(frames_left.size(), 3u);
}

}  // namespace
