// Writes the seed corpora of the two whole-run fuzz targets (fuzz_seeds.h) into the
// directories named by its arguments.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/fuzz/fuzz_seeds.h"
#include "tests/support/test_files.h"

namespace {

void write_seeds(const std::filesystem::path& dir, const std::vector<fuzz_run::fuzz_seed>& seeds) {
  std::filesystem::create_directories(dir);
  for (const fuzz_run::fuzz_seed& s : seeds) velk_test::write_file((dir / s.name).string(), s.input());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <sound-file corpus> <mp3 corpus>\n", argv[0]);
    return 2;
  }
  write_seeds(argv[1], fuzz_run::sound_file_seeds());
  write_seeds(argv[2], fuzz_run::mp3_seeds());
  return 0;
}
