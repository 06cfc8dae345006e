// Damaged frame headers swept through the MP3-input glue. Every header bit that changes a
// frame's sync, version, layer, protection, bitrate, sample rate, padding or channel count is
// flipped in the first, second, a middle and the last frame of constant-bitrate,
// variable-bitrate, mono and MPEG-2 streams whose main data use the bit reservoir; runs of
// damaged headers, a zeroed header and a damaged last frame before an ID3v1 tag follow.
// Damage costs exactly its frames: the input opens as the clean stream does, delivers as many
// frames of the same length, warns at the damaged frame's byte offset, prints nothing but
// warnings and the decoder's own lines, and the frames before the damage (every frame, when
// the header was mended) decode as the clean stream's.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/mp3_input.h"
#include "layer3/mpeg_tables.h"
#include "tests/decoder/frame_writer.h"
#include "tests/input/damage_sweep.h"
#include "tests/input/glue_run.h"
#include "tests/support/capture_stream.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

constexpr int kFrames = kSweepFrames;

// The header bits whose flip is damage: every field but the mode, whose bits count only
// where they change the channel count (joint stereo and stereo are the same frame length).
std::vector<int> damaging_bits(int mode) {
  std::vector<int> bits;
  for (int bit = 0; bit <= 22; ++bit) bits.push_back(bit);
  for (int bit : {24, 25}) {
    const int flipped = mode ^ (bit == 24 ? 2 : 1);
    if ((flipped == 3) != (mode == 3)) bits.push_back(bit);
  }
  return bits;
}

const std::vector<sweep_stream>& streams() {
  static const std::vector<sweep_stream> all = [] {
    const stream_shape shapes[] = {
        {"CBR", 1, 0, 1, 2, {9}, 80, 130},
        {"VBR", 1, 0, 1, 2, {9, 11, 13, 10, 14, 12}, 80, 150},
        {"mono", 1, 0, 3, 0, {7}, 120, 200},
        {"MPEG-2", 2, 0, 1, 2, {8}, 60, 130},
    };
    std::vector<sweep_stream> s;
    for (const stream_shape& shape : shapes) s.push_back(make_stream(shape));
    return s;
  }();
  return all;
}

TEST(Mp3Sweep, TheStreamsAreWhatTheSweepNeeds) {
  for (const sweep_stream& s : streams()) {
    const stream_walk walk = walk_stream(s.bytes);
    ASSERT_EQ(walk.problem, "") << s.name;
    ASSERT_EQ(walk.frames.size(), static_cast<size_t>(kFrames)) << s.name;
    int reaching_back = 0, padded = 0;
    for (size_t k = 0; k < walk.frames.size(); ++k) {
      EXPECT_EQ(walk.frames[k].offset, s.offsets[k]) << s.name << " frame " << k;
      reaching_back += walk.frames[k].main_data_begin > 0;
      padded += walk.frames[k].padding;
    }
    EXPECT_GE(reaching_back, kFrames - 1) << s.name << ": the reservoir is used";
    EXPECT_GT(padded, 0) << s.name;
    EXPECT_LT(padded, kFrames) << s.name;
  }
}

TEST(Mp3Sweep, EveryDamagingHeaderBitInEveryPlaceCostsExactlyItsFrame) {
  std::vector<glue_run> clean;
  for (const sweep_stream& s : streams()) {
    clean.push_back(run_glue_on_file(s.bytes));
    ASSERT_EQ(clean.back().err, "") << s.name;
    ASSERT_EQ(clean.back().frame_sizes.size(), static_cast<size_t>(kFrames)) << s.name;
  }
  std::vector<damage_case> cases;
  for (size_t i = 0; i < streams().size(); ++i) {
    const sweep_stream& s = streams()[i];
    for (size_t frame : {size_t{0}, size_t{1}, size_t{kFrames / 2}, size_t{kFrames - 1}}) {
      for (int bit : damaging_bits(s.mode)) {
        std::string bytes = s.bytes;
        flip_header_bit(&bytes, s.offsets[frame], bit);
        cases.push_back({s.name + " stream, frame " + std::to_string(frame) + " at byte offset " +
                             std::to_string(s.offsets[frame]) + ", header bit " + std::to_string(bit) + " (" +
                             field_of(bit) + ")",
                         &clean[i], bytes, {s.offsets[frame]}, frame, s.name + ", " + field_of(bit) + " bits"});
      }
    }
  }
  run_table(cases);
}

TEST(Mp3Sweep, RunsOfDamagedHeadersAZeroedHeaderAndADamagedLastFrameBeforeATag) {
  const std::vector<sweep_stream>& all = streams();
  const std::string id3v1 = "TAG" + std::string(125, 'x');
  std::vector<glue_run> clean, clean_tagged;
  for (const sweep_stream& s : all) {
    clean.push_back(run_glue_on_file(s.bytes));
    clean_tagged.push_back(run_glue_on_file(s.bytes + id3v1));
    ASSERT_EQ(clean_tagged.back().err, "") << s.name;
    ASSERT_EQ(clean_tagged.back().frame_sizes, clean.back().frame_sizes) << s.name;
  }
  std::vector<damage_case> cases;
  const auto frames_named = [](const std::vector<size_t>& frames) {
    std::string n;
    for (size_t k : frames) n += (n.empty() ? "" : ", ") + std::to_string(k);
    return n;
  };
  // Two and three damaged headers in a row in the middle, the same bit flipped in each.
  for (size_t i : {size_t{0}, size_t{1}}) {
    const sweep_stream& s = all[i];
    for (const size_t run : {size_t{2}, size_t{3}}) {
      for (const int bit : {22, 16, 19}) {
        std::vector<size_t> frames, damaged;
        std::string bytes = s.bytes;
        for (size_t k = kFrames / 2 - 1; k < kFrames / 2 - 1 + run; ++k) {
          flip_header_bit(&bytes, s.offsets[k], bit);
          frames.push_back(k);
          damaged.push_back(s.offsets[k]);
        }
        cases.push_back({s.name + " stream, header bit " + std::to_string(bit) + " (" + field_of(bit) +
                             ") flipped in frames " + frames_named(frames),
                         &clean[i], bytes, damaged, frames[0],
                         s.name + ", runs of damaged headers (" + field_of(bit) + " bits)"});
      }
    }
  }
  // Two damaged headers in a row, every pair of length bits: one may claim twice its place
  // over the other.
  for (size_t i : {size_t{0}, size_t{1}}) {
    const sweep_stream& s = all[i];
    for (const int first : {16, 17, 18, 19, 22}) {
      for (const int second : {16, 17, 18, 19, 22}) {
        const size_t k = kFrames / 2 - 1;
        std::string bytes = s.bytes;
        flip_header_bit(&bytes, s.offsets[k], first);
        flip_header_bit(&bytes, s.offsets[k + 1], second);
        cases.push_back({s.name + " stream, header bits " + std::to_string(first) + " and " + std::to_string(second) +
                             " flipped in frames " + frames_named({k, k + 1}),
                         &clean[i], bytes, {s.offsets[k], s.offsets[k + 1]}, k,
                         s.name + ", two damaged headers, each in a length bit"});
      }
    }
  }
  // A header of four zero bytes in the variable-bitrate stream, in every place.
  for (size_t frame : {size_t{0}, size_t{1}, size_t{kFrames / 2}, size_t{kFrames - 1}}) {
    const sweep_stream& s = all[1];
    std::string bytes = s.bytes;
    bytes.replace(s.offsets[frame], 4, 4, '\0');
    cases.push_back({s.name + " stream, the header of frame " + std::to_string(frame) + " zeroed", &clean[1], bytes,
                     {s.offsets[frame]}, frame, s.name + ", a zeroed header"});
  }
  // A zeroed header in every place of a quiet variable-bitrate stream whose frames come in
  // pairs of one length, where the frame in front, one bitrate bit set back, would be twice
  // as long and end where the next frame does.
  const sweep_stream quiet = make_stream({"quiet VBR", 1, 1, 3, 0, {1, 1, 2, 2, 3, 3}, 35, 50});
  static glue_run clean_quiet;
  clean_quiet = run_glue_on_file(quiet.bytes);
  for (size_t frame = 1; frame < kFrames; ++frame) {
    std::string bytes = quiet.bytes;
    bytes.replace(quiet.offsets[frame], 4, 4, '\0');
    cases.push_back({quiet.name + " stream, the header of frame " + std::to_string(frame) + " zeroed", &clean_quiet,
                     bytes, {quiet.offsets[frame]}, frame, quiet.name + ", a zeroed header"});
  }
  // The last frame damaged, an ID3v1 tag behind it.
  for (size_t i = 0; i < all.size(); ++i) {
    const sweep_stream& s = all[i];
    for (const int bit : {0, 10, 16, 19, 22}) {
      std::string bytes = s.bytes + id3v1;
      flip_header_bit(&bytes, s.offsets[kFrames - 1], bit);
      cases.push_back({s.name + " stream and an ID3v1 tag, header bit " + std::to_string(bit) + " (" + field_of(bit) +
                           ") flipped in the last frame",
                       &clean_tagged[i], bytes, {s.offsets[kFrames - 1]}, kFrames - 1,
                       s.name + ", a damaged last frame before a tag"});
    }
  }
  run_table(cases);
}

// Bytes inserted in front of a frame (junk, zeros) or cut out of one, from the first frames
// on, where the chain of frames has not been confirmed yet, to the middle: the frames around
// them stay, the inserted bytes are skipped, and a cut frame is one frame of silence. Also
// behind a Xing frame, which is no audio frame of the stream.
TEST(Mp3Sweep, BytesInsertedOrCutOutCostExactlyTheirFramesFromTheFirstFrameOn) {
  const std::vector<sweep_stream>& all = streams();
  std::vector<sweep_stream> kinds = {all[0], all[1], all[3]};
  sweep_stream xing = all[1];
  xing.name = "VBR with a Xing frame";
  frame_spec first;
  first.version = 1;
  first.rate_code = 0;
  first.mode = all[1].mode;
  first.bitrate_index = 9;
  std::mt19937 rng(5);
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) random_scalefactors(first, gr, ch, &rng);
  }
  const std::string xing_bytes = xing_frame(first, 1, kFrames);
  xing.bytes = xing_bytes + xing.bytes;
  for (size_t& at : xing.offsets) at += xing_bytes.size();
  kinds.push_back(xing);

  std::vector<glue_run> clean;
  for (const sweep_stream& s : kinds) clean.push_back(run_glue_on_file(s.bytes));
  const auto random_bytes = [&rng](size_t n) {
    std::string b;
    for (size_t k = 0; k < n; ++k) b += static_cast<char>(rng() & 0xFF);
    return b;
  };
  std::vector<damage_case> cases;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const sweep_stream& s = kinds[i];
    for (const size_t frame : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{kFrames / 2}}) {
      const size_t at = s.offsets[frame];
      const std::string where = s.name + " stream, frame " + std::to_string(frame) + " at byte offset " +
                                std::to_string(at);
      // Bytes in front of the first frame are passed over without a word.
      if (frame > 0) {
        const struct {
          const char* what;
          std::string bytes;
        } inserted[] = {{"7 bytes of junk", random_bytes(7)},
                        {"100 bytes of junk", random_bytes(100)},
                        {"100 zero bytes", std::string(100, '\0')}};
        for (const auto& in : inserted) {
          std::string bytes = s.bytes;
          bytes.insert(at, in.bytes);
          cases.push_back({where + ", " + in.what + " in front of it", &clean[i], bytes, {at}, frame,
                           s.name + ", bytes inserted"});
        }
      }
      std::string cut = s.bytes;
      cut.erase(at + 40, 30);
      cases.push_back({where + ", 30 bytes cut out of it", &clean[i], cut, {at}, frame, s.name + ", bytes cut out"});
    }
  }
  run_table(cases);
}

}  // namespace
}  // namespace velk_test
