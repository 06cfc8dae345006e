/*
 * Builds fixture files byte by byte. Small writers for little- and big-endian integers feed the
 * WAV, AIFF, AIFF-C and raw encoders, and every WAV variant wraps its sample bytes with the same
 * header builder. scratch_dir makes a uniquely named temporary directory and removes it with its
 * contents; read_file and write_file move whole files as strings.
 */
#include "tests/support/test_files.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velk_test {

scratch_dir::scratch_dir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velk-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string itself and creates the directory under that unique
  // name.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // No error is reported; a file that cannot be opened reads as empty.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // An existing file is truncated, and a failed write goes unreported.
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
  // The bias is 16383, plus 63 because the integer starts in the lowest bit of a 64-bit mantissa
  // whose top bit is explicit. For 44100 the loop shifts 48 times, so the exponent is 16446 - 48 =
  // 16398. The rate must be positive, since a zero mantissa never sets the top bit.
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

// A canonical WAV around sample bytes already in file order.
std::string wav_around(const std::string& samples, unsigned format_tag, int channels, int rate_hz, int bits) {
  const uint32_t bytes_per_sample = static_cast<uint32_t>(bits / 8);
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size());
  std::string s = "RIFF";
  // The RIFF size counts everything after its first 8 bytes: "WAVE" 4 + fmt chunk 24 + data header
  // 8 = 36, plus the data and the pad byte an odd-sized chunk needs.
  le32(s, 36 + data_bytes + (data_bytes & 1));
  s += "WAVEfmt ";
  le32(s, 16);
  le16(s, format_tag);
  le16(s, static_cast<unsigned>(channels));
  le32(s, static_cast<uint32_t>(rate_hz));
  // Byte rate and block alignment: stereo 16-bit at 44100 Hz gives 176400 and 4.
  le32(s, static_cast<uint32_t>(rate_hz) * static_cast<uint32_t>(channels) * bytes_per_sample);
  le16(s, static_cast<unsigned>(channels) * bytes_per_sample);
  le16(s, static_cast<unsigned>(bits));
  s += "data";
  // The data size excludes the pad byte.
  le32(s, data_bytes);
  s += samples;
  if (data_bytes & 1) s += '\0';
  return s;
}

}  // namespace

std::string make_wav(const pcm16& interleaved, int channels, int rate_hz, int bits) {
  std::string samples;
  for (int16_t v : interleaved) {
    if (bits == 8) {
      // 8-bit WAV samples are unsigned: the top byte plus 128, so -32768 gives 0 and 32767 gives
      // 255.
      samples += static_cast<char>((v >> 8) + 128);
    } else {
      le16(samples, static_cast<uint16_t>(v));
    }
  }
  return wav_around(samples, 1, channels, rate_hz, bits);
}

std::string make_wav24(const std::vector<int32_t>& interleaved, int channels, int rate_hz) {
  std::string samples;
  for (int32_t v : interleaved) {
    // Only the low three bytes of the two's complement are written, low byte first.
    const uint32_t u = static_cast<uint32_t>(v);
    samples += static_cast<char>(u & 0xFF);
    samples += static_cast<char>((u >> 8) & 0xFF);
    samples += static_cast<char>((u >> 16) & 0xFF);
  }
  return wav_around(samples, 1, channels, rate_hz, 24);
}

std::string make_float_wav(const std::vector<double>& interleaved, int channels, int rate_hz, int bits) {
  std::string samples;
  for (double v : interleaved) {
    if (bits == 32) {
      const float f = static_cast<float>(v);
      uint32_t u;
      // The float's bit pattern is written little-endian whatever the host order; 64-bit values go
      // low word first.
      std::memcpy(&u, &f, sizeof u);
      le32(samples, u);
    } else {
      uint64_t u;
      std::memcpy(&u, &v, sizeof u);
      le32(samples, static_cast<uint32_t>(u));
      le32(samples, static_cast<uint32_t>(u >> 32));
    }
  }
  return wav_around(samples, 3, channels, rate_hz, bits);
}

std::string make_aiff(const pcm16& interleaved, int channels, int rate_hz) {
  const uint32_t frames = static_cast<uint32_t>(interleaved.size() / static_cast<size_t>(channels));
  const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size()) * 2;
  std::string s = "FORM";
  // The FORM size is "AIFF" 4 + COMM header 8 + 18 + SSND header 8 + offset and block size 8 +
  // data.
  be32(s, 4 + 8 + 18 + 8 + 8 + data_bytes);
  s += "AIFFCOMM";
  be32(s, 18);
  be16(s, static_cast<unsigned>(channels));
  be32(s, frames);
  be16(s, 16);
  be_extended(s, rate_hz);
  s += "SSND";
  be32(s, 8 + data_bytes);
  // The offset and block size are zero: samples start right after them.
  be32(s, 0);
  be32(s, 0);
  for (int16_t v : interleaved) be16(s, static_cast<uint16_t>(v));
  return s;
}

std::string make_aifc(const pcm16& interleaved, int channels, int rate_hz, const std::string& compression) {
  // Only "sowt" gives little-endian samples. compression must be four characters, for the COMM
  // size below to hold.
  const bool little_endian = compression == "sowt";
  const uint32_t frames = static_cast<uint32_t>(interleaved.size() / static_cast<size_t>(channels));
  const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size()) * 2;
  const std::string name = std::string("\x0Cuncompressed", 13) + '\0';  // Pascal string and its pad byte
  std::string s = "FORM";
  // The FORM size is "AIFC" 4 + FVER chunk 12 + COMM header 8 + 22 fixed COMM bytes (channels 2,
  // frames 4, bits 2, rate 10, type 4) + the 14-byte name + SSND header 8 + 8 + data.
  be32(s, static_cast<uint32_t>(4 + 12 + 8 + 22 + name.size() + 8 + 8 + data_bytes));
  s += "AIFCFVER";
  be32(s, 4);
  be32(s, 0xA2805140u);  // AIFF-C version 1
  s += "COMM";
  be32(s, static_cast<uint32_t>(22 + name.size()));
  be16(s, static_cast<unsigned>(channels));
  be32(s, frames);
  be16(s, 16);
  be_extended(s, rate_hz);
  s += compression;
  s += name;
  s += "SSND";
  be32(s, 8 + data_bytes);
  be32(s, 0);
  be32(s, 0);
  for (int16_t v : interleaved) {
    if (little_endian) {
      le16(s, static_cast<uint16_t>(v));
    } else {
      be16(s, static_cast<uint16_t>(v));
    }
  }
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
