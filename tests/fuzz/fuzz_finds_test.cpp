// The whole runs of the fuzz targets, outside libFuzzer: every seed runs clean, a run in a
// process that has made other runs gives the bytes a fresh process gives (else a find could
// not be replayed), and each minimised input that once made a target fail now runs clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_run.h"
#include "tests/fuzz/fuzz_seeds.h"
#include "tests/fuzz/mp3_twin.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using fuzz_run::fuzz_seed;

fuzz_run::run_report run(bool mp3, const std::string& input) {
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  return mp3 ? fuzz_run::run_mp3_file(data, input.size()) : fuzz_run::run_sound_file(data, input.size());
}

struct seed_run {
  bool mp3;
  fuzz_seed seed;
};

std::vector<seed_run> all_seeds() {
  std::vector<seed_run> all;
  for (const fuzz_seed& s : fuzz_run::sound_file_seeds()) all.push_back({false, s});
  for (const fuzz_seed& s : fuzz_run::mp3_seeds()) all.push_back({true, s});
  return all;
}

TEST(FuzzRuns, EverySeedRunsCleanAndAgainAlikeAfterOtherRuns) {
  const std::vector<seed_run> seeds = all_seeds();
  std::map<std::string, std::string> first_output;
  for (const seed_run& s : seeds) {
    const fuzz_run::run_report r = run(s.mp3, s.seed.input());
    EXPECT_EQ(r.problem, "") << s.seed.name;
    first_output[s.seed.name] = r.mp3;
  }
  // In the other order every run follows different runs than the first time.
  for (auto it = seeds.rbegin(); it != seeds.rend(); ++it) {
    const fuzz_run::run_report r = run(it->mp3, it->seed.input());
    EXPECT_EQ(r.problem, "") << it->seed.name;
    EXPECT_TRUE(r.mp3 == first_output[it->seed.name]) << it->seed.name << ": another stream after other runs";
  }
}

// Minimised inputs that made a target fail, each replayed after every seed of its target so
// that it meets the state earlier runs leave behind, as it did under libFuzzer.
struct find {
  const char* name;
  bool mp3;
  std::string input;
};

std::vector<find> finds() {
  // Resampled from 48 to 44.1 kHz, 300 samples make no frame: the count of an AIFF header
  // restarted with the second read, which took the bytes after the sound as 100 samples more.
  fuzz_run::run_controls resample_down;
  resample_down.output_rate = 5;  // --resample 44.1
  const std::string aiff_with_trailer =
      velk_test::make_aiff(velk_test::sine(300, 2, 48000, 1000, 0.5), 2, 48000) + std::string(400, '\x55');
  // MPEG-2 16 kHz mono frames of 8 and 16 kbit/s (36 and 72 bytes) holding silence, behind
  // a Xing frame whose counts say 2^31 - 1 frames in 1 byte; three bytes of junk at the end.
  const auto silent_frame = [](int bitrate_index) {
    std::string f = std::string("\xFF\xF3", 2) + static_cast<char>(bitrate_index << 4 | 0x08) + '\xC0';
    f.resize(bitrate_index == 1 ? 36 : 72, '\0');
    return f;
  };
  std::string xing = silent_frame(1);
  xing.replace(4 + 9, 16, std::string("Xing\0\0\0\x03\x7F\xFF\xFF\xFF\0\0\0\x01", 16));
  const std::string xing_mean_of_no_frame = xing + silent_frame(1) + silent_frame(2) + silent_frame(1) +
                                            silent_frame(2) + std::string(3, '\x12');
  const std::string controls = fuzz_run::control_bytes(fuzz_run::run_controls{});
  // Three frames of 44.1 kHz, 32 kbit/s silence start the stream; then 500 pairs of a
  // 32 kHz, 320 kbit/s header (a 1440-byte frame of another stream) and a 44.1 kHz,
  // 48 kbit/s header (a 156-byte frame of the stream), 8 bytes apart, so that every frame
  // of the stream ends at another stream's header and 180 of them stand inside each of its
  // frames. Each header of the other stream asked whether a frame of the stream inside its
  // frame was confirmed, which asked the same of the other stream's frame it lands on: n
  // pairs cost n * 180 * 180 frame checks and more, seconds here, hours at a few megabytes.
  const std::string first = std::string("\xFF\xFB\x10\x64", 4) + std::string(100, '\0');
  std::string lattice;
  for (int k = 0; k < 500; ++k) lattice += std::string("\xFF\xFB\xE8\x64\xFF\xFB\x30\x64", 8);
  // Behind a stream, every "LYRICSBEGIN" in damaged bytes started a search for the tag's end
  // over the next 8 KB: 60 KB of them took a second, 50 MB some 18 minutes.
  std::string lyrics;
  while (lyrics.size() < 60000) lyrics += "LYRICSBEGIN";
  return {
      // No samples at 1 Hz: the flush counted the samples the resampler owed from the read
      // position an earlier run had left, and made 55 frames of silence instead of 3.
      {"resampler_position_of_an_earlier_run", false,
       std::string("\x00\x04\x1c\x00\x00\x74\x74\x00\x00\xde\x3c\x1c\xff\xff\x00\xde", 16)},
      {"bytes_after_the_sound_read_as_samples", false, fuzz_run::control_bytes(resample_down) + aiff_with_trailer},
      // The junk at the end, in a stream of two bitrates, was counted as lost frames from the
      // Xing header's mean length of a fraction of a byte: 2^31 - 1 silences queued at once.
      {"lost_run_counted_from_a_xing_mean_of_no_frame", true, controls + xing_mean_of_no_frame},
      {"frame_checks_nested_through_frames_of_another_stream", true,
       controls + first + first + first + lattice + std::string(64, '\x01')},
      {"lyrics3_end_searched_again_from_every_start", true, controls + first + first + first + lyrics},
  };
}

TEST(FuzzFinds, EachRunsCleanAfterEverySeed) {
  for (const find& f : finds()) {
    for (const fuzz_seed& s : f.mp3 ? fuzz_run::mp3_seeds() : fuzz_run::sound_file_seeds()) {
      (void)run(f.mp3, s.input());
      const fuzz_run::run_report r = run(f.mp3, f.input);
      EXPECT_TRUE(r.ran) << f.name;
      EXPECT_EQ(r.problem, "") << f.name << " after " << s.name;
    }
  }
}

}  // namespace

// The twin target's properties on damage of every kind at a few places of every clean stream
// (its seeds), and on the inputs that once broke one.
TEST(Mp3TwinFinds, TheSeedsAndTheFindsKeepEveryProperty) {
  using mp3_twin::damage_op;
  std::vector<std::pair<std::string, std::string>> inputs;
  for (size_t f = 0; f < mp3_twin::fixture_count(); ++f) {
    inputs.push_back({"fixture " + std::to_string(f) + " whole", mp3_twin::input_of(f, {})});
    for (uint8_t kind = 0; kind < 9; ++kind) {
      for (const uint16_t place : {uint16_t{0}, uint16_t{1}, uint16_t{9000}, uint16_t{33000}, uint16_t{65000}}) {
        const damage_op op{kind, place, static_cast<uint16_t>(400 + place % 7), static_cast<uint8_t>(place & 0xFF)};
        inputs.push_back({"fixture " + std::to_string(f) + ", damage " + std::to_string(kind) + " at " +
                              std::to_string(place),
                          mp3_twin::input_of(f, {op})});
      }
    }
  }
  // Zeros from inside a frame of a constant-bitrate stream to its end: a hole, the end of a
  // download, not padding; its frames counted.
  inputs.push_back({"zeros to the end", mp3_twin::input_of(0, {{0, 0xBDBD, 0xBD00, 0x01}})});
  // Four frames' length of junk put into a frame's side information in a mono stream of three
  // bitrates: the frame it garbles seems to leave less main data than the next frame takes.
  inputs.push_back({"junk in a frame's side information", mp3_twin::input_of(4, {{8, 0x496E, 0x666F, 0x28}})});
  // The first byte of two files joined zeroed: the first frame's header is gone, its side
  // information fits in front of the second frame; one frame of silence, not passed over.
  inputs.push_back({"the first byte zeroed", mp3_twin::input_of(8, {{7, 0x9F00, 0x0000, 0x00}})});
  // Zeros from right where a frame of an MPEG-2 stream starts to the end: padding as much as
  // a hole, the frames behind counted or not.
  inputs.push_back({"zeros from a frame to the end", mp3_twin::input_of(3, {{0, 0x8005, 0xE892, 0xE8}})});
  // The first frame's sync damaged and zeros from inside it over the next three headers, in
  // front of the first chain of frames: the frames the zeros held, not bytes passed over.
  inputs.push_back({"a damaged first frame and zeros behind it",
                    mp3_twin::input_of(3, {{1, 0x0000, 0x0000, 0x00}, {0, 0x0603, 0x0100, 0x08}})});
  // Junk put into the first frame, then zeros from the start over it and the frames behind:
  // the zeros hold the junk's length too.
  inputs.push_back({"zeros from the start over junk put in",
                    mp3_twin::input_of(3, {{0x93, 0x0628, 0x7B2A, 0x41}, {0xE8, 0x0393, 0x0628, 0x7B}})});
  // Zeros from inside an ID3v2 tag over the Info frame behind it and the first audio frame:
  // the Info frame's bytes read as a frame of the stream.
  inputs.push_back({"zeros over an Info frame", mp3_twin::input_of(5, {{0x51, 0x00FF, 0x0191, 0x01}})});
  // Six frames' length of junk put into a frame of two files joined, and zeros from the start
  // over the first frames and part of the junk: the rest of the junk reads as the hole's.
  inputs.push_back({"junk behind zeros from the start",
                    mp3_twin::input_of(8, {{0x08, 0x2328, 0x01B5, 0x06}, {0xE8, 0x01B5, 0x06E8, 0x01}})});
  // Junk put into frame 21 of a CRC stream and in front of its last byte: frames 22 and 23
  // stand between the two runs of junk, two frames as they stand in a row, and are decoded.
  inputs.push_back({"two frames between two runs of junk",
                    mp3_twin::input_of(2, {{0x08, 0xE2DC, 0xFFFF, 0xFF}, {0xFF, 0xFFFF, 0x21D7, 0xD7},
                                           {0x72, 0x01D1, 0x6ADF, 0x08}})});
  // Bytes cut from inside an Info frame, its tag's text with them: what is left reads as a
  // frame of the stream cut short.
  inputs.push_back({"a cut through an Info frame", mp3_twin::input_of(5, {{0xE3, 0x0400, 0x00E1, 0x01}})});
  // Zeros from inside an ID3v1 tag between two joined files over the second file's first
  // frames: the frames the constant bitrate puts under the zeros are counted, the tag's bytes
  // in front of them are junk.
  inputs.push_back({"zeros over a tag between files and the frames behind it",
                    mp3_twin::input_of(8, {{0x00, 0x8019, 0x0200, 0x01}})});
  // The first frame's first byte zeroed and a frame's length of junk put into the second:
  // both in front of the first chain of frames, passed over with nothing to count them by.
  inputs.push_back({"the first two frames damaged", mp3_twin::input_of(8, {{0xE0, 0x0600, 0x0000, 0x00},
                                                                          {0x00, 0x0000, 0x0000, 0x0A}})});
  // 18 junk bytes put into an MPEG-2 frame, then zeros from in front of them to the end: a
  // hole to the end holds as many frames as its length, junk or not.
  inputs.push_back({"zeros over junk to the end", mp3_twin::input_of(3, {{0xFF, 0x5FC0, 0x0011, 0x1A},
                                                                        {0x6C, 0x5808, 0x0800, 0x01}})});
  // Zeros put in in front of the last byte of a stream headed by an Info frame, junk behind
  // them: the junk reads as more of the hole's frames, as it does next to zeros over frames.
  inputs.push_back({"junk behind zeros put in at the end",
                    mp3_twin::input_of(5, {{0xDC, 0xFFF8, 0xFF27, 0xFF}, {0xFF, 0xFFFF, 0xFB76, 0xFF},
                                           {0x2A, 0xFFFF, 0x0495, 0x28}})});
  // The last frame of a variable-bitrate stream with its sample rate and padding bits
  // flipped: one frame's length of bytes behind a header nearly the stream's, a frame lost,
  // not bytes appended.
  inputs.push_back({"the last frame's header damaged in two bits",
                    mp3_twin::input_of(0x7F, {{0x7F, 0x7F7F, 0x077F, 0xFF}, {0x7F, 0x7F7F, 0x7F7F, 0x7F},
                                              {0x7F, 0x7F7F, 0x7F7F, 0x7F}, {0x7F, 0x7F7F, 0x7F7F, 0x7F}})});
  // Junk of five frames put in six bytes into a Xing frame: its header stands with bytes not
  // its own behind it, a frame to the rule, since nothing left shows it held no audio.
  inputs.push_back({"junk put into a Xing frame", mp3_twin::input_of(0x0F, {{0x08, 0x0028, 0x0190, 0x00}})});
  // The sample rate of a constant-bitrate frame flipped and zeros from inside it to the end:
  // the frame, set back, and the hole behind it are the frames the download lost, not junk.
  inputs.push_back({"zeros to the end behind a damaged header",
                    mp3_twin::input_of(0, {{0x00, 0xA3A3, 0x9528, 0x23}, {0xA3, 0xFFFF, 0xFFFF, 0xFF}})});
  // The last frame of an MPEG-2 stream damaged in its mode bit with junk put into it: nothing
  // stands behind it to show that it was a frame.
  inputs.push_back({"junk put into the last frame with its header damaged",
                    mp3_twin::input_of(0xFF, {{0xFF, 0xFFFF, 0xFFFF, 0xFF}, {0xFF, 0xFFFF, 0xFFFF, 0xFF},
                                              {0xFF, 0xFFFF, 0xFF01, 0x31}, {0x01, 0x05FF, 0xFFDF, 0xE8}})});
  // Zeros from inside a frame's side information to the end: not the frame's stuffing, which
  // its zeroed side information would claim, but a hole whose frames count.
  inputs.push_back({"zeros to the end from inside side information",
                    mp3_twin::input_of(0xE8, {{0xFC, 0x92E8, 0xFFFF, 0xFF}})});
  // Zeros from inside the ID3v1 tag between two joined files to the end: junk and padding
  // behind the first stream as much as a hole over the second.
  inputs.push_back({"zeros to the end from inside a tag", mp3_twin::input_of(8, {{0x00, 0x806C, 0xFC92, 0xE8}})});
  // Zeros to the end two frames behind a VBRI frame: the info frame says the bitrate varies,
  // so a frame of another bitrate in front of them is no odd frame to be given as silence.
  inputs.push_back({"zeros to the end behind a VBRI frame", mp3_twin::input_of(7, {{0x00, 0x2121, 0x2121, 0x00}})});
  // Zeros put in two frames into a variable-bitrate stream without an info frame: the frames
  // ahead show that the bitrate varies.
  inputs.push_back({"zeros put in early in a stream", mp3_twin::input_of(0xAF, {{0x04, 0x1991, 0x6EFA, 0x7A}})});
  // Junk put into a frame's header: its garbled main_data_begin, with junk behind it, does
  // not break the run of the good frame in front of it.
  inputs.push_back({"junk put into a header", mp3_twin::input_of(3, {{0x03, 0x8027, 0x4944, 0x36}})});
  // A header's sync bit flipped and zeros put into its frame: the frame in front, whose own
  // length ends on that header, is whole.
  inputs.push_back({"zeros put into a frame whose header is damaged",
                    mp3_twin::input_of(0x14, {{0xD0, 0xEBE6, 0x0034, 0x34}, {0x3A, 0x4334, 0xE811, 0x92}})});
  // A frame's length of junk put in in front of the last byte: no frame of silence, as its
  // side information does not fit.
  inputs.push_back({"a frame's length of junk at the end", mp3_twin::input_of(0, {{0x08, 0xFFFF, 0x0090, 0x00}})});
  // A cut that leaves the last frame's zero stuffing in front of junk put in at the end: no
  // hole, so the junk is not counted as frames.
  inputs.push_back({"stuffing zeros in front of junk at the end",
                    mp3_twin::input_of(0xEA, {{0xB6, 0xEAB6, 0x11FF, 0xFF}, {0xFF, 0xFFFF, 0xFFFF, 0xFF}})});
  // Zeros over the end of one file, the ID3v1 tag behind it and the start of the next: a
  // hole whose frames count, though the tag leaves them off the padding pattern.
  inputs.push_back({"zeros over a tag between joined files", mp3_twin::input_of(8, {{0x00, 0x1202, 0x1B02, 0x1B}})});
  for (const auto& in : inputs) {
    EXPECT_EQ(mp3_twin::check(reinterpret_cast<const uint8_t*>(in.second.data()), in.second.size()), "") << in.first;
  }
}
