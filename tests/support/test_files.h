// Files for tests: a scratch directory removed at the end of the test, whole-file reads and
// writes, and generated WAV, AIFF and headerless PCM fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk_test {

// A fresh directory under the system's temporary directory, removed with its contents.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Interleaved 16-bit samples.
using pcm16 = std::vector<int16_t>;

// A canonical 44-byte-header PCM WAV (little-endian samples), bits 16 or 8.
std::string make_wav(const pcm16& interleaved, int channels, int rate_hz, int bits = 16);
// A WAV of 24-bit PCM samples, given at 24-bit scale (full scale 8388608).
std::string make_wav24(const std::vector<int32_t>& interleaved, int channels, int rate_hz);
// A WAV of IEEE float samples (format tag 3) of 32 or 64 bits, full scale 1.0.
std::string make_float_wav(const std::vector<double>& interleaved, int channels, int rate_hz, int bits);
// An AIFF file with COMM and SSND chunks (big-endian 16-bit samples).
std::string make_aiff(const pcm16& interleaved, int channels, int rate_hz);
// An AIFF-C file of 16-bit samples with FVER, COMM and SSND chunks; compression "NONE"
// stores them big-endian, "sowt" little-endian.
std::string make_aifc(const pcm16& interleaved, int channels, int rate_hz, const std::string& compression);
// Headerless 16-bit samples, big- or little-endian.
std::string make_raw(const pcm16& interleaved, bool big_endian);

}  // namespace velk_test
