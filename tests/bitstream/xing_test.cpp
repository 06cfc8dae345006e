// The Xing VBR header: the reserved frame (a silent frame until the header is written) and
// the layouts it refuses, the header written over it in a closed file and parsed back (MPEG-1
// and MPEG-2), the table-of-contents rule (also for files past 32-bit products), the seek
// point, and the failures that must leave no file open.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "bitstream/xing_header.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/test_files.h"

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// The header of a stream: MPEG-1 for version code 0, MPEG-2 for 1.
frame_header stream_header(int version_code, int mode, int samplerate_index) {
  frame_header h{};
  h.version_id = 1 - version_code;
  h.layer = 3;
  h.bitrate_index = 9;
  h.samplerate_index = samplerate_index;
  h.mode = mode;
  return h;
}

// The reserved frame of a stream with header `h` as it enters the stream; `xing` is started
// for the stream's positions.
std::string reserve(xing_state* xing, const frame_header& h) {
  bit_buffer bs;
  EXPECT_TRUE(bs_open(&bs));
  EXPECT_TRUE(xing_reserve_frame(xing, &bs, &h).ok());
  std::vector<uint8_t> out(kBitBufferBytes);
  const int n = bs_copy_out(out.data(), &bs);
  bs_free(&bs);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::string reserve(xing_state* xing, int mode, int samplerate_index, int version_code = 0) {
  return reserve(xing, stream_header(version_code, mode, samplerate_index));
}

uint32_t be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

struct written_file {
  std::string bytes;
  std::vector<int> positions;
};

// A stream of `frames` audio frames of varying length behind the reserved frame, with the
// positions recorded as the frame driver records them; the header is then written.
written_file write_stream(const velk_test::scratch_dir& dir, int version_code, int mode, int samplerate_index, int frames,
                          int scale) {
  written_file w;
  xing_state xing;
  w.bytes = reserve(&xing, mode, samplerate_index, version_code);
  const uint8_t byte2 = static_cast<uint8_t>(0x90 | (samplerate_index << 2));
  const uint8_t byte3 = static_cast<uint8_t>((mode << 6) | 0x24);
  for (int f = 0; f < frames; ++f) {
    std::string frame(static_cast<size_t>(200 + (f * 37) % 500), '\x55');
    frame[0] = '\xFF';
    frame[1] = version_code == 0 ? '\xFB' : '\xF3';
    frame[2] = static_cast<char>(byte2);
    frame[3] = static_cast<char>(byte3);
    w.bytes += frame;
    w.positions.push_back(static_cast<int>(w.bytes.size()));
    xing_add_frame_pos(&xing, static_cast<int>(w.bytes.size()));
  }
  const std::string path = dir.file("out.mp3");
  velk_test::write_file(path, w.bytes);
  EXPECT_EQ(xing_write_tag(&xing, path.c_str(), scale), 0);
  w.bytes = velk_test::read_file(path);
  return w;
}

// Until the header is written the reserved frame is a frame of silence that a reader syncs
// on: the header of a 64 kbps frame without CRC or padding in the stream's version, rate and
// mode byte, side information without main data, and zeros up to the next frame.
TEST(Xing, ReservedFrameIsASilent64kbpsFrame) {
  struct reserve_case {
    int version_code, mode, samplerate_index, copyright, original, emphasis;
    size_t frame_size;
    uint8_t byte1, byte2, byte3;
  };
  // MPEG-2 at 22.05, 24 and 16 kHz: 72 x 64000 / rate bytes, the sizes of MPEG-1's.
  const reserve_case cases[] = {{0, MODE_JOINT_STEREO, 0, 0, 1, 0, 208, 0xFB, 0x50, 0x44},
                                {0, MODE_STEREO, 1, 1, 0, 1, 192, 0xFB, 0x54, 0x09},
                                {0, MODE_MONO, 2, 0, 1, 3, 288, 0xFB, 0x58, 0xC7},
                                {1, MODE_JOINT_STEREO, 0, 1, 1, 0, 208, 0xF3, 0x80, 0x4C},
                                {1, MODE_DUAL_CHANNEL, 1, 0, 0, 0, 192, 0xF3, 0x84, 0x80},
                                {1, MODE_MONO, 2, 0, 1, 0, 288, 0xF3, 0x88, 0xC4}};
  for (const reserve_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version_code << " " << c.mode << " " << c.samplerate_index);
    frame_header h = stream_header(c.version_code, c.mode, c.samplerate_index);
    h.copyright = c.copyright;
    h.original = c.original;
    h.emphasis = c.emphasis;
    h.error_protection = 1;  // the audio frames' CRC does not make the header frame's
    h.padding_bit = 1;
    xing_state xing;
    const std::string frame = reserve(&xing, h);
    ASSERT_EQ(frame.size(), c.frame_size);
    EXPECT_EQ(frame.substr(0, 4), std::string({'\xFF', static_cast<char>(c.byte1), static_cast<char>(c.byte2),
                                               static_cast<char>(c.byte3)}));
    EXPECT_EQ(frame.substr(4), std::string(c.frame_size - 4, '\0'));
    const velk_test::stream_walk walk = velk_test::walk_stream(frame);
    EXPECT_EQ(walk.problem, "");
    ASSERT_EQ(walk.frames.size(), 1u);
    EXPECT_EQ(walk.frames[0].length, static_cast<int>(c.frame_size));
    EXPECT_EQ(walk.frames[0].bitrate_kbps, 64);
    EXPECT_EQ(walk.frames[0].main_data_begin, 0);
    for (const auto& granule : walk.frames[0].gr) {
      for (const velk_test::granule_fields& g : granule) EXPECT_EQ(g.part2_3_length, 0);
    }
  }
}

// The first copy-out holds the reserved frame and the first audio frame's header: the
// reserved frame takes that frame's mode byte (its mode extension decided by then), as the
// written header will.
TEST(Xing, ReservedFrameTakesTheFirstAudioFramesModeByte) {
  xing_state xing;
  std::string bytes = reserve(&xing, MODE_JOINT_STEREO, 0) + std::string("\xFF\xFA\x92\x64", 4) + std::string(50, 'a');
  xing_match_first_frame(&xing, reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFB\x50\x64", 4));
  EXPECT_EQ(bytes.substr(4, 204), std::string(204, '\0'));

  // Without that header among the bytes the frame is left as it was.
  const std::string reserved = reserve(&xing, MODE_JOINT_STEREO, 0);
  for (const std::string& tail : {std::string("\xFF\xFA\x92", 3), std::string("\x00\xFA\x92\x64", 4)}) {
    std::string cut = reserved + tail;
    xing_match_first_frame(&xing, reinterpret_cast<uint8_t*>(cut.data()), static_cast<int>(cut.size()));
    EXPECT_EQ(cut, reserved + tail);
  }
}

// A layout the header cannot take is refused with its own status and nothing is written.
TEST(Xing, IllegalLayoutsAreRefusedWithoutWriting) {
  const struct {
    int version_code, samplerate_index, code;
  } cases[] = {{0, 3, CODEC_ILLEGAL_SAMPLERATE_INDEX}, {1, -1, CODEC_ILLEGAL_SAMPLERATE_INDEX},
               {2, 0, CODEC_INTERNAL_ERROR}};
  for (const auto& c : cases) {
    xing_state xing;
    bit_buffer bs;
    ASSERT_TRUE(bs_open(&bs));
    const frame_header h = stream_header(c.version_code, MODE_STEREO, c.samplerate_index);
    const codec_status st = xing_reserve_frame(&xing, &bs, &h);
    EXPECT_EQ(st.code, c.code) << c.version_code << " " << c.samplerate_index;
    EXPECT_EQ(bs.bit_total, 0u);
    bs_free(&bs);
  }
}

TEST(Xing, HeaderWrittenOverTheReservedFrameParsesBack) {
  // Byte 1: MPEG-1 0xFB, MPEG-2 0xF3; byte 2: 64 kbps (index 5 for MPEG-1, 8 for MPEG-2)
  // and the sample-rate index.
  struct xing_case {
    int version_code, mode, samplerate_index, frames, scale;
    size_t frame_size, offset;
    uint8_t byte1, byte2;
  };
  const xing_case cases[] = {{0, MODE_JOINT_STEREO, 0, 100, 44, 208, 36, 0xFB, 0x50},
                             {0, MODE_MONO, 2, 58, 0, 288, 21, 0xFB, 0x58},
                             {0, MODE_STEREO, 1, 1000, 100, 192, 36, 0xFB, 0x54},
                             {1, MODE_JOINT_STEREO, 0, 77, 44, 208, 21, 0xF3, 0x80},
                             {1, MODE_STEREO, 1, 300, 11, 192, 21, 0xF3, 0x84},
                             {1, MODE_MONO, 2, 58, 100, 288, 13, 0xF3, 0x88}};
  for (const xing_case& c : cases) {
    velk_test::scratch_dir dir;
    const written_file w = write_stream(dir, c.version_code, c.mode, c.samplerate_index, c.frames, c.scale);
    const std::string& b = w.bytes;
    const size_t x = c.offset;
    ASSERT_GT(b.size(), c.frame_size + 4);
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(b[1]), c.byte1);
    EXPECT_EQ(static_cast<uint8_t>(b[2]), c.byte2);
    EXPECT_EQ(b[3], b[c.frame_size + 3]);  // mode byte of the first audio frame
    EXPECT_EQ(b.substr(4, x - 4), std::string(x - 4, '\0'));
    EXPECT_EQ(b.substr(x, 4), "Xing");
    EXPECT_EQ(be32(b, x + 4), 15u);
    EXPECT_EQ(be32(b, x + 8), static_cast<uint32_t>(c.frames));
    EXPECT_EQ(be32(b, x + 12), b.size());
    EXPECT_EQ(be32(b, x + 116), static_cast<uint32_t>(c.scale));
    EXPECT_EQ(std::string(b.c_str() + x + 120), "VELK3.63");
    EXPECT_EQ(b.substr(x + 140, c.frame_size - x - 140), std::string(c.frame_size - x - 140, '\0'));
    // Entry i: where, in 256ths of the file, frame (i * count) / 100 ends.
    EXPECT_EQ(static_cast<uint8_t>(b[x + 16]), 0);
    for (int i = 1; i < 100; ++i) {
      const long long pos = w.positions[static_cast<size_t>(i * c.frames / 100)];
      const int want = static_cast<int>(std::min(255LL, 256 * pos / static_cast<long long>(b.size())));
      ASSERT_EQ(static_cast<uint8_t>(b[x + 16 + static_cast<size_t>(i)]), want) << "entry " << i;
      ASSERT_GE(static_cast<uint8_t>(b[x + 16 + static_cast<size_t>(i)]), static_cast<uint8_t>(b[x + 15 + static_cast<size_t>(i)]));
    }
    xing_tag_info info{};
    ASSERT_EQ(xing_parse(&info, reinterpret_cast<const uint8_t*>(b.data())), 1);
    EXPECT_EQ(xing_has_tag(reinterpret_cast<const uint8_t*>(b.data())), 1);
    EXPECT_EQ(info.is_mpeg1, c.version_code == 0 ? 1 : 0);
    const int rates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    EXPECT_EQ(info.samplerate, rates[c.version_code][c.samplerate_index]);
    EXPECT_EQ(info.flags, 15);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_EQ(info.bytes, static_cast<int>(b.size()));
    EXPECT_EQ(info.vbr_scale, c.scale);
    EXPECT_EQ(std::memcmp(info.toc, b.data() + x + 16, 100), 0);
  }
}

TEST(Xing, TableOfContentsOfALargeFileDoesNotOverflow) {
  velk_test::scratch_dir dir;
  xing_state xing;
  const std::string path = dir.file("big.mp3");
  const long long size = 300LL * 1000 * 1000;  // sparse: only the ends are written
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string head = reserve(&xing, MODE_STEREO, 0) + std::string("\xFF\xFB\x90\x04", 4);
    std::fwrite(head.data(), 1, head.size(), f);
    std::fseek(f, static_cast<long>(size - 1), SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
  }
  for (int i = 1; i <= 200; ++i) xing_add_frame_pos(&xing, static_cast<int>(size / 200 * i));
  ASSERT_EQ(xing_write_tag(&xing, path.c_str(), 50), 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t head[208];
  ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
  std::fclose(f);
  xing_tag_info info{};
  ASSERT_EQ(xing_parse(&info, head), 1);
  EXPECT_EQ(info.bytes, static_cast<int>(size));
  for (int i = 1; i < 100; ++i) EXPECT_EQ(info.toc[i], (256 * ((2 * i + 1) * (size / 200))) / size) << "entry " << i;
}

TEST(Xing, FailedRewritesReturnMinusOneAndLeaveNoFileOpen) {
  velk_test::scratch_dir dir;
  const int before = open_descriptors();
  xing_state xing;
  reserve(&xing, MODE_STEREO, 0);
  EXPECT_EQ(xing_write_tag(&xing, dir.file("x.mp3").c_str(), 0), -1);  // no frame recorded
  xing_add_frame_pos(&xing, 1000);
  EXPECT_EQ(xing_write_tag(&xing, dir.file("missing.mp3").c_str(), 0), -1);
  EXPECT_EQ(xing_write_tag(&xing, dir.path().c_str(), 0), -1);  // a directory
  velk_test::write_file(dir.file("empty.mp3"), "");
  EXPECT_EQ(xing_write_tag(&xing, dir.file("empty.mp3").c_str(), 0), -1);
  EXPECT_EQ(velk_test::read_file(dir.file("empty.mp3")), "");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(Xing, ParseReadsOnlyTheFieldsItsFlagsName) {
  struct parse_case {
    uint8_t byte1, byte2, byte3;
    size_t offset;
    int is_mpeg1, samplerate;
  };
  const parse_case cases[] = {{0xFB, 0x90, 0x44, 36, 1, 44100}, {0xFB, 0x98, 0xC4, 21, 1, 32000},
                              {0xF3, 0x84, 0x04, 21, 0, 24000}, {0xF3, 0x88, 0xC0, 13, 0, 16000}};
  for (const parse_case& c : cases) {
    uint8_t frame[300] = {0xFF, c.byte1, c.byte2, c.byte3};
    std::memcpy(frame + c.offset, "Xing", 4);
    frame[c.offset + 7] = 1;  // frames only
    frame[c.offset + 10] = 0x04;
    frame[c.offset + 11] = 0xD2;
    xing_tag_info info;
    std::memset(&info, 0x7A, sizeof info);
    ASSERT_EQ(xing_parse(&info, frame), 1);
    EXPECT_EQ(info.is_mpeg1, c.is_mpeg1);
    EXPECT_EQ(info.samplerate, c.samplerate);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.frames, 1234);
    EXPECT_EQ(info.vbr_scale, -1);
    EXPECT_EQ(info.bytes, 0x7A7A7A7A);
    EXPECT_EQ(info.toc[0], 0x7A);
    frame[c.offset] = 'x';
    EXPECT_EQ(xing_parse(&info, frame), 0);
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(xing_has_tag(frame), 0);
  }
}

TEST(Xing, SeekPointInterpolatesTheTable) {
  uint8_t toc[100];
  for (int i = 0; i < 100; ++i) toc[i] = static_cast<uint8_t>(i * 256 / 100);
  toc[50] = 128;
  toc[51] = 130;
  EXPECT_EQ(xing_seek_point(toc, 1000000, 50.0f), 500000);
  EXPECT_EQ(xing_seek_point(toc, 1000000, 50.5f), 503906);
  EXPECT_EQ(xing_seek_point(toc, 1000000, 150.0f), 1000000);
  EXPECT_EQ(xing_seek_point(toc, 1000000, -3.0f), 0);
}

}  // namespace
