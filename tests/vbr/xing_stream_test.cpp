// The Xing header of real VBR runs: the reserved first frame of an MPEG-1 VBR file is
// rewritten with the stream's frame count, file length (before the ID3 tag), a table of
// contents recomputed here from the frames themselves, the VBR scale and the encoder text;
// libmad decodes it as one silent frame and the frame count gives the playing time. No
// header for -t, standard output, MPEG-2 or a VBR request that became 320 kbps CBR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoder_core/xing_header.h"
#include "tests/end_to_end/e2e_support.h"
#include "tests/support/test_files.h"

namespace {

using velk_test::pcm16;

constexpr int kId3Bytes = 128;
constexpr int kFlagsAll = 15;

uint8_t byte_at(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

int be32_at(const std::string& s, size_t i) {
  return static_cast<int>((static_cast<uint32_t>(byte_at(s, i)) << 24) | (static_cast<uint32_t>(byte_at(s, i + 1)) << 16) |
                          (static_cast<uint32_t>(byte_at(s, i + 2)) << 8) | byte_at(s, i + 3));
}

bool all_zero(const std::string& s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (s[i] != 0) return false;
  }
  return true;
}

// Bytes of the stream written once walk frame k (an audio frame, not the last) was encoded:
// up to the end of its main data, which is where frame k + 1's main data begins. The
// header of a frame goes out with its first main-data byte, so an end right at a frame's
// boundary does not include the next header.
long long bytes_written_after(const velk_test::stream_walk& walk, size_t k) {
  auto header_bytes = [](const velk_test::frame_fields& f) { return 4 + (f.protection ? 2 : 0) + f.side_info_bytes; };
  long long areas_before = 0;  // main-data bytes of audio frames 1 .. k
  for (size_t j = 1; j <= k; ++j) areas_before += walk.frames[j].length - header_bytes(walk.frames[j]);
  const long long end = areas_before - walk.frames[k + 1].main_data_begin;
  if (end == 0) return static_cast<long long>(walk.frames[1].offset);
  long long before = 0;
  for (size_t j = 1;; ++j) {
    const velk_test::frame_fields& f = walk.frames[j];
    const long long area = f.length - header_bytes(f);
    if (end <= before + area) return static_cast<long long>(f.offset) + header_bytes(f) + (end - before);
    before += area;
  }
}

struct xing_case {
  const char* name;
  const char* program;
  int rate_hz, channels;
  std::vector<std::string> options;
  size_t frame_bytes, tag_offset;
  uint8_t byte2;  // 64 kbps and the stream's sample-rate index
  int vbr_scale;
  bool id3;
};

class XingHeader : public testing::TestWithParam<xing_case> {};

TEST_P(XingHeader, HoldsTheStreamsFramesLengthTableOfContentsAndScale) {
  const xing_case& c = GetParam();
  const int n = c.rate_hz * 3 / 2;
  const pcm16 music = velk_test::music_like(n, c.channels, c.rate_hz, 21);
  std::vector<std::string> options = {"-S"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const e2e::encoded e = e2e::encode(c.program, music, c.channels, c.rate_hz, options);
  ASSERT_EQ(e.run.status, 0) << e.run.err;
  ASSERT_EQ(e.walk.problem, "");
  ASSERT_TRUE(e.decoded.errors.empty()) << e.decoded.errors.front();

  const std::string& f = e.mp3;
  const size_t stream_bytes = f.size() - (c.id3 ? kId3Bytes : 0);
  if (c.id3) {
    EXPECT_EQ(f.substr(stream_bytes, 3), "TAG");
  }
  ASSERT_GT(stream_bytes, c.frame_bytes + 4);
  // Frame header: sync, MPEG-1 Layer III without CRC, 64 kbps, and the first audio frame's
  // mode byte.
  EXPECT_EQ(byte_at(f, 0), 0xFF);
  EXPECT_EQ(byte_at(f, 1), 0xFB);
  EXPECT_EQ(byte_at(f, 2), c.byte2);
  EXPECT_EQ(byte_at(f, 3), byte_at(f, c.frame_bytes + 3));
  EXPECT_TRUE(all_zero(f, 4, c.tag_offset));

  const size_t x = c.tag_offset;
  EXPECT_EQ(f.substr(x, 4), "Xing");
  EXPECT_EQ(be32_at(f, x + 4), kFlagsAll);
  const int frames = be32_at(f, x + 8);
  const int audio_frames = static_cast<int>(e.walk.frames.size()) - 1;
  EXPECT_EQ(frames, audio_frames);
  EXPECT_EQ(frames, e2e::expected_frames(n, 1152));
  EXPECT_EQ(be32_at(f, x + 12), static_cast<int>(stream_bytes));

  // The table: entry i is the stream's length, in 256ths of the file, when audio frame
  // (i x frames) / 100 had been encoded. That is where the frame's main data ends, which
  // the next frame's back pointer tells; only the last frame has no next one.
  ASSERT_EQ(e.walk.frames[0].length, static_cast<int>(c.frame_bytes));
  EXPECT_EQ(byte_at(f, x + 16), 0);
  for (int i = 1; i < 100; ++i) {
    const int j = i * audio_frames / 100;
    EXPECT_GE(byte_at(f, x + 16 + i), byte_at(f, x + 15 + i)) << "entry " << i;
    if (j + 1 >= audio_frames) continue;
    const long long written = bytes_written_after(e.walk, static_cast<size_t>(j) + 1);
    const long long expected = std::min(255LL, 256 * written / static_cast<long long>(stream_bytes));
    EXPECT_EQ(byte_at(f, x + 16 + i), expected) << "entry " << i;
  }
  EXPECT_EQ(be32_at(f, x + 116), c.vbr_scale);
  EXPECT_EQ(f.substr(x + 120, 20), std::string("VELK3.63") + std::string(12, '\0'));
  EXPECT_TRUE(all_zero(f, x + 140, c.frame_bytes));

  // The project's own reader agrees.
  std::vector<uint8_t> first(f.begin(), f.begin() + static_cast<long>(c.frame_bytes));
  xing_tag_info info{};
  ASSERT_EQ(xing_parse(&info, first.data()), 1);
  EXPECT_EQ(info.is_mpeg1, 1);
  EXPECT_EQ(info.samplerate, c.rate_hz);
  EXPECT_EQ(info.flags, kFlagsAll);
  EXPECT_EQ(info.frames, frames);
  EXPECT_EQ(info.bytes, static_cast<int>(stream_bytes));
  EXPECT_EQ(info.vbr_scale, c.vbr_scale);
  EXPECT_EQ(std::memcmp(info.toc, f.data() + x + 16, 100), 0);

  // libmad plays the header frame as one frame of silence; the frame count covers the input.
  EXPECT_EQ(e.decoded.frames - 1, frames);
  EXPECT_GE(static_cast<long>(frames) * 1152, n);
}

const xing_case kCases[] = {
    {"stereo_44k_with_id3", "velk", 44100, 2, {"-V", "4", "--tt", "title"}, 208, 36, 0x50, 44, true},
    {"mono_32k", "velk-console", 32000, 1, {"-V", "0"}, 288, 21, 0x58, 0, false},
    {"joint_48k", "velk", 48000, 2, {"-V", "9", "-m", "j"}, 192, 36, 0x54, 100, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, XingHeader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<xing_case>& info) { return std::string(info.param.name); });

// A first frame that is an audio frame: no "Xing" where either version's header would put it,
// and exactly the frames the audio needs.
void expect_no_header(const std::string& mp3, int n, int frame_samples, const std::string& what) {
  const velk_test::stream_walk walk = velk_test::walk_stream(mp3);
  ASSERT_EQ(walk.problem, "") << what;
  ASSERT_FALSE(walk.frames.empty()) << what;
  for (size_t offset : {13u, 21u, 36u}) EXPECT_NE(mp3.substr(offset, 4), "Xing") << what;
  EXPECT_EQ(static_cast<int>(walk.frames.size()), e2e::expected_frames(n, frame_samples)) << what;
  EXPECT_TRUE(velk_test::mad_decode(mp3).errors.empty()) << what;
}

TEST(XingHeader, AbsentForMinusTStandardOutputMpeg2And320Kbps) {
  velk_test::scratch_dir dir;
  const int n = 44100;
  const std::string in = dir.file("in.wav"), in22 = dir.file("in22.wav");
  velk_test::write_file(in, velk_test::make_wav(velk_test::music_like(n, 2, 44100, 3), 2, 44100));
  velk_test::write_file(in22, velk_test::make_wav(velk_test::music_like(n / 2, 2, 22050, 3), 2, 22050));
  const std::string velk = velk_test::program_path("velk");

  const velk_test::program_result no_tag = velk_test::run_program({velk, "-S", "-V", "4", "-t", in, dir.file("t.mp3")});
  ASSERT_EQ(no_tag.status, 0) << no_tag.err;
  expect_no_header(velk_test::read_file(dir.file("t.mp3")), n, 1152, "-t");

  const velk_test::program_result piped = velk_test::run_program({velk, "-S", "-V", "4", in, "-"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  expect_no_header(piped.out, n, 1152, "standard output");
  // The same frames as the file without the header.
  EXPECT_EQ(piped.out, velk_test::read_file(dir.file("t.mp3")));

  const velk_test::program_result mpeg2 = velk_test::run_program({velk, "-S", "-V", "4", in22, dir.file("m2.mp3")});
  ASSERT_EQ(mpeg2.status, 0) << mpeg2.err;
  expect_no_header(velk_test::read_file(dir.file("m2.mp3")), n / 2, 576, "MPEG-2");

  // -b 320 ends VBR: a constant 320 kbps stream.
  const velk_test::program_result cbr = velk_test::run_program({velk, "-S", "-b", "320", "-v", in, dir.file("c.mp3")});
  ASSERT_EQ(cbr.status, 0) << cbr.err;
  const std::string c = velk_test::read_file(dir.file("c.mp3"));
  expect_no_header(c, n, 1152, "-b 320 -v");
  for (const velk_test::frame_fields& f : velk_test::walk_stream(c).frames) EXPECT_EQ(f.bitrate_index, 14);
}

}  // namespace
