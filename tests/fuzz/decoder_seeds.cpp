// Writes the seed corpus of the decoder fuzzer into the directory named by its argument:
// hand-made streams of every version, stereo mode and block type, whole, cut short and
// followed by garbage, each behind a first byte that picks the chunk size.
#include <filesystem>
#include <string>

#include "tests/decoder/frame_writer.h"
#include "tests/support/test_files.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::pair<const char*, std::string> streams[] = {
      {"mpeg1_mono", velk_test::hand_made_stream(1, 0, 3, 0, 0, 0, 3)},
      {"mpeg1_ms_short", velk_test::hand_made_stream(1, 1, 1, 2, 2, 0, 3)},
      {"mpeg1_is_mixed", velk_test::hand_made_stream(1, 2, 1, 3, 2, 1, 3)},
      {"mpeg2_is_start", velk_test::hand_made_stream(2, 0, 1, 1, 1, 0, 3)},
      {"mpeg2_mixed", velk_test::hand_made_stream(2, 1, 0, 0, 2, 1, 3)},
      {"mpeg25_8k_short", velk_test::hand_made_stream(25, 2, 3, 0, 2, 0, 3)},
      {"mpeg25_stop", velk_test::hand_made_stream(25, 0, 0, 0, 3, 0, 3)},
  };
  for (const auto& [name, bytes] : streams) {
    const std::string base = (dir / name).string();
    velk_test::write_file(base, std::string(1, '\x40') + bytes);
    velk_test::write_file(base + "_cut", std::string(1, '\x02') + bytes.substr(0, bytes.size() * 2 / 3));
    velk_test::write_file(base + "_tail", std::string(1, '\xFF') + bytes + "TAG" + std::string(125, ' '));
  }
  return 0;
}
