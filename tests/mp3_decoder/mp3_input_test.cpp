// The MP3-input glue on generated files: the first-frame scan past garbage and an ID3v2
// tag, the sample count of a Xing header, frame-by-frame decoding, a truncated last frame,
// frames shorter than a read, a stream that turns mono, downmixing, and files without a
// frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "encoder_core/encoder_settings.h"
#include "front_end/mp3_input.h"
#include "tests/mp3_decoder/decode_helpers.h"
#include "tests/mp3_decoder/frame_writer.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

std::vector<frame_spec> frames_of(int version, int bitrate_index, int mode, int count, int pairs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.version = version;
    f.mode = mode;
    f.bitrate_index = bitrate_index;
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < f.channels(); ++ch) {
        f.gr[gr][ch].global_gain = 150;
        random_scalefactors(f, gr, ch, &rng, 3);
        f.gr[gr][ch].values = random_values(&rng, pairs, 8, pairs > 2 ? 4 : 0);
      }
    }
    frames.push_back(f);
  }
  return frames;
}

struct glue_run {
  int open_result = 0;
  int channels = 0, rate = 0, kbps = 0;
  uint32_t samples = 0;
  std::vector<int> frame_sizes;
  std::vector<std::vector<int16_t>> pcm = std::vector<std::vector<int16_t>>(2);
};

glue_run run_glue(const std::string& bytes, int out_channels = 2) {
  scratch_dir dir;
  const std::string path = dir.file("in.mp3");
  write_file(path, bytes);
  FILE* file = std::fopen(path.c_str(), "rb");
  glue_run r;
  r.open_result = input_mp3_open(file, &r.channels, &r.rate, &r.kbps, &r.samples);
  if (r.open_result == 0) {
    settings.in_channels = r.channels;
    settings.out_channels = out_channels;
    settings.run_analyzer = 0;
    static pcm_frame_buffer pcm;
    for (int guard = 0; guard < 100000; ++guard) {
      const int n = input_pull_mp3_frame(file, pcm, r.channels);
      if (n == 0) break;
      r.frame_sizes.push_back(n);
      for (int c = 0; c < 2; ++c) r.pcm[static_cast<size_t>(c)].insert(r.pcm[static_cast<size_t>(c)].end(), pcm[c], pcm[c] + n);
    }
  }
  std::fclose(file);
  return r;
}

std::string id3v2_tag() {
  // A 10-byte header and 300 bytes whose contents look like frame syncs.
  std::string body(300, '\0');
  for (size_t i = 0; i < body.size(); i += 3) body[i] = '\xFF', body[i + 1] = '\xFB';
  const size_t n = body.size();
  std::string h = "ID3\x03";
  h += '\0';
  h += '\0';
  h += static_cast<char>((n >> 21) & 0x7F);
  h += static_cast<char>((n >> 14) & 0x7F);
  h += static_cast<char>((n >> 7) & 0x7F);
  h += static_cast<char>(n & 0x7F);
  return h + body;
}

TEST(Mp3Input, SkipsGarbageAndAnId3v2TagAndDeliversEveryFrame) {
  const std::string stream = write_stream(frames_of(1, 14, 0, 8, 40, 1));
  const decoded_stream direct = decode_with_velk(stream);
  for (const std::string& lead : {std::string("\x12\xFF\x00garbage\xFF", 11), id3v2_tag()}) {
    const glue_run r = run_glue(lead + stream);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.rate, 44100);
    EXPECT_EQ(r.kbps, 320);
    EXPECT_EQ(r.samples, kUnknownSampleCount);
    EXPECT_EQ(r.frame_sizes, std::vector<int>(8, 1152));
    ASSERT_EQ(r.pcm[0].size(), direct.pcm[0].size());
    for (size_t i = 0; i < r.pcm[0].size(); ++i) {
      ASSERT_EQ(r.pcm[0][i], direct.pcm[0][i]) << i;
      ASSERT_EQ(r.pcm[1][i], direct.pcm[1][i]) << i;
    }
  }
}

TEST(Mp3Input, TruncatedLastFrameEndsTheInputCleanly) {
  const std::string stream = write_stream(frames_of(2, 14, 3, 6, 40, 2));
  const glue_run r = run_glue(stream.substr(0, stream.size() - 100));
  ASSERT_EQ(r.open_result, 0);
  EXPECT_EQ(r.frame_sizes, std::vector<int>(5, 576));
}

// A Xing header frame for a stream of frames like `f`: its header, empty side information,
// "Xing", the flags and, with flag 1, the frame count.
std::string xing_frame(const frame_spec& f, uint32_t flags, uint32_t frames) {
  std::string x = write_stream({f}).substr(0, 4);
  x.resize(static_cast<size_t>(f.frame_bytes()), '\0');
  const int side_info = f.version == 1 ? (f.channels() == 1 ? 17 : 32) : (f.channels() == 1 ? 9 : 17);
  std::string fields = "Xing";
  for (uint32_t v : {flags, frames}) {
    for (int shift = 24; shift >= 0; shift -= 8) fields += static_cast<char>((v >> shift) & 0xFF);
  }
  x.replace(static_cast<size_t>(4 + side_info), fields.size(), fields);
  return x;
}

TEST(Mp3Input, SampleCountComesFromAXingFrameCount) {
  const struct {
    int version, mode;
    uint32_t flags, frames, samples;
  } cases[] = {
      {2, 0, 1, 1000, 576000},                   // MPEG-2: 576 samples a frame
      {1, 3, 15, 7, 7 * 1152},                   // MPEG-1 mono, every field present
      {1, 0, 2 | 4, 7, kUnknownSampleCount},     // no frame count
      {2, 3, 1, 0, kUnknownSampleCount},         // a count of 0
  };
  for (const auto& c : cases) {
    const std::vector<frame_spec> frames = frames_of(c.version, 14, c.mode, 4, 40, 9);
    const glue_run r = run_glue(xing_frame(frames[0], c.flags, c.frames) + write_stream(frames));
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.samples, c.samples) << c.version << " " << c.flags << " " << c.frames;
    // The Xing frame decodes to one frame of silence ahead of the audio.
    const int frame_samples = c.version == 1 ? 1152 : 576;
    EXPECT_EQ(r.frame_sizes, std::vector<int>(5, frame_samples));
    for (int i = 0; i < frame_samples; ++i) ASSERT_EQ(r.pcm[0][static_cast<size_t>(i)], 0);
  }
}

TEST(Mp3Input, FramesShorterThanOneReadAreAllDrained) {
  // MPEG-2 22.05 kHz at 8 kbit/s: 26-byte frames. The open decodes the first one from its
  // 48 bytes and warns that it is lost; every other frame comes out.
  const std::string stream = write_stream(frames_of(2, 1, 3, 30, 1, 3));
  ASSERT_EQ(stream.size(), 30u * 26u);
  const glue_run r = run_glue(stream);
  ASSERT_EQ(r.open_result, 0);
  EXPECT_EQ(r.frame_sizes.size(), 29u);
}

TEST(Mp3Input, AStreamTurningMonoRepeatsNoStaleSamples) {
  std::vector<frame_spec> frames = frames_of(1, 14, 0, 3, 40, 4);
  const std::vector<frame_spec> mono = frames_of(1, 14, 3, 3, 40, 5);
  frames.insert(frames.end(), mono.begin(), mono.end());
  const glue_run r = run_glue(write_stream(frames));
  ASSERT_EQ(r.frame_sizes.size(), 6u);
  for (size_t i = 3 * 1152; i < 6 * 1152; ++i) ASSERT_EQ(r.pcm[1][i], r.pcm[0][i]) << i;
}

TEST(Mp3Input, DownmixesStereoToMono) {
  const std::string stream = write_stream(frames_of(1, 14, 0, 3, 40, 6));
  const glue_run stereo = run_glue(stream);
  const glue_run mono = run_glue(stream, 1);
  ASSERT_EQ(mono.pcm[0].size(), stereo.pcm[0].size());
  for (size_t i = 0; i < mono.pcm[0].size(); ++i) {
    ASSERT_EQ(mono.pcm[0][i], (stereo.pcm[0][i] + stereo.pcm[1][i]) / 2);
    ASSERT_EQ(mono.pcm[1][i], 0);
  }
}

TEST(Mp3Input, FilesWithoutASupportedFrameAreRefused) {
  for (const std::string& bytes : {std::string(), std::string("RIFF\x24\0\0\0WAVEfmt ", 16),
                                   std::string("\xFF\xFD\x90\x00", 4) + std::string(500, '\0'),  // Layer II only
                                   id3v2_tag()}) {
    EXPECT_EQ(run_glue(bytes).open_result, -1);
  }
}

}  // namespace
}  // namespace velk_test
