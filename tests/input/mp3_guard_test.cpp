// Clean MP3 input through the glue decodes exactly as the decoder alone decodes the same
// bytes, frame for frame, without a word: a header of the stream standing in a frame's
// unused main-data bytes where the previous frame's length would put the next frame (a false
// sync), streams whose channel mode or CRC protection changes, streams whose every CRC is
// wrong (one notice, no silence), and what velk-console writes at every output rate: constant
// and variable bitrate, mono, dual channel, CRC, an ID3v1 tag, and without a Xing frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "input/mp3_frame_checks.h"
#include "input/mp3_input.h"
#include "input/mp3_region.h"
#include "layer3/mpeg_tables.h"
#include "tests/decoder/decode_helpers.h"
#include "tests/decoder/frame_writer.h"
#include "tests/input/glue_run.h"
#include "tests/support/capture_stream.h"
#include "tests/support/mp3_warnings.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

// Where the glue's frames differ from the decoder's own from the decoder's frame `skip` on
// (a Xing frame the glue passes over); empty when they agree. A stream that starts mono is
// compared in its first channel, which the decoder alone keeps.
std::string differences(const glue_run& glue, const decoded_stream& alone, int skip) {
  if (glue.open_result != 0) return "the glue refused the input";
  if (alone.frames == 0) return "the decoder alone decoded no frame";
  const size_t frame_samples = alone.pcm[0].size() / static_cast<size_t>(alone.frames);
  const size_t frames = static_cast<size_t>(alone.frames - skip);
  std::string wrong;
  if (glue.frame_sizes.size() != frames) {
    wrong += "the glue gave " + std::to_string(glue.frame_sizes.size()) + " frames, the decoder alone " +
             std::to_string(frames) + "; ";
  }
  for (size_t c = 0; c < alone.pcm.size(); ++c) {
    const std::vector<double>& reference = alone.pcm[c];
    const size_t offset = static_cast<size_t>(skip) * frame_samples;
    for (size_t i = 0; offset + i < reference.size() && i < glue.pcm[c].size(); ++i) {
      if (glue.pcm[c][i] != reference[offset + i]) {
        wrong += "channel " + std::to_string(c) + " differs from frame " + std::to_string(i / frame_samples) +
                 " (of the glue's) on; ";
        break;
      }
    }
  }
  return wrong;
}

uint32_t word_at(const std::string& bytes, size_t at) {
  uint32_t w = 0;
  for (size_t i = 0; i < 4; ++i) w = w << 8 | static_cast<uint8_t>(bytes[at + i]);
  return w;
}

void put_word(std::string* bytes, size_t at, uint32_t w) {
  for (size_t i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(w >> (24 - 8 * i));
}

// MPEG-1 44.1 kHz frames of the given bitrate indexes, modes and protection, padded as an
// encoder pads, each granule with `pairs[k]` big-value pairs (scaled to the bitrate when 0).
struct frame_plan {
  int bitrate_index = 9;
  int mode = 1;
  int crc = 0;
  int pairs = 0;
};

std::vector<frame_spec> plan_frames(const std::vector<frame_plan>& plan, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  long remainder = 0;
  for (const frame_plan& p : plan) {
    frame_spec f;
    f.mode = p.mode;
    f.mode_extension = p.mode == 1 ? 2 : 0;
    f.crc = p.crc;
    f.bitrate_index = p.bitrate_index;
    set_encoder_padding(&f, &remainder);
    const long kbps = kbps_table[1][2][f.bitrate_index];
    const int pairs = p.pairs > 0 ? p.pairs : static_cast<int>((40 + rng() % 40) * kbps / 128 / f.channels() * 2);
    fill_random_granules(&f, &rng, pairs);
    frames.push_back(f);
  }
  return frames;
}

std::vector<size_t> offsets_of(const std::vector<frame_spec>& frames) {
  std::vector<size_t> at;
  size_t y = 0;
  for (const frame_spec& f : frames) {
    at.push_back(y);
    y += static_cast<size_t>(f.frame_bytes());
  }
  at.push_back(y);
  return at;
}

void expect_as_the_decoder_alone(const std::string& what, const std::string& bytes, int skip = 0) {
  const glue_run glue = run_glue_on_file(bytes);
  EXPECT_EQ(differences(glue, decode_with_velk(bytes), skip), "") << what;
  EXPECT_EQ(glue.err, "") << what;
}

// A variable-bitrate stream in which frame 4 (320 kbit/s, few values) follows a frame of 128
// kbit/s: where a constant-bitrate length would put frame 5, inside frame 4's unused main-data
// bytes, stands a header of the stream. Its frame either ends in those bytes or ends exactly
// where frame 5 starts, so that a chain of one header inside frame 4 reaches frame 4's end.
TEST(Mp3Guard, AHeaderInAFramesUnusedMainDataIsNoFrame) {
  std::vector<frame_plan> plan(10);
  for (size_t k = 0; k < plan.size(); ++k) plan[k].bitrate_index = k % 2 ? 11 : 9;
  plan[4] = {14, 1, 0, 6};
  plan[3].bitrate_index = 9;
  const std::vector<frame_spec> frames = plan_frames(plan, 5);
  const std::string clean = write_stream(frames);
  const std::vector<size_t> at = offsets_of(frames);
  const size_t previous_length = at[4] - at[3];
  const size_t false_sync = at[4] + previous_length;
  const uint32_t stream = word_at(clean, 0);
  // A header of the stream whose frame is `length` bytes long: bitrate and padding chosen.
  const auto header_of_length = [&](size_t length) -> uint32_t {
    for (uint32_t bitrate = 1; bitrate < 15; ++bitrate) {
      for (uint32_t padding = 0; padding < 2; ++padding) {
        const uint32_t h = (stream & ~0x0000F200u) | bitrate << 12 | padding << 9;
        if (static_cast<size_t>(mp3_stream_frame_bytes(h, stream)) == length) return h;
      }
    }
    return 0;
  };
  const struct {
    const char* name;
    uint32_t header;
  } cases[] = {
      {"the previous frame's header", word_at(clean, at[3])},
      {"a header whose frame ends where the next frame starts", header_of_length(at[5] - false_sync)},
  };
  const decoded_stream clean_decode = decode_with_velk(clean);
  for (const auto& c : cases) {
    ASSERT_NE(c.header, 0u) << c.name;
    std::string bytes = clean;
    put_word(&bytes, false_sync, c.header);
    // The decoder reads nothing there: the stream decodes as before.
    const decoded_stream patched = decode_with_velk(bytes);
    ASSERT_EQ(patched.frames, clean_decode.frames) << c.name;
    ASSERT_EQ(patched.pcm, clean_decode.pcm) << c.name << ": the patch is in bytes the decoder reads";
    expect_as_the_decoder_alone(std::string(c.name) + " at byte offset " + std::to_string(false_sync), bytes);
  }
}

// The shapes of the standard's header test streams: the channel mode changes every ten
// frames; protection starts after five frames.
TEST(Mp3Guard, StreamsWhoseModeOrProtectionChangesDecodeAsTheDecoderAlone) {
  std::vector<frame_plan> modes(40);
  for (size_t k = 0; k < modes.size(); ++k) modes[k].mode = k < 10 ? 3 : k < 20 ? 2 : k < 30 ? 0 : 1;
  expect_as_the_decoder_alone("mono, dual channel, stereo, joint stereo", write_stream(plan_frames(modes, 6)));
  std::vector<frame_plan> protection(30);
  for (size_t k = 5; k < protection.size(); ++k) protection[k].crc = 1;
  expect_as_the_decoder_alone("five frames without CRC, 25 with", write_stream(plan_frames(protection, 7)));
}

TEST(Mp3Guard, AStreamWhoseEveryCrcIsWrongDecodesAsTheDecoderAloneAfterOneNotice) {
  for (const size_t unprotected : {0, 5}) {
    std::vector<frame_plan> plan(30);
    for (size_t k = unprotected; k < plan.size(); ++k) plan[k].crc = 1;
    const std::vector<frame_spec> frames = plan_frames(plan, 8);
    std::string bytes = write_stream(frames);
    const std::vector<size_t> at = offsets_of(frames);
    for (size_t k = unprotected; k < frames.size(); ++k) {
      bytes[at[k] + 4] = static_cast<char>(~bytes[at[k] + 4]);
      bytes[at[k] + 5] = static_cast<char>(~bytes[at[k] + 5]);
    }
    const glue_run glue = run_glue_on_file(bytes);
    const std::string what = std::to_string(unprotected) + " frames without CRC in front";
    EXPECT_EQ(differences(glue, decode_with_velk(bytes), 0), "") << what;
    const warned_place first{static_cast<long long>(at[unprotected]), static_cast<long long>(unprotected)};
    EXPECT_EQ(glue.err, "Warning: mp3 input: from " + first.named() +
                            " on, every frame's checksum (CRC-16) is wrong, as when the program that wrote the file "
                            "computes it wrongly; the checksums are ignored and every frame is decoded.\n")
        << what;
  }
}

// What velk-console writes: MPEG-2 at 16, 22.05 and 24 kHz and MPEG-1 at 32, 44.1 and 48 kHz
// (lower input rates are written at 16 kHz). A Xing frame, which the glue passes over, is the
// decoder's first frame of silence.
TEST(Mp3Guard, WhatVelkWritesDecodesAsTheDecoderAlone) {
  struct encode_case {
    int rate_hz;
    int channels;
    std::vector<std::string> options;
  };
  std::vector<encode_case> cases;
  for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
    cases.push_back({rate, 2, {"-b", rate < 32000 ? "64" : "128"}});
    cases.push_back({rate, 2, {"-V", "2"}});
  }
  for (int rate : {22050, 44100}) {
    const std::string cbr = rate < 32000 ? "64" : "128";
    cases.push_back({rate, 1, {"-b", rate < 32000 ? "32" : "64"}});
    cases.push_back({rate, 1, {"-V", "4"}});
    cases.push_back({rate, 2, {"-m", "d", "-b", cbr}});
    cases.push_back({rate, 2, {"-p", "-b", cbr}});
    cases.push_back({rate, 2, {"-p", "-V", "2"}});
    cases.push_back({rate, 2, {"--tt", "x", "-b", cbr}});
    cases.push_back({rate, 2, {"--tt", "x", "-V", "2"}});
    cases.push_back({rate, 2, {"-t", "-V", "2"}});
  }
  scratch_dir dir;
  for (const encode_case& c : cases) {
    std::string what = std::to_string(c.rate_hz) + " Hz, " + std::to_string(c.channels) + " channel(s),";
    for (const std::string& o : c.options) what += " " + o;
    const std::string wav = dir.file("in.wav"), mp3 = dir.file("out.mp3");
    const int samples = c.rate_hz * 3 / 2;
    write_file(wav, make_wav(music_like(samples, c.channels, c.rate_hz, 11), c.channels, c.rate_hz));
    std::vector<std::string> argv = {program_path("velk-console"), "-S"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(wav);
    argv.push_back(mp3);
    std::remove(mp3.c_str());
    const program_result made = run_program(argv);
    ASSERT_EQ(made.status, 0) << what << "\n" << made.err;
    const std::string bytes = read_file(mp3);
    const int first = mp3_stream_frame_bytes(word_at(bytes, 0), word_at(bytes, 0));
    ASSERT_GT(first, 0) << what;
    const bool xing = mp3_is_info_frame(reinterpret_cast<const uint8_t*>(bytes.data()), first);
    bool vbr = false, no_xing = false;
    for (const std::string& o : c.options) vbr = vbr || o == "-V", no_xing = no_xing || o == "-t";
    EXPECT_EQ(xing, vbr && !no_xing) << what << ": a Xing frame where velk writes one";
    expect_as_the_decoder_alone(what + (xing ? " (Xing frame)" : ""), bytes, xing ? 1 : 0);
  }
}

}  // namespace
}  // namespace velk_test
