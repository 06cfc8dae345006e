// Byte-exact WAV and AIFF headers built chunk by chunk, for the reader's tests and the
// fuzz seeds: odd chunks, extra chunks, any field value, any 80-bit rate image.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace header_fixtures {

inline std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(uint32_t v) { return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

inline std::string concat(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

// A RIFF chunk: identifier, little-endian length, body, and the pad byte after an odd body.
inline std::string riff_chunk(const std::string& id, const std::string& body) {
  return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// A chunk whose length field says `length`, whatever follows.
inline std::string riff_chunk_header(const std::string& id, uint32_t length) { return id + le32(length); }

inline std::string fmt_body(int channels, int32_t rate, int bits, int extra_bytes = 0) {
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  std::string s = le16(1) + le16(static_cast<uint32_t>(channels)) + le32(static_cast<uint32_t>(rate)) +
                  le32(static_cast<uint32_t>(rate) * block) + le16(block) + le16(static_cast<uint32_t>(bits));
  return s + std::string(static_cast<size_t>(extra_bytes), '\x5A');
}

inline std::string wav(const std::string& chunks, const std::string& form = "WAVE") {
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + form + chunks;
}

// 80-bit extended image from its sign-and-exponent field and 64-bit mantissa.
inline std::string ext80(uint32_t sign_exponent, uint64_t mantissa) {
  return be16(sign_exponent) + be32(static_cast<uint32_t>(mantissa >> 32)) + be32(static_cast<uint32_t>(mantissa));
}
// Exact image of a positive integer.
inline std::string ext80_of(uint64_t n) {
  uint32_t exponent = 16383 + 63;
  while ((n & 0x8000000000000000ull) == 0) {
    n <<= 1;
    --exponent;
  }
  return ext80(exponent, n);
}

inline std::string aiff_chunk(const std::string& id, const std::string& body) {
  return id + be32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

inline std::string comm_body(int channels, uint32_t frames, int bits, const std::string& rate_image) {
  return be16(static_cast<uint32_t>(channels)) + be32(frames) + be16(static_cast<uint32_t>(bits)) + rate_image;
}

inline std::string ssnd_chunk(const std::string& samples, uint32_t offset = 0, uint32_t block_size = 0) {
  return aiff_chunk("SSND", be32(offset) + be32(block_size) + std::string(offset, '\0') + samples);
}

inline std::string aiff(const std::string& chunks, const std::string& form = "AIFF") {
  return "FORM" + be32(static_cast<uint32_t>(4 + chunks.size())) + form + chunks;
}

}  // namespace header_fixtures
