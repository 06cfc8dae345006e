// The output bit buffer: bit order, complete-byte copy-out, rewind, the running bit total,
// and the over-long write, which is refused as an internal error.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/bit_buffer.h"

namespace {

std::vector<uint8_t> copy_out(const bit_buffer& bs) {
  std::vector<uint8_t> out(kBitBufferBytes);
  out.resize(static_cast<size_t>(bs_copy_out(out.data(), &bs)));
  return out;
}

TEST(BitBuffer, BitsFillBytesFromTheTop) {
  bit_buffer bs;
  ASSERT_TRUE(bs_open(&bs));
  EXPECT_TRUE(copy_out(bs).empty());
  bs_rewind(&bs);  // nothing complete: no effect
  bs_put_bits(&bs, 0xFFF, 12);
  bs_put_bits(&bs, 1, 1);
  EXPECT_EQ(copy_out(bs), (std::vector<uint8_t>{0xFF}));
  EXPECT_EQ(bs.buf[kBitBufferBytes - 2], 0xF8);
  bs_put_bits(&bs, 0x3, 3);  // 011
  EXPECT_EQ(copy_out(bs), (std::vector<uint8_t>{0xFF, 0xFB}));
  EXPECT_EQ(bs.bit_total, 16u);

  bs_rewind(&bs);
  EXPECT_TRUE(copy_out(bs).empty());
  bs_put_bits(&bs, 1, 1);
  EXPECT_EQ(bs.buf[kBitBufferBytes - 1], 0x80);
  bs_put_bits(&bs, 0xDEADBEEF, 32);
  bs_put_bits(&bs, 0, 7);
  EXPECT_EQ(copy_out(bs), (std::vector<uint8_t>{0xEF, 0x56, 0xDF, 0x77, 0x80}));
  EXPECT_EQ(bs.bit_total, 56u);  // keeps counting across rewinds
  EXPECT_TRUE(bs.fault.ok());
  bs_free(&bs);
}

// A write the caller did not count would leave the stream short: nothing is written and the
// buffer holds the fault for the caller to stop the run.
TEST(BitBuffer, MoreThanThirtyTwoBitsAreAnInternalError) {
  bit_buffer bs;
  ASSERT_TRUE(bs_open(&bs));
  bs_put_bits(&bs, 0xA5, 8);
  for (const int n : {33, -1}) {
    bs_put_bits(&bs, 0xFFFFFFFF, n);
    EXPECT_EQ(bs.fault.code, CODEC_INTERNAL_ERROR) << n;
    EXPECT_STREQ(bs.fault.what, "more than 32 bits in one write");
    EXPECT_EQ(bs.bit_total, 8u) << n;
    EXPECT_EQ(copy_out(bs), (std::vector<uint8_t>{0xA5})) << n;
    EXPECT_EQ(bs.free_bits, 8) << n;
  }
  bs_free(&bs);
}

}  // namespace
