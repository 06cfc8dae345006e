// The seed corpus of the twin fuzz target: every clean stream whole, and each kind of damage
// at a few places of it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/mp3_twin.h"
#include "tests/support/test_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mp3_twin_seeds <corpus directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string command = "mkdir -p '" + dir + "'";
  if (std::system(command.c_str()) != 0) return 1;
  int written = 0;
  for (size_t f = 0; f < mp3_twin::fixture_count(); ++f) {
    std::vector<std::vector<mp3_twin::damage_op>> damage = {{}};
    for (uint8_t kind = 0; kind < 9; ++kind) {
      for (const uint16_t place : {uint16_t{0}, uint16_t{1}, uint16_t{9000}, uint16_t{33000}, uint16_t{65000}}) {
        damage.push_back({{kind, place, static_cast<uint16_t>(400 + place % 7), static_cast<uint8_t>(place & 0xFF)}});
      }
    }
    for (const auto& ops : damage) {
      velk_test::write_file(dir + "/seed" + std::to_string(written++), mp3_twin::input_of(f, ops));
    }
  }
  return 0;
}
