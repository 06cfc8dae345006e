// Decoding speed of the Layer III decoder in times real time, on hand-made MPEG-1 stereo
// streams of long blocks and of mixed block types with mid/side stereo.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/dec_interface.h"
#include "tests/decoder/frame_writer.h"

namespace {

constexpr int kFrames = 200;

std::string make_stream(bool switching) {
  // The fixed seed makes the same stream on every run.
  std::mt19937 rng(42);
  std::vector<velk_test::frame_spec> frames;
  // The index (2k + gr) % 4 makes block types 1, 2, 3, 0 over each two frames: frame 0 takes 1 and
  // 2, frame 1 takes 3 and 0. Both channels share the type.
  static const int blocks[4] = {1, 2, 3, 0};
  for (int k = 0; k < kFrames; ++k) {
    velk_test::frame_spec f;
    // Joint stereo with mode extension 2 turns mid/side on and intensity stereo off.
    f.mode = 1;
    f.mode_extension = 2;
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        velk_test::granule_spec& g = f.gr[gr][ch];
        g.block_type = switching ? blocks[(2 * k + gr) % 4] : 0;
        g.global_gain = 150;
        g.scalefac_compress = static_cast<int>(rng() % 16);
        velk_test::random_scalefactors(f, gr, ch, &rng);
        g.values = velk_test::random_values(&rng, 150, 30, 40);
      }
    }
    frames.push_back(f);
  }
  return velk_test::write_stream(frames);
}

void decode_stream(benchmark::State& state, bool switching) {
  // The stream is built once, outside the timed loop.
  const std::string mp3 = make_stream(switching);
  auto dec = std::make_unique<dec_state>();
  // One frame is 1152 samples for each of 2 channels, so 2304 values; the buffer holds twice that,
  // and its size is passed in bytes.
  std::vector<int16_t> out(2304 * 2);
  for (auto _ : state) {
    // Resetting each pass makes every iteration decode the whole stream from its start.
    dec_init(dec.get());
    int bytes = 0;
    // The first call takes the whole stream; later calls pass no input and drain frames until the
    // status is no longer DEC_OK.
    int r = dec_decode(dec.get(), reinterpret_cast<const uint8_t*>(mp3.data()), static_cast<int>(mp3.size()), out.data(),
                       static_cast<int>(out.size() * 2), &bytes);
    while (r == DEC_OK) r = dec_decode(dec.get(), nullptr, 0, out.data(), static_cast<int>(out.size() * 2), &bytes);
    benchmark::DoNotOptimize(out.data());
  }
  // 200 × 1152 / 44100 ≈ 5.22 s per pass; kIsRate divides by the elapsed time, which gives times
  // real time at 44.1 kHz.
  const double audio_seconds = kFrames * 1152.0 / 44100.0;
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeLongBlocks(benchmark::State& state) { decode_stream(state, false); }
void BM_DecodeSwitchingBlocks(benchmark::State& state) { decode_stream(state, true); }

}  // namespace

BENCHMARK(BM_DecodeLongBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSwitchingBlocks)->Unit(benchmark::kMillisecond);
