// The seed inputs of the two whole-run fuzz targets: sound files of many rates, layouts and
// options; MP3 streams that the encoder makes here from such files and that the test-side
// frame writer makes, whole and damaged (junk, bit flips, cuts, splices, repeats, tags, long
// gaps). The seed program writes them as corpora; the finds test runs them all.
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/fuzz_run.h"

namespace fuzz_run {

struct fuzz_seed {
  std::string name;
  run_controls controls;
  std::string file;
  // The fuzz input: the control bytes, then the file.
  std::string input() const { return control_bytes(controls) + file; }
};

std::vector<fuzz_seed> sound_file_seeds();
std::vector<fuzz_seed> mp3_seeds();

}  // namespace fuzz_run
