// Throughput of the polyphase filterbank and MDCT (compute_spectrum) in granules per
// second, one granule being 576 lines of one channel, for long and for short blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "layer3/encoder_settings.h"
#include "signal_path/filterbank.h"

namespace {

// range(0) is the block type given to every granule: 0 (long) or 2 (short).
void filterbank_mdct(benchmark::State& state) {
  encoder_settings settings{};
  load_default_settings(&settings);
  settings.granules = 2;
  settings.out_channels = 2;
  settings.filter_method = 0;
  settings.lowpass_subband = 32;
  settings.highpass_subband = -1;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-20000, 20000);
  // Sixteen frames of 1152 samples each, walked in turn by the loop, plus 480 more past the last
  // frame's start.
  std::vector<int16_t> left(1152 * 16 + 480), right(left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<int16_t>(d(rng));
    right[i] = static_cast<int16_t>(d(rng));
  }
  frame_side_info si{};
  // Every granule and channel gets the same block type.
  for (auto& gr : si.gr)
    for (granule_info& gi : gr) gi.block_type = static_cast<int>(state.range(0));
  static mdct_spectrum spectrum;
  const auto bank = std::make_unique<filterbank_state>();
  filterbank_init(bank.get());
  // frame cycles 0..15, so each call starts 1152 samples further on until it wraps.
  size_t frame = 0;
  for (auto _ : state) {
    compute_spectrum(bank.get(), &settings, left.data() + 1152 * frame, right.data() + 1152 * frame, spectrum, &si);
    benchmark::DoNotOptimize(spectrum);
    frame = (frame + 1) % 16;
  }
  // Each call makes 2 granules × 2 channels, so 4 granules are counted for each iteration.
  state.counters["granules"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(filterbank_mdct)->Arg(0)->Arg(2)->ArgName("block_type");
