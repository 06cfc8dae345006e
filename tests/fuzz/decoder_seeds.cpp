// Writes the seed corpus of the decoder fuzzer into the directory named by its argument:
// hand-made streams of every version, stereo mode and block type, whole, cut short and
// followed by garbage, each behind a first byte that picks the chunk size.
#include <filesystem>
#include <random>
#include <string>

#include "tests/decoder/frame_writer.h"
#include "tests/support/test_files.h"

namespace {

std::string stream(int version, int rate_code, int mode, int mode_extension, int block, int mixed, int count) {
  std::mt19937 rng(static_cast<uint32_t>(version * 100 + mode * 10 + block));
  std::vector<velk_test::frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    velk_test::frame_spec f;
    f.version = version;
    f.rate_code = rate_code;
    f.mode = mode;
    f.mode_extension = mode_extension;
    f.bitrate_index = 14;
    f.crc = k % 2;
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < f.channels(); ++ch) {
        velk_test::granule_spec& g = f.gr[gr][ch];
        g.block_type = block;
        g.mixed_block_flag = mixed;
        g.global_gain = 150;
        g.scalefac_compress = version == 1 ? 13 : 258;
        velk_test::random_scalefactors(f, gr, ch, &rng, 7);
        g.values = velk_test::random_values(&rng, ch == 1 && (mode_extension & 1) ? 8 : 40, 40, 8);
      }
    }
    frames.push_back(f);
  }
  return velk_test::write_stream(frames);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::pair<const char*, std::string> streams[] = {
      {"mpeg1_mono", stream(1, 0, 3, 0, 0, 0, 3)},
      {"mpeg1_ms_short", stream(1, 1, 1, 2, 2, 0, 3)},
      {"mpeg1_is_mixed", stream(1, 2, 1, 3, 2, 1, 3)},
      {"mpeg2_is_start", stream(2, 0, 1, 1, 1, 0, 3)},
      {"mpeg2_mixed", stream(2, 1, 0, 0, 2, 1, 3)},
      {"mpeg25_8k_short", stream(25, 2, 3, 0, 2, 0, 3)},
      {"mpeg25_stop", stream(25, 0, 0, 0, 3, 0, 3)},
  };
  for (const auto& [name, bytes] : streams) {
    const std::string base = (dir / name).string();
    velk_test::write_file(base, std::string(1, '\x40') + bytes);
    velk_test::write_file(base + "_cut", std::string(1, '\x02') + bytes.substr(0, bytes.size() * 2 / 3));
    velk_test::write_file(base + "_tail", std::string(1, '\xFF') + bytes + "TAG" + std::string(125, ' '));
  }
  return 0;
}
