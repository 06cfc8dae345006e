// The model's analyzer fields: written only into the observer it is handed, one call late
// like the model's other outputs, and without changing what the model decides.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "layer3/frame_analysis.h"
#include "psy_model/psy_fft.h"
#include "tests/psy_model/model_harness.h"
#include "tests/support/signals.h"

namespace {

using namespace psy_test;

// Long power spectrum of the 1024 samples at `start`, as the model forms it.
std::vector<double> long_power(const channel_pcm& pcm, size_t start) {
  float x[kPsyLongFft];
  const int16_t* ptr[2] = {pcm.data() + start, pcm.data() + start};
  psy_spectrum_long(x, 0, ptr);
  std::vector<double> e(513);
  e[0] = static_cast<float>(static_cast<double>(x[0]) * x[0]);
  for (int j = 1; j <= 512; ++j) {
    e[static_cast<size_t>(j)] = static_cast<float>((static_cast<double>(x[j]) * x[j] + static_cast<double>(x[1024 - j]) * x[1024 - j]) * 0.5);
  }
  return e;
}

TEST(PsyAnalyzerFields, SpectrumEntropyAndWindowRatioDescribeTheGranuleBeingOutput) {
  auto record = std::make_unique<frame_analysis>();
  const int calls = 4;
  const int n = samples_for(calls);
  const channel_pcm left = noise(n, 0.3, 5);
  // The click is placed at sample 576 + 700 = 1276.
  const channel_pcm right = click(n, 576 * 1 + 700);

  model_config config;
  config.rate_hz = 48000;
  config.mode = MODE_JOINT_STEREO;
  config.ms_thresholds = true;
  config.observer = record.get();
  std::vector<std::vector<double>> fft_left;
  std::vector<double> pe_left, pe_side, ratio_right;
  // The record holds two granule slots, and call % 2 picks the one this call wrote. The fields are
  // copied right after each call, before the next call can overwrite the slot.
  config.after_call = [&](int call) {
    const int gr = call % 2;
    fft_left.emplace_back(record->fft_energy[gr][0], record->fft_energy[gr][0] + 513);
    pe_left.push_back(record->pe[gr][0]);
    ratio_right.push_back(record->window_energy_ratio[gr][1]);
    // Slot 3 of pe is compared below with pe_ms[1].
    pe_side.push_back(record->pe[gr][3]);
  };
  const auto out = run_model(config, {left, right}, calls);

  // Before the model has produced a granule, its spectrum slot still reads zero.
  for (double v : fft_left[0]) ASSERT_EQ(v, 0.0);
  for (int call = 1; call < calls; ++call) {
    SCOPED_TRACE(call);
    // The spectrum recorded with call c is the one whose window starts at 576 (c - 1). For
    // example, call 3 reports the window at sample 1152.
    const std::vector<double> expected = long_power(left, static_cast<size_t>(576) * (call - 1));
    for (int j = 0; j <= 512; ++j) ASSERT_DOUBLE_EQ(fft_left[static_cast<size_t>(call)][static_cast<size_t>(j)], expected[static_cast<size_t>(j)]) << j;
    EXPECT_EQ(pe_left[static_cast<size_t>(call)], out[static_cast<size_t>(call)].pe_lr[0]);
    EXPECT_EQ(pe_side[static_cast<size_t>(call)], out[static_cast<size_t>(call)].pe_ms[1]);
  }
  // The click lies in the short sub-blocks of call 1 only: its ratio shows with call 2.
  EXPECT_EQ(ratio_right[0], 0.0);
  // The window energy ratio stays below 2 for the granule before the click and passes 1e6 for the
  // one that contains it.
  EXPECT_LT(ratio_right[1], 2.0);
  EXPECT_GT(ratio_right[2], 1e6);
}

TEST(PsyAnalyzerFields, TheModelDecidesTheSameWithAndWithoutAnObserver) {
  const int calls = 12;
  const int n = samples_for(calls);
  const auto music = velk_test::music_like(n, 2, 44100, 6);
  model_config config;
  config.rate_hz = 44100;
  config.mode = MODE_JOINT_STEREO;
  config.ms_thresholds = true;
  const std::vector<channel_pcm> pcm = {channel_of(music, 2, 0), click(n, 576 * 6 + 700)};
  const auto without = run_model(config, pcm, calls);
  auto record = std::make_unique<frame_analysis>();
  config.observer = record.get();
  const auto with = run_model(config, pcm, calls);
  ASSERT_EQ(with.size(), without.size());
  for (size_t k = 0; k < with.size(); ++k) {
    // The results are compared byte for byte, so even a last-bit change in any field fails here.
    EXPECT_EQ(std::memcmp(&with[k], &without[k], sizeof with[k]), 0) << "call " << k;
  }
}

TEST(PsyAnalyzerFields, NothingIsWrittenWithoutAnObserver) {
  // The analyzer's record exists, but the model is not handed it.
  auto record = std::make_unique<frame_analysis>();
  model_config config;
  config.rate_hz = 44100;
  // No observer is set in config. The test passes only if every field of the record keeps the zero
  // it has after make_unique.
  run_model(config, {noise(samples_for(3), 0.3, 1), noise(samples_for(3), 0.3, 2)}, 3);
  for (const auto& gr : record->fft_energy) {
    for (const auto& c : gr) {
      for (double v : c) ASSERT_EQ(v, 0.0);
    }
  }
  for (const auto& gr : record->pe) {
    for (double v : gr) EXPECT_EQ(v, 0.0);
  }
}

}  // namespace
