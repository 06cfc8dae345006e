// Frame lengths and the stream rule of Layer III headers: every decodable header's length
// agrees with the header parse, headers the decoder does not decode have none, and a stream
// keeps its version, layer and rate while its mode, bitrate and protection may change.
#include <gtest/gtest.h>

#include <cstdint>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"

namespace velk_test {
namespace {

// A header field: its lowest bit in the header word and its width.
struct header_field {
  int low_bit;
  int width;
};
constexpr header_field kVersion{19, 2};  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
constexpr header_field kLayer{17, 2};    // 1 Layer III
constexpr header_field kCrcAbsent{16, 1};
constexpr header_field kBitrate{12, 4};
constexpr header_field kRate{10, 2};
constexpr header_field kPadding{9, 1};
constexpr header_field kMode{6, 2};

// `h` with one field set to `value`.
uint32_t with(uint32_t h, header_field f, uint32_t value) {
  const uint32_t mask = ((1u << f.width) - 1u) << f.low_bit;
  return (h & ~mask) | (value << f.low_bit & mask);
}

const uint32_t kMpeg1 = 0xFFFB9000u;                 // 44.1 kHz, 128 kbit/s: 417 bytes
const uint32_t kMpeg1At48 = with(kMpeg1, kRate, 1);  // 48 kHz: 384 bytes
const uint32_t kFreeFormat = with(kMpeg1, kBitrate, 0);

TEST(DecoderSync, FrameLengthsAgreeWithTheHeaderParse) {
  for (uint32_t version_bits : {3u, 2u, 0u}) {
    for (uint32_t rate_bits = 0; rate_bits < 3; ++rate_bits) {
      for (uint32_t bitrate = 1; bitrate < 15; ++bitrate) {
        for (uint32_t padding = 0; padding < 2; ++padding) {
          const uint32_t h = with(with(with(with(kMpeg1, kVersion, version_bits), kBitrate, bitrate), kRate, rate_bits),
                                  kPadding, padding);
          dec_frame_info f{};
          dec_messages messages{};
          ASSERT_EQ(dec_parse_header(&f, h, &messages), kDecHeaderParsed);
          EXPECT_EQ(dec_frame_bytes(h), f.frame_size + 4) << std::hex << h;
        }
      }
    }
  }
  const uint32_t unsupported[] = {
      kFreeFormat,          with(kMpeg1, kBitrate, 15), with(kMpeg1, kLayer, 2), with(kMpeg1, kLayer, 0),
      with(kMpeg1, kVersion, 1), with(kMpeg1, kRate, 3), kMpeg1 & ~0x00200000u,  // one sync bit gone
  };
  for (uint32_t h : unsupported) EXPECT_EQ(dec_frame_bytes(h), 0) << std::hex << h;
}

TEST(DecoderSync, AStreamKeepsItsVersionLayerAndRate) {
  const struct {
    uint32_t other;
    bool same;
  } cases[] = {
      {with(kMpeg1, kMode, 3), true},  // the channel mode may change
      {with(with(kMpeg1, kBitrate, 14), kPadding, 1), true},
      {with(kMpeg1, kCrcAbsent, 0), true},
      {kMpeg1At48, false},
      {with(kMpeg1, kVersion, 2), false},  // MPEG-2 at 22.05 kHz
      {with(kMpeg1, kLayer, 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dec_same_stream(kMpeg1, c.other), c.same) << std::hex << c.other;
}

}  // namespace
}  // namespace velk_test
