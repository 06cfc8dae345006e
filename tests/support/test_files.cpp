#include "tests/support/test_files.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velk_test {

scratch_dir::scratch_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

void le16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}
void be16(std::string& s, unsigned v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void be32(std::string& s, uint32_t v) {
  be16(s, v >> 16);
  be16(s, v & 0xFFFF);
}

// 80-bit IEEE extended big-endian image of a positive integer rate.
void be_extended(std::string& s, int rate) {
  int exponent = 16383 + 63;
  uint64_t mantissa = static_cast<uint64_t>(rate);
  while ((mantissa & 0x8000000000000000ull) == 0) {
    mantissa <<= 1;
    --exponent;
  }
  be16(s, static_cast<unsigned>(exponent));
  be32(s, static_cast<uint32_t>(mantissa >> 32));
  be32(s, static_cast<uint32_t>(mantissa & 0xFFFFFFFFu));
}

}  // namespace

std::string make_wav(const pcm16& interleaved, int channels, int rate_hz, int bits) {
  const uint32_t bytes_per_sample = static_cast<uint32_t>(bits / 8);
  const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size()) * bytes_per_sample;
  std::string s = "RIFF";
  le32(s, 36 + data_bytes + (data_bytes & 1));
  s += "WAVEfmt ";
  le32(s, 16);
  le16(s, 1);
  le16(s, static_cast<unsigned>(channels));
  le32(s, static_cast<uint32_t>(rate_hz));
  le32(s, static_cast<uint32_t>(rate_hz) * static_cast<uint32_t>(channels) * bytes_per_sample);
  le16(s, static_cast<unsigned>(channels) * bytes_per_sample);
  le16(s, static_cast<unsigned>(bits));
  s += "data";
  le32(s, data_bytes);
  for (int16_t v : interleaved) {
    if (bits == 8) {
      s += static_cast<char>((v >> 8) + 128);
    } else {
      le16(s, static_cast<uint16_t>(v));
    }
  }
  if (data_bytes & 1) s += '\0';
  return s;
}

std::string make_aiff(const pcm16& interleaved, int channels, int rate_hz) {
  const uint32_t frames = static_cast<uint32_t>(interleaved.size() / static_cast<size_t>(channels));
  const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size()) * 2;
  std::string s = "FORM";
  be32(s, 4 + 8 + 18 + 8 + 8 + data_bytes);
  s += "AIFFCOMM";
  be32(s, 18);
  be16(s, static_cast<unsigned>(channels));
  be32(s, frames);
  be16(s, 16);
  be_extended(s, rate_hz);
  s += "SSND";
  be32(s, 8 + data_bytes);
  be32(s, 0);
  be32(s, 0);
  for (int16_t v : interleaved) be16(s, static_cast<uint16_t>(v));
  return s;
}

std::string make_raw(const pcm16& interleaved, bool big_endian) {
  std::string s;
  for (int16_t v : interleaved) {
    if (big_endian) {
      be16(s, static_cast<uint16_t>(v));
    } else {
      le16(s, static_cast<uint16_t>(v));
    }
  }
  return s;
}

}  // namespace velk_test
