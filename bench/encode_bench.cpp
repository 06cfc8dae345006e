// Encoding speed and memory: whole runs of velk-console over 60 s of generated program
// material, the seeded music of tools/music_wav (48 kHz stereo) at 128 kbps with -f, the
// default quality and -h, and in VBR with -V 4, -V 2 and -V 0, and over the lighter struck
// chord of tools/sample_wav (44.1 kHz) at the default quality and -V 2 (times real time,
// peak resident memory of the process, the stream's average bitrate); and the loops' inner
// steps, quantise-and-count and noise measurement, on one granule.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/huff_count.h"
#include "quantization/quant_noise.h"
#include "quantization/quant_setup.h"
#include "quantization/quant_state.h"

extern char** environ;

namespace {

constexpr int kSeconds = 60;
constexpr const char* kMusicSeed = "1";

std::string build_dir() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
  path = path.substr(0, path.rfind('/'));  // build/bench
  return path.substr(0, path.rfind('/'));  // build
}

struct run_cost {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

run_cost run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  run_cost cost;
  const auto start = std::chrono::steady_clock::now();
  // The banner goes to /dev/null; the run's time is what is measured.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return cost;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.peak_kib = usage.ru_maxrss;
  cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return cost;
}

enum class material { music, chord };

// The generated inputs, written once by the programs that make them and removed when the
// benchmark program ends. Made in another process: the peak memory of a spawned encoder
// includes this process's own at the spawn, which must stay small.
struct input_file {
  std::string path;
  explicit input_file(material which) {
    const std::string seconds = std::to_string(kSeconds);
    const std::string pid = std::to_string(getpid());
    if (which == material::music) {
      path = "/tmp/velk_encode_bench_music_" + pid + ".wav";
      run_program({build_dir() + "/music_wav", seconds, kMusicSeed, path});
    } else {
      path = "/tmp/velk_encode_bench_chord_" + pid + ".wav";
      run_program({build_dir() + "/sample_wav", seconds, path});
    }
  }
  ~input_file() { std::remove(path.c_str()); }
};

const std::string& input_path(material which) {
  static const input_file music(material::music);
  static const input_file chord(material::chord);
  return which == material::music ? music.path : chord.path;
}

long file_bytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  const long bytes = std::ftell(f);
  std::fclose(f);
  return bytes;
}

void encode_60s(benchmark::State& state, material which, const std::vector<std::string>& options) {
  const std::string out = "/tmp/velk_encode_bench_" + std::to_string(getpid()) + ".mp3";
  std::vector<std::string> args = {build_dir() + "/velk-console", "-S"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input_path(which));
  args.push_back(out);
  double total = 0;
  long peak = 0;
  for (auto _ : state) {
    const run_cost cost = run_program(args);
    if (cost.status != 0) {
      state.SkipWithError("velk-console failed");
      break;
    }
    state.SetIterationTime(cost.seconds);
    total += cost.seconds;
    peak = cost.peak_kib > peak ? cost.peak_kib : peak;
  }
  state.counters["kbps"] = 8.0 * static_cast<double>(file_bytes(out)) / kSeconds / 1000.0;
  std::remove(out.c_str());
  if (total > 0) state.counters["x_real_time"] = kSeconds * static_cast<double>(state.iterations()) / total;
  state.counters["peak_MiB"] = peak / 1024.0;
}

using option_list = std::vector<std::string>;
BENCHMARK_CAPTURE(encode_60s, music_fast, material::music, option_list{"-b", "128", "-f"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(encode_60s, music_default_quality, material::music, option_list{"-b", "128"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(encode_60s, music_high, material::music, option_list{"-b", "128", "-h"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// VBR to a named file, so the runs include the Xing header's rewrite.
BENCHMARK_CAPTURE(encode_60s, music_vbr_V4, material::music, option_list{"-V", "4"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(encode_60s, music_vbr_V2, material::music, option_list{"-V", "2"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(encode_60s, music_vbr_V0, material::music, option_list{"-V", "0"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(encode_60s, chord_default_quality, material::chord, option_list{"-b", "128"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(encode_60s, chord_vbr_V2, material::chord, option_list{"-V", "2"})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One 44.1 kHz long granule of a decaying spectrum, with the loops' state set up for a run.
struct granule_fixture {
  encoder_settings settings{};
  frame_header header{};
  frame_side_info side_info{};
  quant_state quant;
  double xr[kGranuleLines];
  mag34_lines mag34;
  double allowed[kAllowedBands];
  granule_info gi{};
  scalefac_set sf{};
  int ix[kGranuleLines];

  granule_fixture() {
    settings.granules = 2;
    settings.out_channels = 2;
    settings.table_quantizer = 1;
    header.version_id = 1;
    header.samplerate_index = 0;
    quant_init(&quant, &settings, &header, &side_info);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < kGranuleLines; ++i) {
      xr[i] = 0.3 * std::exp(-i / 80.0) * u(rng);
      mag34.value[i] = std::pow(std::fabs(xr[i]), 0.75);
    }
    mag34_summarize(&mag34);
    for (double& a : allowed) a = 1e-8;
    gi.long_sfb_count = kLongBands;
    gi.short_sfb_start = kShortBands;
    gi.global_gain = 170;
  }
};

void quantize_and_count(benchmark::State& state) {
  granule_fixture f;
  int gain = 0;
  for (auto _ : state) {
    f.gi.global_gain = 160 + (gain++ & 15);
    benchmark::DoNotOptimize(huff_quantize_and_count(&f.quant, &f.settings, f.ix, &f.mag34, &f.gi));
  }
}
BENCHMARK(quantize_and_count);

void measure_noise(benchmark::State& state) {
  granule_fixture f;
  (void)huff_quantize_and_count(&f.quant, &f.settings, f.ix, &f.mag34, &f.gi);
  double noise[kBandNoiseSize], noise_db[kBandNoiseSize], over_noise, total_noise, max_noise;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quant_measure_noise(&f.quant, f.xr, f.ix, &f.gi, noise, noise_db, f.allowed, &f.sf,
                                                 &over_noise, &total_noise, &max_noise));
  }
}
BENCHMARK(measure_noise);

}  // namespace
