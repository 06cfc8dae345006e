// The Xing header of real VBR runs: the reserved first frame of an MPEG-1 or MPEG-2 VBR file
// is rewritten with the stream's frame count, file length (before the ID3 tag), a table of
// contents recomputed here from the frames themselves, the VBR scale and the encoder text;
// libmad decodes it as one silent frame and the frame count gives the playing time, also to
// velk's own MP3 input. A stream whose header is never written still begins with a frame that
// plays as silence. No header for -t, standard output, or a stream that is not VBR.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "bitstream/xing_header.h"
#include "tests/programs/e2e_support.h"
#include "tests/support/pipe_source.h"
#include "tests/support/run_program.h"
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
  uint8_t byte1;  // sync, the stream's version, Layer III, no CRC
  uint8_t byte2;  // 64 kbps and the stream's sample-rate index
  int vbr_scale;
  bool id3;
  int frame_samples;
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
  // Frame header: sync, the version, Layer III without CRC, 64 kbps, and the first audio
  // frame's mode byte.
  EXPECT_EQ(byte_at(f, 0), 0xFF);
  EXPECT_EQ(byte_at(f, 1), c.byte1);
  EXPECT_EQ(byte_at(f, 2), c.byte2);
  EXPECT_EQ(byte_at(f, 3), byte_at(f, c.frame_bytes + 3));
  EXPECT_TRUE(all_zero(f, 4, c.tag_offset));

  const size_t x = c.tag_offset;
  EXPECT_EQ(f.substr(x, 4), "Xing");
  EXPECT_EQ(be32_at(f, x + 4), kFlagsAll);
  const int frames = be32_at(f, x + 8);
  const int audio_frames = static_cast<int>(e.walk.frames.size()) - 1;
  EXPECT_EQ(frames, audio_frames);
  EXPECT_EQ(frames, e2e::expected_frames(n, c.frame_samples));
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
  EXPECT_EQ(info.is_mpeg1, c.frame_samples == 1152 ? 1 : 0);
  EXPECT_EQ(info.samplerate, c.rate_hz);
  EXPECT_EQ(info.flags, kFlagsAll);
  EXPECT_EQ(info.frames, frames);
  EXPECT_EQ(info.bytes, static_cast<int>(stream_bytes));
  EXPECT_EQ(info.vbr_scale, c.vbr_scale);
  EXPECT_EQ(std::memcmp(info.toc, f.data() + x + 16, 100), 0);

  // libmad plays the header frame as one frame of silence; the frame count covers the input,
  // so the length a player shows is the input's, less than one frame of flush beyond it.
  EXPECT_EQ(e.decoded.frames - 1, frames);
  EXPECT_EQ(e.decoded.pcm[0].size(), static_cast<size_t>(frames + 1) * static_cast<size_t>(c.frame_samples));
  EXPECT_GE(static_cast<long>(frames) * c.frame_samples, n);
}

// MPEG-2 puts "Xing" after 17 bytes of side information for two channels and 9 for one.
const xing_case kCases[] = {
    {"stereo_44k_with_id3", "velk", 44100, 2, {"-V", "4", "--tt", "title"}, 208, 36, 0xFB, 0x50, 44, true, 1152},
    {"mono_32k", "velk-console", 32000, 1, {"-V", "0"}, 288, 21, 0xFB, 0x58, 0, false, 1152},
    {"joint_48k", "velk", 48000, 2, {"-V", "9", "-m", "j"}, 192, 36, 0xFB, 0x54, 100, false, 1152},
    {"stereo_22k_with_id3", "velk", 22050, 2, {"-V", "4", "--tt", "title", "--tn", "3"}, 208, 21, 0xF3, 0x80, 44, true, 576},
    {"mono_22k", "velk-builtin", 22050, 1, {"-V", "2"}, 208, 13, 0xF3, 0x80, 22, false, 576},
    {"joint_24k_crc", "velk-console", 24000, 2, {"-V", "0", "-m", "j", "-p"}, 192, 21, 0xF3, 0x84, 0, false, 576},
    {"mono_24k", "velk", 24000, 1, {"-V", "6"}, 192, 13, 0xF3, 0x84, 66, false, 576},
    {"stereo_16k", "velk-console", 16000, 2, {"-V", "9", "-m", "s"}, 288, 21, 0xF3, 0x88, 100, false, 576},
    {"mono_16k", "velk", 16000, 1, {"-V", "5", "-b", "8", "-B", "32"}, 288, 13, 0xF3, 0x88, 55, false, 576},
};

INSTANTIATE_TEST_SUITE_P(Cases, XingHeader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<xing_case>& info) { return std::string(info.param.name); });

// A run whose tags step never happens leaves the stream as the encode loop wrote it: the
// reserved frame without its payload. A file moved away while it is written cannot be
// reopened by its name at the end; it keeps those bytes, and the run ends with status 2 and
// says so. The reserved frame must already be a frame libmad syncs on at byte 0 and plays as
// silence, with the finished file's header and side information, and the rest of the stream
// the finished file's frames.
struct unfinished_case {
  const char* name;
  const char* program;
  int rate_hz, channels;
  std::vector<std::string> options;
  size_t frame_bytes, tag_offset;
  int frame_samples;
};

class UnfinishedXingHeader : public testing::TestWithParam<unfinished_case> {};

// Generous for a busy machine; a passing run waits a few milliseconds.
constexpr auto kOutputCreatedTimeout = std::chrono::seconds(60);

TEST_P(UnfinishedXingHeader, LeavesAFirstFrameThatPlaysAsSilence) {
  const unfinished_case& c = GetParam();
  velk_test::scratch_dir dir;
  const std::string wav =
      velk_test::make_wav(velk_test::music_like(c.rate_hz, c.channels, c.rate_hz, 13), c.channels, c.rate_hz);
  const std::string in = dir.file("in.wav");
  velk_test::write_file(in, wav);
  std::vector<std::string> argv = {velk_test::program_path(c.program), "-S"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  std::vector<std::string> finished_argv = argv;
  finished_argv.insert(finished_argv.end(), {in, dir.file("finished.mp3")});

  const velk_test::program_result finished_run = velk_test::run_program(finished_argv);
  ASSERT_EQ(finished_run.status, 0) << finished_run.err;
  const std::string finished = velk_test::read_file(dir.file("finished.mp3"));
  ASSERT_EQ(finished.substr(c.tag_offset, 4), "Xing");

  // The input's last bytes wait until the output, created once the input is open, has been
  // moved: the run cannot reach its end before.
  pipe_input input(wav, 1000);
  const std::string out = dir.file("out.mp3"), moved = dir.file("moved.mp3");
  argv.insert(argv.end(), {input.path(), out});
  std::future<velk_test::program_result> running =
      std::async(std::launch::async, [&argv] { return velk_test::run_program(argv); });
  const auto deadline = std::chrono::steady_clock::now() + kOutputCreatedTimeout;
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline &&
         running.wait_for(std::chrono::milliseconds(2)) == std::future_status::timeout) {
  }
  const bool created = std::filesystem::exists(out);
  if (created) std::filesystem::rename(out, moved);
  input.release();
  const velk_test::program_result cut = running.get();
  ASSERT_TRUE(created) << cut.err;
  EXPECT_EQ(cut.status, 2);
  const std::string message = "Could not write the VBR header into \"" + out + "\": No such file or directory.\n";
  ASSERT_GE(cut.err.size(), message.size()) << cut.err;
  EXPECT_EQ(cut.err.substr(cut.err.size() - message.size()), message);
  const std::string s = velk_test::read_file(moved);
  ASSERT_EQ(s.size(), finished.size());

  EXPECT_EQ(s.substr(0, c.tag_offset), finished.substr(0, c.tag_offset));
  EXPECT_TRUE(all_zero(s, c.tag_offset, c.frame_bytes));
  EXPECT_EQ(s.substr(c.frame_bytes), finished.substr(c.frame_bytes));

  const velk_test::stream_walk walk = velk_test::walk_stream(s);
  EXPECT_EQ(walk.problem, "");
  ASSERT_FALSE(walk.frames.empty());
  EXPECT_EQ(walk.frames[0].length, static_cast<int>(c.frame_bytes));
  const velk_test::mad_result decoded = velk_test::mad_decode(s);
  EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.front();
  EXPECT_EQ(decoded.frames, static_cast<int>(walk.frames.size()));
  ASSERT_EQ(decoded.channels, c.channels);
  for (const std::vector<double>& channel : decoded.pcm) {
    ASSERT_GT(channel.size(), static_cast<size_t>(c.frame_samples));
    EXPECT_TRUE(std::all_of(channel.begin(), channel.begin() + c.frame_samples, [](double v) { return v == 0.0; }));
  }
  EXPECT_EQ(decoded.pcm, velk_test::mad_decode(finished).pcm);
}

// MPEG-1 and MPEG-2, one and two channels (MPEG-2 side information of 17 and 9 bytes), CRC
// on the audio frames, and a first frame in mid/side, whose mode extension the reserved frame
// takes over. The programs with the built-in reader only: it reads the pipe as it encodes,
// where libsndfile reads it to its end before the output is created.
const unfinished_case kUnfinishedCases[] = {
    {"stereo_44k", "velk-console", 44100, 2, {"-V", "4"}, 208, 36, 1152},
    {"mono_32k_crc", "velk-console", 32000, 1, {"-V", "0", "-p"}, 288, 21, 1152},
    {"mid_side_48k", "velk-builtin", 48000, 2, {"-V", "6", "-m", "f"}, 192, 36, 1152},
    {"stereo_22k", "velk-builtin", 22050, 2, {"-V", "4"}, 208, 21, 576},
    {"mono_16k", "velk-builtin", 16000, 1, {"-V", "2"}, 288, 13, 576},
    {"joint_24k_crc", "velk-console", 24000, 2, {"-V", "8", "-m", "j", "-p"}, 192, 21, 576},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnfinishedXingHeader, testing::ValuesIn(kUnfinishedCases),
                         [](const testing::TestParamInfo<unfinished_case>& info) { return std::string(info.param.name); });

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

TEST(XingHeader, AbsentForMinusTStandardOutputAndConstantBitrate) {
  velk_test::scratch_dir dir;
  const std::string velk = velk_test::program_path("velk");
  const struct {
    const char* name;
    int rate_hz, frame_samples;
    const char* cbr_bitrate;  // a constant bitrate at this rate
  } rates[] = {{"MPEG-1", 44100, 1152, "128"}, {"MPEG-2", 22050, 576, "64"}};
  for (const auto& r : rates) {
    const int n = r.rate_hz;
    const std::string in = dir.file(std::string(r.name) + ".wav");
    velk_test::write_file(in, velk_test::make_wav(velk_test::music_like(n, 2, r.rate_hz, 3), 2, r.rate_hz));
    const std::string what = r.name;

    const std::string t_out = dir.file(what + "_t.mp3");
    const velk_test::program_result no_tag = velk_test::run_program({velk, "-S", "-V", "4", "-t", in, t_out});
    ASSERT_EQ(no_tag.status, 0) << no_tag.err;
    expect_no_header(velk_test::read_file(t_out), n, r.frame_samples, what + " -t");

    const velk_test::program_result piped = velk_test::run_program({velk, "-S", "-V", "4", in, "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    expect_no_header(piped.out, n, r.frame_samples, what + " standard output");
    // The same frames as the file without the header.
    EXPECT_EQ(piped.out, velk_test::read_file(t_out)) << what;

    const std::string cbr_out = dir.file(what + "_cbr.mp3");
    const velk_test::program_result cbr = velk_test::run_program({velk, "-S", "-b", r.cbr_bitrate, in, cbr_out});
    ASSERT_EQ(cbr.status, 0) << cbr.err;
    expect_no_header(velk_test::read_file(cbr_out), n, r.frame_samples, what + " CBR");
  }

  // -b 320 ends VBR: a constant 320 kbps stream.
  const std::string in = dir.file("MPEG-1.wav");
  const velk_test::program_result cbr = velk_test::run_program({velk, "-S", "-b", "320", "-v", in, dir.file("c.mp3")});
  ASSERT_EQ(cbr.status, 0) << cbr.err;
  const std::string c = velk_test::read_file(dir.file("c.mp3"));
  expect_no_header(c, 44100, 1152, "-b 320 -v");
  for (const velk_test::frame_fields& f : velk_test::walk_stream(c).frames) EXPECT_EQ(f.bitrate_index, 14);
}

// The total frame count of the first progress line: the run's estimate before the input ends.
int first_estimated_total(const std::string& err) {
  const size_t line = err.find('\r');
  if (line == std::string::npos) return -1;
  const size_t slash = err.find('/', line);
  return slash == std::string::npos ? -1 : std::atoi(err.c_str() + slash + 1) + 1;
}

// MPEG-2 VBR output given back as MP3 input: its length comes from the header's frame count,
// not from the file size and the header frame's own 64 kbps, which here is far off.
TEST(XingHeader, Mpeg2FileReencodedThroughMp3InputKeepsItsLength) {
  velk_test::scratch_dir dir;
  const int rate_hz = 22050;
  const int n = rate_hz * 3;
  const std::string wav = dir.file("in.wav");
  velk_test::write_file(wav, velk_test::make_wav(velk_test::music_like(n, 2, rate_hz, 9), 2, rate_hz));
  const std::string first = dir.file("first.mp3");
  const velk_test::program_result made = velk_test::run_program({velk_test::program_path("velk"), "-S", "-V", "9", wav, first});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string mp3 = velk_test::read_file(first);
  ASSERT_EQ(mp3.substr(21, 4), "Xing");
  const velk_test::mad_result original = velk_test::mad_decode(mp3);
  ASSERT_TRUE(original.errors.empty());
  const size_t in_samples = original.pcm[0].size() - 576;  // the header frame is not audio
  // The length a reader that ignores the header would guess: file bits over 64 kbps.
  const double size_guess = static_cast<double>(mp3.size()) * 8 / 64000 * rate_hz / 576;
  ASSERT_GT(std::abs(size_guess - static_cast<double>(in_samples) / 576), 20.0);

  for (const char* program : {"velk", "velk-console", "velk-builtin"}) {
    const std::string out = dir.file(std::string("re_") + program + ".mp3");
    const velk_test::program_result r =
        velk_test::run_program({velk_test::program_path(program), "--mp3input", first, out});
    ASSERT_EQ(r.status, 0) << program << ": " << r.err;
    const velk_test::mad_result again = velk_test::mad_decode(velk_test::read_file(out));
    EXPECT_TRUE(again.errors.empty()) << program;
    EXPECT_EQ(again.sample_rate, rate_hz) << program;
    // Every decoded input sample comes out again behind the encoder's delay, in whole frames.
    EXPECT_EQ(again.pcm[0].size(), (in_samples + e2e::kStreamDelay + 575) / 576 * 576) << program;
    const int frames = static_cast<int>(again.pcm[0].size() / 576);
    EXPECT_NEAR(first_estimated_total(r.err), frames, 3) << program << r.err;
  }
}

}  // namespace
