// The hint to --mp3input for an input read as headerless PCM: its first bytes are an ID3v2
// tag's header or a frame header the decoder reads, and nothing else is taken for either.
#include "input/raw_input_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes the string's size along with its data, so zero bytes inside the header count as input and
// are not taken as its end.
bool starts_like(const std::string& bytes) {
  return starts_like_mp3(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(RawInputHint, TheFirstBytesOfAnMp3FileAreKnown) {
  const std::string tail(16, '\x11');  // what follows: samples, frames, anything
  // One row of the table: `what` names the row in a failure message, and `mp3` is the verdict
  // expected for `bytes`.
  struct hint_case {
    const char* what;
    std::string bytes;
    bool mp3;
  };
  // Rows holding zero bytes give their length to the std::string constructor, since a bare literal
  // would stop at its first zero. Rows without `tail` show that a full header alone is enough. The
  // three-byte, "ID3"-only and empty rows show that short input gives false.
  const hint_case cases[] = {
      {"an ID3v2.3 tag", std::string("ID3\x03\0\0\0\0\x02\x01", 10) + tail, true},
      {"an ID3v2.4 tag with a footer", std::string("ID3\x04\0\x10\0\0\0\x7F", 10) + tail, true},
      {"an ID3v2.2 tag", std::string("ID3\x02\0\0\0\0\0\0", 10), true},
      {"ID3 of version 5", std::string("ID3\x05\0\0\0\0\0\0", 10) + tail, false},
      {"ID3 whose revision is 0xFF", std::string("ID3\x03\xFF\0\0\0\0\0", 10) + tail, false},
      {"ID3 whose size has a top bit set", std::string("ID3\x03\0\0\0\0\x80\0", 10) + tail, false},
      {"ID3 and no more", "ID3", false},
      {"an MPEG-1 frame at 128 kbit/s, 44.1 kHz", std::string("\xFF\xFB\x90\x64", 4) + tail, true},
      {"an MPEG-1 frame with CRC", std::string("\xFF\xFA\x90\x64", 4) + tail, true},
      {"an MPEG-2 frame", std::string("\xFF\xF3\x80\xC4", 4) + tail, true},
      {"an MPEG-2.5 frame", std::string("\xFF\xE3\x40\xC4", 4), true},
      {"a Layer II frame", std::string("\xFF\xFD\x90\x64", 4) + tail, false},
      {"free format", std::string("\xFF\xFB\x00\x64", 4) + tail, false},
      {"bitrate index 15", std::string("\xFF\xFB\xF0\x64", 4) + tail, false},
      {"sample-rate index 3", std::string("\xFF\xFB\x9C\x64", 4) + tail, false},
      {"the reserved version", std::string("\xFF\xEB\x90\x64", 4) + tail, false},
      {"three bytes of a frame header", std::string("\xFF\xFB\x90", 3), false},
      {"silence", std::string(20, '\0'), false},
      {"a sine's first samples", std::string("\0\0\x0B\xB9\x17\x5E\x22\x9F\x2D\x3F", 10) + tail, false},
      {"nothing", "", false},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row by its `what`.
  for (const auto& c : cases) EXPECT_EQ(starts_like(c.bytes), c.mp3) << c.what;
}

}  // namespace
