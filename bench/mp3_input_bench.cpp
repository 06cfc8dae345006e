// MP3 input through its glue (the chain of frames, damaged regions, the decoder) in bytes a
// second: a clean stream, the same stream with a hole of zeros and with junk put in, and
// inputs that hold no stream at all and are refused (random bytes, one header repeated),
// which must cost no more than a small constant a byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "input/mp3_input.h"
#include "tests/decoder/frame_writer.h"

namespace {

constexpr int kFrames = 400;

const std::string& clean_stream() {
  static const std::string s =
      velk_test::write_shaped_stream({"CBR", 1, 0, 1, 2, {9}, 80, 130}, kFrames).bytes;
  return s;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng() & 0xFF);
  return b;
}

struct records {
  mp3_input_state input;
  pcm_frame_buffer pcm;
};

void run_input(benchmark::State& state, const std::string& bytes) {
  const auto r = std::make_unique<records>();
  // The damage warnings would cost as much as the reading: they go nowhere.
  FILE* const saved = stderr;
  FILE* null = std::fopen("/dev/null", "w");
  if (null != nullptr) stderr = null;
  for (auto _ : state) {
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    int channels = 0, rate = 0, kbps = 0;
    uint32_t samples = 0;
    r->input = mp3_input_state{};
    if (input_mp3_open(&r->input, file, &channels, &rate, &kbps, &samples) == 0) {
      while (input_pull_mp3_frame(&r->input, file, r->pcm, channels, false) != 0) {
      }
    }
    std::fclose(file);
    benchmark::DoNotOptimize(r->pcm);
  }
  stderr = saved;
  if (null != nullptr) std::fclose(null);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_CleanStream(benchmark::State& state) { run_input(state, clean_stream()); }

void BM_StreamWithAHoleOfZeros(benchmark::State& state) {
  std::string s = clean_stream();
  s.replace(s.size() / 3, 65536, 65536, '\0');
  run_input(state, s);
}

void BM_StreamWithJunkPutIn(benchmark::State& state) {
  std::string s = clean_stream();
  s.insert(s.size() / 3, random_bytes(102400, 7));
  run_input(state, s);
}

void BM_RandomBytesRefused(benchmark::State& state) { run_input(state, random_bytes(1 << 20, 3)); }

void BM_OneRepeatedHeaderRefused(benchmark::State& state) {
  std::string s;
  while (s.size() < (1u << 20)) s += std::string("\xFF\xFB\x90\x64", 4);
  run_input(state, s);
}

}  // namespace

BENCHMARK(BM_CleanStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWithAHoleOfZeros)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamWithJunkPutIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomBytesRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRepeatedHeaderRefused)->Unit(benchmark::kMillisecond);
