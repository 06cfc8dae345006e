// The MP3-input glue on generated files and pipes: the first-frame scan past garbage and an
// ID3v2 tag, the sample count of a Xing header, frame-by-frame decoding, a truncated last
// frame, frames shorter than a read, a stream that turns mono, downmixing, files without a
// frame, with free-format frames or with a few look-alikes of them, resynchronisation past
// damaged bytes with silence for the frames they held (headers damaged in one bit set back),
// warnings that count every frame a damaged region cost, APE headers that count only with their footer, frames of
// another rate inside the stream, the decoder's messages in its wording, and the analyzer's record filled through the
// observer (a frame given as silence for damage marked with the offset its warning names, showing nothing decoded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "input/mp3_input.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis_record.h"
#include "tests/decoder/decode_helpers.h"
#include "tests/decoder/frame_writer.h"
#include "tests/support/capture_stream.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/mp3_warnings.h"
#include "tests/support/pipe_source.h"
#include "tests/support/signals.h"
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
  std::string err;  // what the glue printed
};

glue_run run_glue_on(FILE* file, int out_channels, frame_analysis* observer = nullptr) {
  glue_run r;
  auto st = std::make_unique<mp3_input_state>();
  st->observer = observer;
  r.err = capture_stderr([&] {
    r.open_result = input_mp3_open(st.get(), file, &r.channels, &r.rate, &r.kbps, &r.samples);
    if (r.open_result != 0) return;
    const bool downmix = r.channels == 2 && out_channels == 1;
    static pcm_frame_buffer pcm;
    for (int guard = 0; guard < 100000; ++guard) {
      const int n = input_pull_mp3_frame(st.get(), file, pcm, r.channels, downmix);
      if (n == 0) break;
      r.frame_sizes.push_back(n);
      for (int c = 0; c < 2; ++c)
        r.pcm[static_cast<size_t>(c)].insert(r.pcm[static_cast<size_t>(c)].end(), pcm[c], pcm[c] + n);
    }
  });
  std::fclose(file);
  return r;
}

glue_run run_glue(const std::string& bytes, int out_channels = 2, frame_analysis* observer = nullptr) {
  scratch_dir dir;
  const std::string path = dir.file("in.mp3");
  write_file(path, bytes);
  return run_glue_on(std::fopen(path.c_str(), "rb"), out_channels, observer);
}

// The same through a pipe, which cannot seek.
glue_run run_glue_piped(const std::string& bytes) {
  pipe_input pipe(bytes);
  return run_glue_on(fdopen(dup(pipe.fd()), "rb"), 2);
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

// The input ending inside its last frame (a partial download) costs no more than that frame,
// counted with a warning that says so.
TEST(Mp3Input, ATruncatedLastFrameIsCountedWithAWarning) {
  const std::string stream = write_stream(frames_of(2, 14, 3, 6, 40, 2));
  const glue_run whole = run_glue(stream);
  for (const size_t cut : {size_t{1}, size_t{100}, stream.size() / 6 - 30}) {
    const glue_run r = run_glue(stream.substr(0, stream.size() - cut));
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.frame_sizes, std::vector<int>(6, 576)) << cut;
    const warned_place last{static_cast<long long>(5 * stream.size() / 6), 5, 576.0 / 22050.0};
    EXPECT_NE(r.err.find("Warning: damaged mp3 input at " + last.named() + ": the input ends inside the frame"),
              std::string::npos)
        << cut << ": " << r.err;
    ASSERT_GE(r.pcm[0].size(), 5u * 576u);
    EXPECT_TRUE(std::equal(whole.pcm[0].begin(), whole.pcm[0].begin() + 5 * 576, r.pcm[0].begin())) << cut;
  }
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
    // The Xing frame carries no audio: the first frame delivered is the stream's first.
    const int frame_samples = c.version == 1 ? 1152 : 576;
    EXPECT_EQ(r.frame_sizes, std::vector<int>(4, frame_samples));
    EXPECT_EQ(r.pcm, run_glue(write_stream(frames)).pcm);
  }
  // So does an Info frame, the same header in a constant-bitrate stream: its count is read too.
  const std::vector<frame_spec> frames = frames_of(1, 14, 0, 4, 40, 9);
  std::string info = xing_frame(frames[0], 1, 4);
  info.replace(4 + 32, 4, "Info");
  const glue_run r = run_glue(info + write_stream(frames));
  EXPECT_EQ(r.samples, 4u * 1152u);
  EXPECT_EQ(r.pcm, run_glue(write_stream(frames)).pcm);
}

TEST(Mp3Input, FramesShorterThanTheFirstBlockAreAllDelivered) {
  // MPEG-2 22.05 kHz at 8 kbit/s: 26-byte frames, the first one whole in the bytes the open
  // reads; it is decoded with the first read like every other frame.
  const std::string stream = write_stream(frames_of(2, 1, 3, 30, 1, 3));
  ASSERT_EQ(stream.size(), 30u * 26u);
  const glue_run r = run_glue(stream);
  ASSERT_EQ(r.open_result, 0);
  EXPECT_EQ(r.frame_sizes.size(), 30u);
  EXPECT_EQ(r.err, "");
  const decoded_stream direct = decode_with_velk(stream);
  EXPECT_EQ(std::vector<int16_t>(r.pcm[0].begin(), r.pcm[0].end()),
            std::vector<int16_t>(direct.pcm[0].begin(), direct.pcm[0].end()));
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
  const std::string wav = make_wav(music_like(44100, 2, 44100, 4), 2, 44100);
  for (const std::string& bytes : {std::string(), std::string("RIFF\x24\0\0\0WAVEfmt ", 16),
                                   std::string("\xFF\xFD\x90\x00", 4) + std::string(500, '\0'),  // Layer II only
                                   id3v2_tag(), wav}) {
    EXPECT_EQ(run_glue(bytes).open_result, -1);
  }
}

TEST(Mp3InputDeathTest, AFreeFormatStreamIsRefusedButAFewFreeFormatLookAlikesAreNot) {
  // Frames of 320 kbit/s whose headers say free format: all of one length, as free format is.
  const std::string frames = write_stream(frames_of(1, 14, 0, 6, 40, 8));
  std::string free_format = frames;
  for (size_t at = 0; at < frames.size(); at += 1044)
    free_format[at + 2] = static_cast<char>(free_format[at + 2] & 0x0F);
  // Free-format headers at given distances in filler without syncs: PCM holds such pairs, and
  // unequal distances, but rarely a row at equal distances (one padded a byte longer).
  const auto look_alikes = [](const std::vector<int>& lengths, const std::vector<int>& paddings) {
    std::string s;
    for (size_t i = 0; i < lengths.size(); ++i) {
      std::string f = {'\xFF', '\xFB', static_cast<char>(paddings[i] ? 0x02 : 0x00), '\x00'};
      f.resize(static_cast<size_t>(lengths[i]), '\x11');
      s += f;
    }
    return s;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"a free-format stream", "lead" + free_format, true},
      {"a run of four, one padded", "lead" + look_alikes({500, 501, 500, 500}, {0, 1, 0, 0}) + frames, true},
      {"a pair", "lead" + look_alikes({500, 500}, {0, 0}) + frames, false},
      {"unequal distances", "lead" + look_alikes({500, 520, 500, 500}, {0, 0, 0, 0}) + frames, false},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string path = dir.file("free.mp3");
    write_file(path, c.bytes);
    const auto open = [&] {
      FILE* file = std::fopen(path.c_str(), "rb");
      int channels = 0, rate = 0, kbps = 0;
      uint32_t samples = 0;
      auto st = std::make_unique<mp3_input_state>();
      std::exit(input_mp3_open(st.get(), file, &channels, &rate, &kbps, &samples) == 0 ? 0 : 2);
    };
    if (c.refused) {
      EXPECT_EXIT(open(), ::testing::ExitedWithCode(1), "^Free format not supported\\.\n$") << c.what;
    } else {
      EXPECT_EXIT(open(), ::testing::ExitedWithCode(0), "^$") << c.what;
    }
  }
}

// Samples of frames [first, last) of a decoded stream, one channel.
std::vector<int16_t> frames_pcm(const std::vector<double>& pcm, size_t first, size_t last) {
  return {pcm.begin() + static_cast<long>(first * 1152), pcm.begin() + static_cast<long>(last * 1152)};
}
std::vector<int16_t> frames_pcm(const std::vector<int16_t>& pcm, size_t first, size_t last) {
  return {pcm.begin() + static_cast<long>(first * 1152), pcm.begin() + static_cast<long>(last * 1152)};
}

TEST(Mp3Input, ResynchronisesPastDamageWithOneWarningPerRegion) {
  // Twelve frames of 1044 bytes whose main data stay in their own frame, so that every frame
  // after a damaged spot can be decoded.
  constexpr size_t kFrame = 1044;
  const std::string stream = write_stream(frames_of(1, 14, 0, 12, 40, 10), 0);
  ASSERT_EQ(stream.size(), 12 * kFrame);
  const decoded_stream direct = decode_with_velk(stream);
  const auto at = [&](size_t frame) { return static_cast<long long>(frame * kFrame); };
  const auto place = [&](size_t frame, long long shift = 0) {
    return warned_place{at(frame) + shift, static_cast<long long>(frame)};
  };
  // Junk with lone syncs in it (an unconfirmed header at the damaged spot itself would be
  // taken as the next frame, as a decoder in sync does).
  const std::string junk = std::string("junk\xFF\xFB\x90\x00\xFF\xFB", 10) + std::string(90, '\x5A');
  std::string broken_sync = stream;
  broken_sync[5 * kFrame] = '\xFE';
  std::string other_rate = stream;
  other_rate[5 * kFrame + 2] = static_cast<char>(other_rate[5 * kFrame + 2] | 0x04);  // 48 kHz
  std::string zeros = stream;
  std::fill(zeros.begin() + 4 * kFrame - 300, zeros.begin() + 4 * kFrame + 300, '\0');
  std::vector<frame_spec> at_48k = frames_of(1, 14, 0, 3, 40, 11);
  for (frame_spec& f : at_48k) f.rate_code = 1;
  const std::string frames_48k = write_stream(at_48k);
  // Header byte 2: the bitrate index in the high nibble, the padding bit 0x02.
  std::string padding = stream;
  padding[5 * kFrame + 2] = static_cast<char>(padding[5 * kFrame + 2] | 0x02);
  std::string bitrate_15 = stream;
  bitrate_15[5 * kFrame + 2] = static_cast<char>(bitrate_15[5 * kFrame + 2] | 0x10);
  std::string zeroed_frames = stream;
  std::fill(zeroed_frames.begin() + 4 * kFrame, zeroed_frames.begin() + 6 * kFrame + 10, '\0');

  const struct {
    const char* what;
    std::string bytes;
    size_t frames;        // delivered
    size_t intact;        // leading frames that decode as in the undamaged stream
    bool last_intact;     // the last frame too
    std::string warnings;
  } cases[] = {
      {"junk after frame 5", stream.substr(0, 6 * kFrame) + junk + stream.substr(6 * kFrame), 12, 6, true,
       skip_warning(100, place(6))},
      // A header damaged in one bit between two good frames is set back, the chain proving the
      // frame's length; a lost one leaves silence of its length.
      {"broken sync in frame 5", broken_sync, 12, 12, true, mended_warning(place(5))},
      {"frame 5 of another sample rate", other_rate, 12, 12, true, mended_warning(place(5))},
      {"zeros over frame 4's header", zeros, 12, 3, true, skip_warning(kFrame, place(4), 1)},
      {"the padding bit set in frame 5", padding, 12, 12, true, mended_warning(place(5))},
      {"bitrate index 15 in frame 5", bitrate_15, 12, 12, true, mended_warning(place(5))},
      {"frames 4 and 5 and frame 6's header zeroed", zeroed_frames, 12, 4, true, skip_warning(3 * kFrame, place(4), 3)},
      {"two damaged regions",
       stream.substr(0, 3 * kFrame) + junk.substr(0, 50) + stream.substr(3 * kFrame, 5 * kFrame) + junk +
           stream.substr(8 * kFrame),
       12, 3, true, skip_warning(50, place(3)) + skip_warning(100, place(8, 50))},
      {"frames of another sample rate spliced in",
       stream.substr(0, 6 * kFrame) + frames_48k.substr(0, 2000) + stream.substr(6 * kFrame),
       12, 6, true, skip_warning(2000, place(6))},
      {"a repeated frame", stream.substr(0, 6 * kFrame) + stream.substr(5 * kFrame), 13, 6, true, ""},
      {"trailing ID3v1 tag", stream + "TAG" + std::string(125, 'x'), 12, 12, true, ""},
      {"trailing junk", stream + "0123456789", 12, 12, true, skip_warning(10, place(12))},
      {"junk in front of a trailing tag", stream + "01234" + "TAG" + std::string(125, 'x'), 12, 12, true,
       skip_warning(5, place(12))},
      {"truncated last frame", stream.substr(0, stream.size() - 100), 12, 11, false,
       "Warning: damaged mp3 input at " + place(11).named() +
           ": the input ends inside the frame, but its audio was all there: decoded, no audio lost.\n"},
  };
  for (const auto& c : cases) {
    for (const bool piped : {false, true}) {
      const std::string what = std::string(c.what) + (piped ? " (pipe)" : "");
      const glue_run r = piped ? run_glue_piped(c.bytes) : run_glue(c.bytes);
      ASSERT_EQ(r.open_result, 0) << what;
      EXPECT_EQ(r.err, c.warnings) << what;
      ASSERT_EQ(r.frame_sizes.size(), c.frames) << what;
      EXPECT_EQ(frames_pcm(r.pcm[0], 0, c.intact), frames_pcm(direct.pcm[0], 0, c.intact)) << what;
      if (c.last_intact) {
        EXPECT_EQ(frames_pcm(r.pcm[1], c.frames - 1, c.frames), frames_pcm(direct.pcm[1], 11, 12)) << what;
      }
    }
  }
}

TEST(Mp3Input, AFrameWhoseReservoirWasLostIsSilenceCountedInTheWarning) {
  // Main data packed up to 511 bytes back: frame 6's begin in frame 5, which is lost.
  const std::string stream = write_stream(frames_of(1, 14, 0, 12, 40, 12));
  ASSERT_EQ(stream.size(), 12u * 1044u);
  const stream_walk walk = walk_stream(stream);
  ASSERT_GT(walk.frames[6].main_data_begin, 0);
  const decoded_stream direct = decode_with_velk(stream);
  std::string damaged = stream;
  std::fill(damaged.begin() + 5 * 1044, damaged.begin() + 6 * 1044, '\0');
  const glue_run r = run_glue(damaged);
  EXPECT_EQ(r.err, skip_warning(1044, {5 * 1044, 5}, 2)) << "the skip's warning covers the frames it costs";
  // Frames 0-4, frame 5 in silence, frame 6 as silence of its length, then 7-11: frame 7
  // finds its reservoir in frame 6 again.
  ASSERT_EQ(r.frame_sizes, std::vector<int>(12, 1152));
  EXPECT_EQ(frames_pcm(r.pcm[0], 0, 5), frames_pcm(direct.pcm[0], 0, 5));
  const std::vector<int16_t> lost = frames_pcm(r.pcm[1], 5, 7);
  EXPECT_TRUE(std::all_of(lost.begin() + 1152, lost.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(frames_pcm(r.pcm[0], 8, 12), frames_pcm(direct.pcm[0], 8, 12));
}

TEST(Mp3Input, PrintsTheDecodersMessagesInItsWordingAndOrder) {
  const struct {
    int code;
    long value;
    const char* text;
  } cases[] = {
      {DEC_MSG_OUT_SPACE, 0, "To less out space\n"},
      {DEC_MSG_OUT_OF_MEMORY, 0, "Out of memory!\n"},
      {DEC_MSG_QUEUE_EMPTY, 0, "Fatal error!\n"},
      {DEC_MSG_STREAM_ERROR, 0, "Stream error\n"},
      {DEC_MSG_FREE_FORMAT, 0, "Free format not supported.\n"},
      {DEC_MSG_LAYER1, 0, "layer=1 Not supported!\n"},
      {DEC_MSG_LAYER2, 0, "layer=2 Not supported!\n"},
      {DEC_MSG_UNKNOWN_LAYER, 0, "Sorry, unknown layer type.\n"},
      {DEC_MSG_BITRATE15, 0, "Bitrate index 15 not supported.\n"},
      {DEC_MSG_BIG_VALUES, 0, "big_values too large!\n"},
      {DEC_MSG_BLOCK_TYPE, 0, "Blocktype == 0 and window-switching == 1 not allowed.\n"},
      {DEC_MSG_STEP_BACK, 311, "Can't step back 311!\n"},
      {DEC_MSG_REWIND, 17, "rivlet: Can't rewind stream by 17 bits!\n"},
  };
  for (const auto& c : cases) {
    dec_messages m{};
    dec_report(&m, c.code, c.value);
    EXPECT_EQ(capture_stderr([&] { input_mp3_print_decoder_messages(m, message_hook{}); }), c.text) << c.code;
  }
  dec_messages m{};
  dec_report(&m, DEC_MSG_BIG_VALUES);
  dec_report(&m, DEC_MSG_BIG_VALUES);
  dec_report(&m, DEC_MSG_REWIND, 3);
  EXPECT_EQ(capture_stderr([&] { input_mp3_print_decoder_messages(m, message_hook{}); }),
            "big_values too large!\nbig_values too large!\nrivlet: Can't rewind stream by 3 bits!\n");
  // Through a run's hook, which is asked to make room before every message.
  int calls = 0;
  const message_hook marking{[](void* n) {
                               ++*static_cast<int*>(n);
                               std::fputs("|", stderr);
                             },
                             &calls};
  EXPECT_EQ(capture_stderr([&] { input_mp3_print_decoder_messages(m, marking); }),
            "|big_values too large!\n|big_values too large!\n|rivlet: Can't rewind stream by 3 bits!\n");
  EXPECT_EQ(calls, 3);
}

TEST(Mp3Input, AFirstFrameWithoutItsReservoirIsReportedAndSkipped) {
  // Frames packed 511 bytes back, the first one cut off: the new first frame reaches into
  // bytes the input does not have.
  const std::string whole = write_stream(frames_of(1, 14, 0, 6, 40, 13));
  const std::string stream = whole.substr(1044);
  const stream_walk walk = walk_stream(stream);
  ASSERT_GT(walk.frames[0].main_data_begin, 0);
  const glue_run r = run_glue(stream);
  ASSERT_EQ(r.open_result, 0);
  // The decoder's line, then one in velk's words that counts what was left out.
  EXPECT_EQ(r.err, "Can't step back " + std::to_string(walk.frames[0].main_data_begin) +
                       "!\nWarning: mp3 input: left out the first 1 frame (0.03 s): its main data lie in front of the "
                       "start of the input, as in a stream cut out of a longer one.\n");
  EXPECT_EQ(r.frame_sizes, std::vector<int>(4, 1152));
}

// Window switching with block type 0 in the first granule of the MPEG-1 stereo frame at
// `frame` (side information bits 33..35 after the 4 header bytes: main_data_begin, private
// bits, scfsi, then part2_3_length .. scalefac_compress of the first granule).
void refuse_block_type(std::string* stream, size_t frame) {
  for (int bit = 4 * 8 + 20 + 33; bit <= 4 * 8 + 20 + 35; ++bit) {
    char& byte = (*stream)[frame + static_cast<size_t>(bit / 8)];
    const int mask = 0x80 >> (bit % 8);
    byte = static_cast<char>(bit == 4 * 8 + 20 + 33 ? byte | mask : byte & ~mask);
  }
}

TEST(Mp3Input, CorruptSideInformationInTheFirstFrameCostsItsSamplesAsSilence) {
  const std::string stream = write_stream(frames_of(1, 14, 0, 4, 40, 14), 0);
  const decoded_stream direct = decode_with_velk(stream);
  std::string damaged = stream;
  refuse_block_type(&damaged, 0);
  for (const bool piped : {false, true}) {
    const glue_run r = piped ? run_glue_piped(damaged) : run_glue(damaged);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_EQ(r.err,
              damage_warning({0, 0}, kSideInfoImpossible) + "Blocktype == 0 and window-switching == 1 not allowed.\n");
    ASSERT_EQ(r.frame_sizes, std::vector<int>(4, 1152));
    const std::vector<int16_t> first = frames_pcm(r.pcm[0], 0, 1);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](int16_t v) { return v == 0; }));
    // The second frame starts from a silent overlap; the third is the stream's own again.
    EXPECT_EQ(frames_pcm(r.pcm[0], 2, 4), frames_pcm(direct.pcm[0], 2, 4));
  }
}

TEST(Mp3Input, CorruptSideInformationLaterCostsItsFramesSamplesAsSilenceWithOneWarningPerRegion) {
  constexpr size_t kFrame = 1044;
  const std::string stream = write_stream(frames_of(1, 14, 0, 10, 40, 14), 0);
  const decoded_stream direct = decode_with_velk(stream);
  const std::string jargon = "Blocktype == 0 and window-switching == 1 not allowed.\n";
  std::string damaged = stream;
  for (size_t k : {2, 5, 6}) refuse_block_type(&damaged, k * kFrame);
  const glue_run r = run_glue(damaged);
  // Frames 5 and 6 in a row: one warning that counts both.
  EXPECT_EQ(r.err, damage_warning({2 * kFrame, 2}, kSideInfoImpossible) + jargon +
                       damage_warning({5 * kFrame, 5}, kSideInfoImpossible, 2) + jargon + jargon);
  ASSERT_EQ(r.frame_sizes, std::vector<int>(10, 1152)) << "the timeline keeps its length";
  for (size_t k : {2, 5, 6}) {
    const std::vector<int16_t> lost = frames_pcm(r.pcm[0], k, k + 1);
    EXPECT_TRUE(std::all_of(lost.end() - 32, lost.end(), [](int16_t v) { return v == 0; })) << "frame " << k;
  }
  EXPECT_EQ(frames_pcm(r.pcm[0], 0, 2), frames_pcm(direct.pcm[0], 0, 2));
  EXPECT_EQ(frames_pcm(r.pcm[1], 4, 5), frames_pcm(direct.pcm[1], 4, 5));
  EXPECT_EQ(frames_pcm(r.pcm[1], 8, 10), frames_pcm(direct.pcm[1], 8, 10));
}

TEST(Mp3Input, AnotherSampleRateOrVersionEndsTheInputWithoutADamageWarning) {
  const std::string stream = write_stream(frames_of(1, 14, 0, 6, 40, 16));
  std::vector<frame_spec> at_48k = frames_of(1, 14, 0, 5, 40, 17);
  for (frame_spec& f : at_48k) f.rate_code = 1;
  const std::string lsf = write_stream(frames_of(2, 14, 3, 5, 40, 18));
  const decoded_stream direct = decode_with_velk(stream);
  const struct {
    const char* what;
    std::string bytes;
    long long offset;
    const char* continues;
    const char* rest;
  } cases[] = {
      {"MPEG-1 at 48 kHz", stream + write_stream(at_48k), 6 * 1044, "MPEG-1 at 48000 Hz", "0:00.12 long (5 frames)"},
      {"MPEG-2 behind junk", stream + "junk!" + lsf, 6 * 1044 + 5, "MPEG-2 at 22050 Hz", "0:00.13 long (5 frames)"},
      {"two frames of MPEG-2 and a tag", stream + lsf.substr(0, 2 * 522) + "TAG" + std::string(125, 'x'), 6 * 1044,
       "MPEG-2 at 22050 Hz", "0:00.05 long (2 frames)"},
  };
  for (const auto& c : cases) {
    const glue_run r = run_glue(c.bytes);
    // The rest, from its own frames' length: three frames of 48 kHz, two of 22.05 kHz at 24 ms.
    std::string want = "Warning: mp3 input continues as " + std::string(c.continues) + " from " +
                       clock_text(6 * kMpeg1FrameSeconds) + " (byte offset " + std::to_string(c.offset) +
                       "): the rest, " + c.rest + ", is not encoded, since the output sample rate is fixed; it can be "
                       "encoded on its own from that byte offset.\n";
    if (c.offset != 6 * 1044) want = skip_warning(c.offset - 6 * 1044, {6 * 1044, 6}) + want;
    EXPECT_EQ(r.err, want) << c.what;
    EXPECT_EQ(r.frame_sizes, std::vector<int>(6, 1152)) << c.what;
    EXPECT_EQ(r.pcm[0], std::vector<int16_t>(direct.pcm[0].begin(), direct.pcm[0].end())) << c.what;
  }
}

// An APE tag of two items, with or without its header.
std::string ape_tag(bool with_header) {
  const auto le32 = [](uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const auto item = [&](const std::string& key, const std::string& value) {
    return le32(static_cast<uint32_t>(value.size())) + le32(0) + key + '\0' + value;
  };
  const std::string items =
      item("Title", "A frame sync \xFF\xFB\x90\x64 inside") + item("REPLAYGAIN_TRACK_GAIN", "-6.5 dB");
  const auto frame = [&](bool header) {
    const uint32_t flags = (with_header ? 1u << 31 : 0u) | (header ? 1u << 29 : 0u);
    return "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(items.size() + 32)) + le32(2) + le32(flags) +
           std::string(8, '\0');
  };
  return (with_header ? frame(true) : "") + items + frame(false);
}

TEST(Mp3Input, AnApeTagAtTheEndEndsTheStreamQuietly) {
  const std::string stream = write_stream(frames_of(1, 14, 0, 5, 40, 19));
  const std::string one = write_stream(frames_of(1, 14, 0, 1, 40, 20));
  const std::string id3v1 = "TAG" + std::string(125, 'x');
  const struct {
    const char* what;
    std::string bytes;
    size_t frames;
  } cases[] = {
      {"with a header", stream + ape_tag(true), 5},
      {"without a header", stream + ape_tag(false), 5},
      {"with an ID3v1 tag after it", stream + ape_tag(true) + id3v1, 5},
      {"without a header, with an ID3v1 tag", stream + ape_tag(false) + id3v1, 5},
      {"behind a stream of one frame", one + ape_tag(true), 1},
      {"without a header behind a stream of one frame", one + ape_tag(false) + id3v1, 1},
  };
  for (const auto& c : cases) {
    for (const bool piped : {false, true}) {
      const glue_run r = piped ? run_glue_piped(c.bytes) : run_glue(c.bytes);
      ASSERT_EQ(r.open_result, 0) << c.what;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_EQ(r.frame_sizes.size(), c.frames) << c.what;
    }
  }
}

TEST(Mp3Input, AnApeHeaderCountsOnlyWithItsFooterWhereItsSizeSaysOrTheEndThere) {
  constexpr size_t kFrame = 1044;
  const std::string stream = write_stream(frames_of(1, 14, 0, 8, 40, 21), 0);
  const auto in_front_of_frame_4 = [&](const std::string& bytes) {
    return stream.substr(0, 4 * kFrame) + bytes + stream.substr(4 * kFrame);
  };
  const warned_place at_4{4 * kFrame, 4};
  const warned_place at_end{8 * kFrame, 8};
  // A tag longer than the read window: one item of 30000 bytes, with frame syncs in it.
  std::string cover(30000, '\x5A');
  for (size_t i = 0; i < cover.size(); i += 700) cover.replace(i, 4, "\xFF\xFB\x90\x64");
  const std::string long_items =
      le32(static_cast<uint32_t>(cover.size())) + le32(2) + "Cover Art (Front)" + '\0' + cover;
  const uint32_t long_size = static_cast<uint32_t>(long_items.size() + 32);
  const std::string long_tag = ape_frame(long_size, true) + long_items + ape_frame(long_size, false);
  const warned_place behind_long_tag{at_4.offset + static_cast<long long>(long_tag.size()), 4};
  const std::string id3v1 = "TAG" + std::string(125, 'x');

  const struct {
    const char* what;
    std::string bytes;
    std::string warnings;
  } cases[] = {
      {"a whole tag between frames", in_front_of_frame_4(ape_tag(true)), ""},
      {"a whole long tag between frames", in_front_of_frame_4(long_tag), ""},
      {"a long tag at the end", stream + long_tag, ""},
      {"a long tag and an ID3v1 tag at the end", stream + long_tag + id3v1, ""},
      {"a long tag, then junk", in_front_of_frame_4(long_tag + "junk!"),
       skip_warning(5, behind_long_tag)},
      {"a long tag, then junk that outlasts the window", in_front_of_frame_4(long_tag + std::string(12000, 'j')),
       skip_warning(12000, behind_long_tag)},
      {"a header whose size runs to the end of the input", stream + ape_frame(100, true) + std::string(100, 'i'), ""},
      {"a long header whose size runs to the end of the input",
       stream + ape_frame(long_size, true) + std::string(long_size, 'i'), ""},
      // The issue's: a size that swallows the rest, and a footer that is not where it says.
      {"a header of size 0x7FFFFFF0", in_front_of_frame_4(ape_frame(0x7FFFFFF0, true)), skip_warning(32, at_4)},
      {"a header without its footer", in_front_of_frame_4(ape_frame(100, true)), skip_warning(32, at_4)},
      {"a long header without its footer", in_front_of_frame_4(ape_frame(long_size, true)), skip_warning(32, at_4)},
      {"a long tag whose footer gives another size",
       in_front_of_frame_4(ape_frame(long_size, true) + long_items + ape_frame(long_size + 1, false)),
       skip_warning(static_cast<long long>(long_tag.size()), at_4)},
      {"a header at the end whose size runs past it", stream + ape_frame(100, true) + std::string(50, 'i'),
       skip_warning(82, at_end)},
      {"a long header at the end whose size runs past it", stream + ape_frame(long_size, true) + long_items,
       skip_warning(static_cast<long long>(long_items.size()) + 32, at_end)},
  };
  for (const auto& c : cases) {
    for (const bool piped : {false, true}) {
      const std::string what = std::string(c.what) + (piped ? " (pipe)" : "");
      const glue_run r = piped ? run_glue_piped(c.bytes) : run_glue(c.bytes);
      ASSERT_EQ(r.open_result, 0) << what;
      EXPECT_EQ(r.err, c.warnings) << what;
      EXPECT_EQ(r.frame_sizes, std::vector<int>(8, 1152)) << what;
    }
  }
}

TEST(Mp3Input, FramesOfAnotherRateInsideTheStreamAreSkippedWithOneWarningNamingTheirBytes) {
  constexpr size_t kFrame = 1044;
  const std::string stream = write_stream(frames_of(1, 14, 0, 12, 40, 22), 0);
  const decoded_stream direct = decode_with_velk(stream);
  std::vector<frame_spec> at_48k = frames_of(1, 14, 0, 20, 40, 23);
  for (frame_spec& f : at_48k) f.rate_code = 1;
  const std::string frames_48k = write_stream(at_48k, 0);  // 960 bytes each
  ASSERT_EQ(frames_48k.size(), 20u * 960u);
  const std::string lsf = write_stream(frames_of(2, 14, 3, 4, 40, 24), 0);  // 522 bytes each
  const auto at = [](size_t frame) { return static_cast<long long>(frame * kFrame); };
  // `frames` of another stream from frame `k` on, each of `frame_seconds`.
  const auto holds = [&](const char* version, int rate, size_t k, long long to, int frames, double frame_seconds) {
    return foreign_warning(version, rate, {at(k), static_cast<long long>(k)}, to, frames, frame_seconds);
  };
  const struct {
    const char* what;
    std::string bytes;
    size_t frames;          // delivered
    size_t intact;          // leading frames as in the undamaged stream
    std::string warnings;
  } cases[] = {
      {"four in place of frames 5 to 8", stream.substr(0, at(5)) + frames_48k.substr(0, 4 * 960) + stream.substr(at(9)),
       8, 5, holds("1", 48000, 5, at(5) + 4 * 960, 4, 0.024)},
      {"one between frames 5 and 6", stream.substr(0, at(6)) + frames_48k.substr(0, 960) + stream.substr(at(6)), 12, 6,
       holds("1", 48000, 6, at(6) + 960, 1, 0.024)},
      {"twenty, more than the read window", stream.substr(0, at(6)) + frames_48k + stream.substr(at(6)), 12, 6,
       holds("1", 48000, 6, at(6) + static_cast<long long>(frames_48k.size()), 20, 0.024)},
      {"MPEG-2 frames and junk behind them", stream.substr(0, at(6)) + lsf + "junk!" + stream.substr(at(6)), 12, 6,
       holds("2", 22050, 6, at(6) + static_cast<long long>(lsf.size()) + 5, 4, 576.0 / 22050.0)},
  };
  for (const auto& c : cases) {
    for (const bool piped : {false, true}) {
      const std::string what = std::string(c.what) + (piped ? " (pipe)" : "");
      const glue_run r = piped ? run_glue_piped(c.bytes) : run_glue(c.bytes);
      ASSERT_EQ(r.open_result, 0) << what;
      EXPECT_EQ(r.err, c.warnings) << what;
      ASSERT_EQ(r.frame_sizes, std::vector<int>(c.frames, 1152)) << what;
      EXPECT_EQ(frames_pcm(r.pcm[0], 0, c.intact), frames_pcm(direct.pcm[0], 0, c.intact)) << what;
      EXPECT_EQ(frames_pcm(r.pcm[1], c.frames - 1, c.frames), frames_pcm(direct.pcm[1], 11, 12)) << what;
    }
  }
}

// The analyzer's records of a run, one per frame pulled, made as the analyzer's drive makes
// them: each starts as a copy of the one before, without a damage mark.
struct observed_run {
  std::vector<frame_analysis> records;
  std::string err;
};

observed_run observe_glue(const std::string& bytes) {
  scratch_dir dir;
  const std::string path = dir.file("in.mp3");
  write_file(path, bytes);
  FILE* file = std::fopen(path.c_str(), "rb");
  observed_run run;
  auto st = std::make_unique<mp3_input_state>();
  auto record = std::make_unique<frame_analysis>();
  run.err = capture_stderr([&] {
    int channels = 0, rate = 0, kbps = 0;
    uint32_t samples = 0;
    if (input_mp3_open(st.get(), file, &channels, &rate, &kbps, &samples) != 0) return;
    static pcm_frame_buffer pcm;
    st->observer = record.get();
    for (int guard = 0; guard < 1000; ++guard) {
      record->damaged_input_offset = -1;
      record->header_mended = 0;
      if (input_pull_mp3_frame(st.get(), file, pcm, channels, false) == 0) break;
      run.records.push_back(*record);
    }
  });
  std::fclose(file);
  return run;
}

// One granule's decoder fields as the analyzer shows them, both channels.
void expect_granule(const frame_analysis& r, const frame_analysis& expected, int gr, const std::string& what) {
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_TRUE(std::equal(std::begin(r.decoder_mdct[gr][ch]), std::end(r.decoder_mdct[gr][ch]),
                           std::begin(expected.decoder_mdct[gr][ch])))
        << what << " granule " << gr << " channel " << ch << ": lines";
    EXPECT_TRUE(std::equal(std::begin(r.decoder_sfb_amp[gr][ch]), std::end(r.decoder_sfb_amp[gr][ch]),
                           std::begin(expected.decoder_sfb_amp[gr][ch])))
        << what << " granule " << gr << " channel " << ch << ": scalefactors";
    EXPECT_EQ(r.decoder_part2_3_length[gr][ch], expected.decoder_part2_3_length[gr][ch]) << what << " granule " << gr;
    EXPECT_EQ(r.decoder_global_gain[gr][ch], expected.decoder_global_gain[gr][ch]) << what << " granule " << gr;
    EXPECT_EQ(r.scalefac_scale[gr][ch], expected.scalefac_scale[gr][ch]) << what << " granule " << gr;
    EXPECT_EQ(r.decoder_block_type[gr][ch], expected.decoder_block_type[gr][ch]) << what << " granule " << gr;
  }
}

// A damaged stream's records judged against its clean twin's: the frames marked as silence
// for damage are exactly the frames the warnings count, each marked with its warning's
// offset; their silenced granules show nothing decoded, not the frame before's data; every
// other granule shows what the twin's shows.
void expect_records_show_the_damage(const std::string& what, const observed_run& damaged, const observed_run& twin) {
  ASSERT_EQ(damaged.records.size(), twin.records.size()) << what << "\n" << damaged.err;
  const std::map<long long, warned_damage> warned = damage_warnings(damaged.err);
  const auto nothing = std::make_unique<frame_analysis>();
  std::map<long long, int> marked;
  for (size_t k = 0; k < damaged.records.size(); ++k) {
    const frame_analysis& r = damaged.records[k];
    const std::string frame = what + ", frame " + std::to_string(k);
    int silenced = 0;
    for (int gr = 0; gr < 2; ++gr) {
      silenced += r.decoder_silenced[gr];
      expect_granule(r, r.decoder_silenced[gr] ? *nothing : twin.records[k], gr, frame);
    }
    if (r.damaged_input_offset < 0) {
      EXPECT_EQ(silenced, 0) << frame << ": silence without its damage";
      continue;
    }
    ++marked[r.damaged_input_offset];
    const auto w = warned.find(r.damaged_input_offset);
    ASSERT_TRUE(w != warned.end()) << frame << ": no warning names byte offset " << r.damaged_input_offset << "\n"
                               << damaged.err;
    if (w->second.granule) {
      EXPECT_EQ(silenced, 1) << frame;
    } else {
      EXPECT_GE(silenced, 1) << frame << ": a mark without silence";
    }
    if (silenced == 2) {
      // Where its side information was read, the frame's own main_data_begin; else none.
      EXPECT_TRUE(r.main_data_begin == 0 || r.main_data_begin == twin.records[k].main_data_begin)
          << frame << ": main_data_begin " << r.main_data_begin;
      EXPECT_EQ(r.ms_stereo + r.i_stereo, 0) << frame;
    }
    EXPECT_EQ(r.header_mended, 0) << frame << ": a silenced frame's header is not mended";
  }
  for (const auto& [offset, w] : warned) EXPECT_EQ(marked[offset], w.frames) << what << ": byte offset " << offset;
}

// Every family of damage, early, in the middle and near the end of a stream whose main data
// reach back into the frames before (so that a lost frame can take the next one's reservoir
// with it).
TEST(Mp3Input, TheAnalyzersRecordShowsSilenceForDamageWhereTheWarningSaysSo) {
  constexpr size_t kFrame = 1044, kFrames = 20;
  const std::string stream = write_stream(frames_of(1, 14, 0, kFrames, 40, 16));
  ASSERT_EQ(stream.size(), kFrames * kFrame);
  const stream_walk walk = walk_stream(stream);
  ASSERT_EQ(walk.frames.size(), kFrames);
  const observed_run twin = observe_glue(stream);
  ASSERT_EQ(twin.err, "");
  ASSERT_EQ(twin.records.size(), kFrames);
  const auto zero = [](std::string* b, size_t at, size_t n) { std::fill(b->begin() + at, b->begin() + at + n, '\0'); };
  const struct {
    const char* what;
    std::function<void(std::string*, size_t frame)> damage;
  } families[] = {
      {"its header zeroed", [&](std::string* b, size_t k) { zero(b, k * kFrame, 4); }},
      {"its header and side information zeroed", [&](std::string* b, size_t k) { zero(b, k * kFrame, 36); }},
      {"it zeroed", [&](std::string* b, size_t k) { zero(b, k * kFrame, kFrame); }},
      {"it and the next frame zeroed", [&](std::string* b, size_t k) { zero(b, k * kFrame, 2 * kFrame); }},
      {"the protection bit set", [&](std::string* b, size_t k) { (*b)[k * kFrame + 1] = '\xFA'; }},
      {"block type 0 with window switching", [&](std::string* b, size_t k) { refuse_block_type(b, k * kFrame); }},
      {"granule 1's Huffman data cut short",
       [&](std::string* b, size_t k) {
         const int length = walk.frames[k].gr[1][1].part2_3_length;
         set_bits(b, k * kFrame, granule_bit(1, 1), 12, static_cast<uint32_t>(length / 3));
       }},
      {"100 bytes of junk in front of it",
       [&](std::string* b, size_t k) { b->insert(k * kFrame, std::string(100, '\x5A')); }},
  };
  for (const auto& family : families) {
    for (const size_t k : {size_t{4}, size_t{10}, kFrames - 3}) {
      std::string bytes = stream;
      family.damage(&bytes, k);
      expect_records_show_the_damage("frame " + std::to_string(k) + ": " + family.what, observe_glue(bytes), twin);
    }
  }
}

// A frame whose header was damaged in one bit and set back is decoded; its record says so.
TEST(Mp3Input, TheAnalyzersRecordOfAMendedFrameSaysSo) {
  constexpr size_t kFrame = 1044, kFrames = 12;
  const std::string stream = write_stream(frames_of(1, 14, 0, kFrames, 40, 16));
  const observed_run twin = observe_glue(stream);
  std::string padding = stream;
  padding[5 * kFrame + 2] = static_cast<char>(padding[5 * kFrame + 2] | 0x02);
  const observed_run r = observe_glue(padding);
  ASSERT_EQ(r.records.size(), kFrames) << r.err;
  for (size_t k = 0; k < kFrames; ++k) {
    EXPECT_EQ(r.records[k].header_mended, k == 5 ? 1 : 0) << "frame " << k;
    EXPECT_EQ(r.records[k].damaged_input_offset, -1) << "frame " << k;
    EXPECT_EQ(r.records[k].decoder_global_gain[1][1], twin.records[k].decoder_global_gain[1][1]) << "frame " << k;
  }
}

TEST(Mp3Input, TheDecoderFillsTheAnalyzersRecordThroughItsObserver) {
  const std::string stream = write_stream(frames_of(1, 14, 0, 3, 40, 15));
  auto record = std::make_unique<frame_analysis>();
  const glue_run r = run_glue(stream, 2, record.get());
  ASSERT_EQ(r.frame_sizes, std::vector<int>(3, 1152));
  // The last frame's decoded samples end the history, and its decoder fields are filled.
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<int16_t>& pcm = r.pcm[static_cast<size_t>(ch)];
    for (int j = 0; j < 1152; ++j)
      ASSERT_EQ(record->decoded_pcm[ch][1152 - 528 + j], pcm[2 * 1152 + static_cast<size_t>(j)]);
  }
  EXPECT_EQ(record->bitrate_kbps, 320);
  EXPECT_EQ(record->sample_rate, 44100);
  EXPECT_EQ(record->channels, 2);
  EXPECT_EQ(record->decoder_global_gain[1][1], 150);
  double energy = 0;
  for (double x : record->decoder_mdct[1][0]) energy += x * x;
  EXPECT_GT(energy, 0.0);
}

}  // namespace
}  // namespace velk_test
