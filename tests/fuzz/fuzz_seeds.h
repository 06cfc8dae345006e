// The seed inputs of the two whole-run fuzz targets: sound files of many rates, layouts and
// options; MP3 streams that the encoder makes here from such files and that the test-side
// frame writer makes, whole and damaged (junk, bit flips, cuts, splices, repeats, tags, long
// gaps), and the damage the chain of frames mends or counts: headers damaged in one bit or
// zeroed, runs of zeros over frames, frames of another stream in front, joined files, tags
// and Xing frames between frames, broken CRCs and ID3v2 sizes that lie. The seed program
// writes them as corpora; the finds test runs them all.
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
