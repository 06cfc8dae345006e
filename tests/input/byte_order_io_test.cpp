// Integer and IEEE reads and writes in both byte orders, on memory streams; the swap of
// 16-bit samples and the probe of the machine's order.
#include "input/byte_order_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/input/memory_stream.h"

namespace {

// Collects what the writes put on a stream.
std::string written(void (*write)(FILE*)) {
  // open_memstream grows its buffer as it is written; buffer and size are read after fclose, and
  // the buffer is released with free.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  write(out);
  std::fclose(out);
  std::string s(buffer, size);
  std::free(buffer);
  return s;
}

struct int_read_case {
  const char* what;
  std::string bytes;
  int32_t (*read)(FILE*);
  int32_t expected;
};

// These wrap the narrower readers so that every reader has the int32_t(FILE*) type the table
// holds.
int32_t s8(FILE* f) { return io_read_s8(f); }
int32_t s16_le(FILE* f) { return io_read_s16_le(f); }
int32_t s16_be(FILE* f) { return io_read_s16_be(f); }

TEST(ByteOrderIo, ReadsIntegersInTheirOrder) {
  // FF FE read little-endian is 0xFEFF, which is -257; read big-endian it is 0xFFFE, which is -2.
  const std::vector<int_read_case> cases = {
      {"s16_le FF FE", "\xFF\xFE", s16_le, -257},
      {"s16_be FF FE", "\xFF\xFE", s16_be, -2},
      {"s16_be 7F FF", "\x7F\xFF", s16_be, 32767},
      {"s32_be 01 02 03 04", "\x01\x02\x03\x04", io_read_s32_be, 0x01020304},
      {"s32_le 01 02 03 04", "\x01\x02\x03\x04", io_read_s32_le, 0x04030201},
      {"s32_be 80 00 FF FF", std::string("\x80\x00\xFF\xFF", 4), io_read_s32_be, INT32_MIN + 0xFFFF},
      {"s32_le FF FF FF 7F", "\xFF\xFF\xFF\x7F", io_read_s32_le, INT32_MAX},
      {"s24_be 80 00 00", std::string("\x80\x00\x00", 3), io_read_s24_be, -8388608},
      {"s24_be 7F FF FE", "\x7F\xFF\xFE", io_read_s24_be, 8388606},
      {"s8 80", "\x80", s8, -128},
      {"s8 7F", "\x7F", s8, 127},
      // At the end of the input every byte reads as FF.
      {"s16_le at end", "", s16_le, -1},
      {"s32_be at end", "", io_read_s32_be, -1},
      {"s32_le one byte short", "\x12\x34\x56", io_read_s32_le, static_cast<int32_t>(0xFF563412u)},
  };
  // A fresh stream for each case, so each read starts at the first byte.
  for (const auto& c : cases) {
    memory_input in(c.bytes);
    EXPECT_EQ(c.read(in.get()), c.expected) << c.what;
  }
}

TEST(ByteOrderIo, WritesIntegersInTheirOrder) {
  EXPECT_EQ(written([](FILE* f) { io_write_s16_be(f, 0x1234); }), "\x12\x34");
  EXPECT_EQ(written([](FILE* f) { io_write_s16_le(f, 0x1234); }), "\x34\x12");
  EXPECT_EQ(written([](FILE* f) { io_write_s16_le(f, -2); }), "\xFE\xFF");
  EXPECT_EQ(written([](FILE* f) { io_write_s32_le(f, 0x01020304); }), "\x04\x03\x02\x01");
  EXPECT_EQ(written([](FILE* f) { io_write_s32_le_2(f, 0x01020304); }), "\x04\x03\x02\x01");
  EXPECT_EQ(written([](FILE* f) { io_write_s32_be(f, -2); }), "\xFF\xFF\xFF\xFE");
  // Only the low byte of 0x1AB is written.
  EXPECT_EQ(written([](FILE* f) { io_write_u8(f, 0x1AB); }), "\xAB");
  EXPECT_EQ(written([](FILE* f) {
              const uint8_t b[3] = {1, 2, 3};
              io_write_bytes_reversed(f, b, 3);
            }),
            "\x03\x02\x01");
}

// The byte whose read meets the end is stored as FF, and only stored bytes are reversed.
TEST(ByteOrderIo, ByteReadsStopOneBytePastTheEnd) {
  // The six-byte buffer over a two-byte input: 01 and 02 are read, the third read meets the end
  // and is stored as FF, giving a count of 3, with bytes stored reversed as FF 02 01, while the
  // last three bytes stay zero.
  memory_input in("\x01\x02");
  uint8_t buffer[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(io_read_bytes_reversed(in.get(), buffer, 6), 3);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{0xFF, 0x02, 0x01, 0, 0, 0}));
}

TEST(ByteOrderIo, ReadsTheAiffRateImage) {
  // Ten bytes of a big-endian 80-bit image that must read back as exactly 44100.
  memory_input in(std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10));
  EXPECT_EQ(io_read_f80_be(in.get()), 44100.0);
}

struct float_round_trip {
  const char* what;
  void (*write)(FILE*, double);
  double (*read)(FILE*);
  size_t bytes;
};

// Each format writes each value, must give its fixed image size, and must read the same value back
// exactly.
TEST(ByteOrderIo, IeeeWritesReadBackInBothOrders) {
  const std::vector<float_round_trip> formats = {
      {"f32 le", io_write_f32_le, io_read_f32_le, 4}, {"f32 be", io_write_f32_be, io_read_f32_be, 4},
      {"f64 le", io_write_f64_le, io_read_f64_le, 8}, {"f64 be", io_write_f64_be, io_read_f64_be, 8},
      {"f80 le", io_write_f80_le, io_read_f80_le, 10}, {"f80 be", io_write_f80_be, io_read_f80_be, 10},
  };
  // Values every format holds exactly.
  const double values[] = {44100.0, -1.5, 0.0, std::ldexp(1.0, -149), -std::ldexp(1.0, 100), HUGE_VAL};
  for (const auto& fmt : formats) {
    for (double v : values) {
      char* buffer = nullptr;
      size_t size = 0;
      FILE* out = open_memstream(&buffer, &size);
      fmt.write(out, v);
      std::fclose(out);
      const std::string image(buffer, size);
      std::free(buffer);
      // An assertion, so that a wrong-length image stops the test before it is read back.
      ASSERT_EQ(image.size(), fmt.bytes) << fmt.what;
      memory_input in(image);
      EXPECT_EQ(fmt.read(in.get()), v) << fmt.what << " " << v;
    }
  }
  // The little-endian image is the big-endian one reversed.
  EXPECT_EQ(written([](FILE* f) { io_write_f80_le(f, 44100.0); }), std::string("\0\0\0\0\0\0\x44\xAC\x0E\x40", 10));
}

TEST(ByteOrder, SwapsEveryWordAndProbesTheMachine) {
  // Each word is swapped in place; a count of 0 leaves the words as they are.
  int16_t words[5] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A};
  swap_bytes16(words, 5);
  EXPECT_EQ(words[0], 0x0201);
  EXPECT_EQ(words[2], 0x0605);
  EXPECT_EQ(words[4], 0x0A09);
  swap_bytes16(words, 0);
  EXPECT_EQ(words[0], 0x0201);
  // 0x80FF is negative as int16_t; the swap must give 0xFF80 with no sign bits spread into it.
  int16_t high = static_cast<int16_t>(0x80FF);
  swap_bytes16(&high, 1);
  EXPECT_EQ(static_cast<uint16_t>(high), 0xFF80u);
#if defined(__x86_64__) || defined(__i386__)
  // The value the probe must give on x86, which is little-endian.
  EXPECT_EQ(probe_byte_order(), 2);
#endif
}

}  // namespace
