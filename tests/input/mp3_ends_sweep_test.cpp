// The ends of an MP3 stream and the counts of damage, swept through the MP3-input glue against
// clean twins: streams headed as writers head them (an Info frame in front of constant-bitrate
// frames, a Xing or VBRI frame in front of variable-bitrate ones, with and without CRC where
// the audio frames differ, behind an ID3v2 tag or not), damaged in their first audio frames;
// the last whole frame in front of a cut-off frame; a stream cut inside its last frame; zeros
// over the start of the input; cuts across a header; junk whose length is whole frames;
// lost frames whose main data the next frame needed; CRC-16 checks judged run by run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/decoder/frame_writer.h"
#include "tests/input/damage_sweep.h"
#include "tests/input/glue_run.h"
#include "tests/support/mp3_stream.h"

namespace velk_test {
namespace {

const stream_shape kCbr = {"CBR", 1, 0, 1, 2, {9}, 80, 130};
const stream_shape kVbr = {"VBR", 1, 0, 1, 2, {9, 11, 13, 10, 14, 12}, 80, 150};
const stream_shape kCbrCrc = {"CBR with CRC", 1, 0, 1, 2, {9}, 80, 130, true};
const stream_shape kVbrCrc = {"VBR with CRC", 1, 0, 1, 2, {9, 11, 13, 10, 14, 12}, 80, 150, true};

std::string random_bytes(std::mt19937* rng, size_t n) {
  std::string b;
  for (size_t k = 0; k < n; ++k) b += static_cast<char>((*rng)() & 0xFF);
  return b;
}

// A head frame as a writer puts it in front of `s`: its header that of a joint-stereo 44.1 kHz
// frame at `bitrate_index`, with a CRC or not.
std::string head_for(const sweep_stream& s, const head_spec& info, int bitrate_index, bool crc) {
  return head_frame_in_front(info, s.mode, bitrate_index, crc, s.offsets, s.bytes.size());
}

struct headed_stream {
  sweep_stream stream;
  size_t audio_frames;
};

// Every head of the table, in front of its stream, alone and behind an ID3v2 tag.
std::vector<headed_stream> headed_streams(int frames = kSweepFrames) {
  const sweep_stream cbr = make_stream(kCbr, frames);
  const sweep_stream vbr = make_stream(kVbr, frames);
  const sweep_stream cbr_crc = make_stream(kCbrCrc, frames);
  const sweep_stream vbr_crc = make_stream(kVbrCrc, frames);
  const struct {
    const char* name;
    const sweep_stream* audio;
    head_spec info;
    int bitrate_index;  // 0: the stream's own
    bool crc;
  } heads[] = {
      {"Info", &cbr, {head_kind::info, true, true}, 0, false},
      {"Info with CRC", &cbr_crc, {head_kind::info, true, true}, 0, true},
      {"Info with a CRC flag and the tag where a frame without CRC has it", &cbr_crc, {head_kind::info, false, true}, 0,
       true},
      {"Xing", &vbr, {head_kind::xing, true, true}, 5, false},
      {"Xing without CRC in front of frames with CRC", &vbr_crc, {head_kind::xing, true, true}, 5, false},
      {"VBRI", &vbr, {head_kind::vbri, true, false}, 9, false},
      {"VBRI without CRC in front of frames with CRC", &vbr_crc, {head_kind::vbri, true, false}, 9, false},
      {"VBRI with CRC in front of frames with CRC", &vbr_crc, {head_kind::vbri, true, false}, 9, true},
  };
  std::vector<headed_stream> out;
  const std::string tag = id3v2_tag("Headed", 100);
  for (const auto& h : heads) {
    const int bitrate = h.bitrate_index != 0 ? h.bitrate_index : 9;
    const std::string head = head_for(*h.audio, h.info, bitrate, h.crc);
    const sweep_stream headed = behind(head, *h.audio, std::string(h.name) + " + " + h.audio->name);
    out.push_back({headed, h.audio->offsets.size()});
    out.push_back({behind(tag, headed, "ID3v2 + " + headed.name), h.audio->offsets.size()});
  }
  return out;
}

TEST(Mp3EndsSweep, HeadFramesOfEveryWriterPassQuietlyAndGiveTheFrameCount) {
  for (const headed_stream& h : headed_streams()) {
    const glue_run r = run_glue_on_file(h.stream.bytes);
    ASSERT_EQ(r.open_result, 0) << h.stream.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << h.stream.name;
    EXPECT_EQ(r.frame_sizes.size(), h.audio_frames) << h.stream.name;
    EXPECT_EQ(r.samples, h.audio_frames * 1152) << h.stream.name << ": the frame count read from the head";
  }
}

TEST(Mp3EndsSweep, DamageInTheFirstAudioFramesBehindEveryHeadCostsExactlyItsFrames) {
  const std::vector<headed_stream> all = headed_streams();
  std::vector<glue_run> clean;
  for (const headed_stream& h : all) clean.push_back(run_glue_on_file(h.stream.bytes));
  std::mt19937 rng(11);
  std::vector<damage_case> cases;
  for (size_t i = 0; i < all.size(); ++i) {
    const sweep_stream& s = all[i].stream;
    for (const size_t frame : {size_t{0}, size_t{1}}) {
      const size_t at = s.offsets[frame];
      const std::string where = s.name + ", audio frame " + std::to_string(frame) + " at byte offset " +
                                std::to_string(at);
      for (const int bit : {3, 12, 14, 15, 16, 19, 21, 22}) {
        std::string bytes = s.bytes;
        flip_header_bit(&bytes, at, bit);
        cases.push_back({where + ", header bit " + std::to_string(bit) + " (" + field_of(bit) + ")", &clean[i], bytes,
                         {at}, frame, s.name + ", a header bit"});
      }
      std::string zeroed = s.bytes;
      zeroed.replace(at, 4, 4, '\0');
      cases.push_back({where + ", its header zeroed", &clean[i], zeroed, {at}, frame, s.name + ", a zeroed header"});
      std::string cut = s.bytes;
      cut.erase(at + 40, 30);
      cases.push_back({where + ", 30 bytes cut out of it", &clean[i], cut, {at}, frame, s.name + ", bytes cut out"});
    }
    for (const size_t frame : {size_t{1}, size_t{2}}) {
      const size_t at = s.offsets[frame];
      const std::string where = s.name + ", in front of audio frame " + std::to_string(frame) + " at byte offset " +
                                std::to_string(at);
      for (const std::string& inserted : {random_bytes(&rng, 7), std::string(100, '\0')}) {
        std::string bytes = s.bytes;
        bytes.insert(at, inserted);
        cases.push_back(
            {where + ", " + std::to_string(inserted.size()) + (inserted[0] == '\0' ? " zeros" : " junk bytes"),
             &clean[i],
             bytes,
             {at},
             frame,
             s.name + ", bytes inserted"});
      }
    }
  }
  run_table(cases);
}

// The header bits whose flip is damage in a joint-stereo frame.
const int kLengthAndSyncBits[] = {0, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

TEST(Mp3EndsSweep, TheEndOfTheInputIsAnAnchorOfTheChain) {
  std::vector<sweep_stream> streams = {make_stream(kCbr, kSweepFrames + 1), make_stream(kVbr, kSweepFrames + 1),
                                       make_stream(kCbrCrc, kSweepFrames + 1),
                                       make_stream({"MPEG-2", 2, 0, 1, 2, {8}, 60, 130}, kSweepFrames + 1)};
  std::vector<glue_run> clean_cut, clean_whole;
  std::vector<std::string> cut_streams;
  for (const sweep_stream& s : streams) {
    // The stream ends with the first 23 bytes of a frame, as a download cut off does.
    cut_streams.push_back(s.bytes.substr(0, s.offsets.back() + 23));
    clean_cut.push_back(run_glue_on_file(cut_streams.back()));
    clean_whole.push_back(run_glue_on_file(s.bytes));
  }
  std::vector<damage_case> cases;
  for (size_t i = 0; i < streams.size(); ++i) {
    const sweep_stream& s = streams[i];
    const size_t last_whole = s.offsets[kSweepFrames - 1];
    for (const int bit : kLengthAndSyncBits) {
      std::string bytes = cut_streams[i];
      flip_header_bit(&bytes, last_whole, bit);
      cases.push_back({s.name + " ending in 23 bytes of a frame, header bit " + std::to_string(bit) + " (" +
                           field_of(bit) + ") flipped in the last whole frame",
                       &clean_cut[i], bytes, {last_whole}, kSweepFrames - 1,
                       s.name + ", the last whole frame in front of a cut-off frame"});
    }
    const size_t last = s.offsets.back();
    const size_t length = s.bytes.size() - last;
    for (const size_t kept : {size_t{4}, size_t{23}, size_t{40}, length / 2, length - 2}) {
      cases.push_back({s.name + " cut " + std::to_string(kept) + " bytes into its last frame", &clean_whole[i],
                       s.bytes.substr(0, last + kept), {last}, kSweepFrames, s.name + ", cut inside its last frame"});
    }
  }
  run_table(cases);
}

TEST(Mp3EndsSweep, OneWholeFrameAndThePieceOfASecondIsAStreamOfTwoFrames) {
  const sweep_stream s = make_stream(kCbr, 2);
  const glue_run clean = run_glue_on_file(s.bytes);
  ASSERT_EQ(clean.frame_sizes.size(), 2u);
  run_table({{"one frame and 180 bytes of a second", &clean, s.bytes.substr(0, s.offsets[1] + 180), {s.offsets[1]},
              1, "one frame and a piece"}});
}

TEST(Mp3EndsSweep, ZerosOverTheStartOfTheInputAreFramesOfSilence) {
  const sweep_stream cbr = make_stream(kCbr, 700);
  const std::string tag = id3v2_tag("Zeroed", 200);
  const glue_run clean = run_glue_on_file(cbr.bytes);
  const glue_run clean_tagged = run_glue_on_file(tag + cbr.bytes);
  std::vector<damage_case> cases;
  for (const size_t zeros : {size_t{1000}, size_t{16384}, size_t{65536}, size_t{262144}}) {
    std::string bytes = cbr.bytes;
    bytes.replace(0, zeros, zeros, '\0');
    cases.push_back({"CBR, " + std::to_string(zeros) + " zeros from the start", &clean, bytes, {0}, 0,
                     "CBR, zeros over the start"});
    cases.push_back({"ID3v2 + CBR, " + std::to_string(zeros) + " zeros from the end of the tag", &clean_tagged,
                     tag + bytes, {tag.size()}, 0, "ID3v2 + CBR, zeros over the start"});
  }
  run_table(cases);
}

// Where a frame is cut short and the next frame's header lost, or a header replaced by bytes
// that are no header, every frame is counted: the frames that were there as silence, the
// frame behind whose main data lay in them too.
TEST(Mp3EndsSweep, EveryLostFrameIsCounted) {
  const sweep_stream cbr = make_stream(kCbr, 24);
  const sweep_stream vbr = make_stream(kVbr, 24);
  const glue_run clean_cbr = run_glue_on_file(cbr.bytes);
  const glue_run clean_vbr = run_glue_on_file(vbr.bytes);
  std::mt19937 rng(3);
  std::vector<damage_case> cases;
  for (const size_t frame : {size_t{3}, size_t{10}, size_t{17}}) {
    for (const size_t into : {size_t{50}, size_t{200}, size_t{400}}) {
      // A whole frame's length cut from inside one frame into the next.
      const size_t length = cbr.offsets[frame + 1] - cbr.offsets[frame];
      std::string cut = cbr.bytes;
      cut.erase(cbr.offsets[frame] + std::min(into, length - 8), length);
      damage_case c{"CBR, " + std::to_string(length) + " bytes cut from " + std::to_string(into) +
                        " bytes into frame " + std::to_string(frame),
                    &clean_cbr,
                    cut,
                    {cbr.offsets[frame]},
                    frame,
                    "CBR, a frame's length cut across a header"};
      c.frames_removed = 1;
      // What is left may read as one frame of the right length whose side information
      // holds, its main data partly the next frame's: nothing shows the damage then.
      c.warned = false;
      cases.push_back(c);
    }
    std::string replaced = vbr.bytes;
    replaced.replace(vbr.offsets[frame], 4, random_bytes(&rng, 4));
    cases.push_back({"VBR, the header of frame " + std::to_string(frame) + " replaced by 4 random bytes", &clean_vbr,
                     replaced, {vbr.offsets[frame]}, frame, "VBR, a header replaced by random bytes"});
  }
  run_table(cases);
}

// Junk put between two frames: skipped, whatever its length, where the frame behind it takes
// its main data from the frame in front of it; lengths of whole frames too.
TEST(Mp3EndsSweep, JunkBetweenFramesIsSkippedWhateverItsLength) {
  const sweep_stream cbr = make_stream(kCbr, 48);
  const glue_run clean = run_glue_on_file(cbr.bytes);
  const stream_walk walk = walk_stream(cbr.bytes);
  std::mt19937 rng(4);
  std::vector<damage_case> cases;
  for (const size_t frame : {size_t{5}, size_t{20}}) {
    if (walk.frames[frame].main_data_begin == 0) continue;
    const size_t at = cbr.offsets[frame];
    const size_t twenty = cbr.offsets[frame + 20] - at;
    for (const size_t length : {twenty, twenty - 1, twenty + 1, size_t{417}, size_t{418}, size_t{102400}}) {
      std::string bytes = cbr.bytes;
      bytes.insert(at, random_bytes(&rng, length));
      cases.push_back({"CBR, " + std::to_string(length) + " junk bytes in front of frame " + std::to_string(frame),
                       &clean, bytes, {at}, frame, "CBR, junk of whole-frame lengths"});
    }
  }
  run_table(cases);
}

}  // namespace
}  // namespace velk_test
