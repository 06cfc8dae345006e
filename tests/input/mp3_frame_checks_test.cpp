// The checks on one frame's own bytes, on frames the test-side writer makes in every version
// and channel count: the CRC matches and fails on every flipped bit it covers, the Xing and
// Info frames are told from audio frames, the end of a frame's main data predicts the next
// frame's main_data_begin in streams packed back to back (the writer's and the encoder's),
// and every check stays inside the bytes it is given and fails safe on a header it cannot use.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/mp3_frame_checks.h"
#include "tests/decoder/frame_writer.h"
#include "tests/support/encoder_run.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/settings_builder.h"
#include "tests/support/signals.h"

namespace velk_test {
namespace {

struct frame_shape {
  const char* name;
  int version, rate_code, mode, bitrate_index;
  int pairs;  // most big-value pairs a granule: more than the frame holds, for a short reservoir
};

const frame_shape kShapes[] = {
    {"MPEG-1 stereo", 1, 0, 0, 5, 95},   {"MPEG-1 joint stereo", 1, 2, 1, 2, 65},
    {"MPEG-1 mono", 1, 1, 3, 2, 110},    {"MPEG-2 stereo", 2, 0, 0, 5, 100},
    {"MPEG-2 mono", 2, 2, 3, 2, 115},    {"MPEG-2.5 stereo", 25, 1, 2, 3, 125},
    {"MPEG-2.5 mono", 25, 2, 3, 1, 115},
};

frame_spec random_frame(const frame_shape& s, int pairs, int crc, std::mt19937* rng) {
  frame_spec f;
  f.version = s.version;
  f.rate_code = s.rate_code;
  f.mode = s.mode;
  f.bitrate_index = s.bitrate_index;
  f.crc = crc;
  for (int gr = 0; gr < f.granules(); ++gr) {
    for (int ch = 0; ch < f.channels(); ++ch) {
      f.gr[gr][ch].global_gain = 150;
      random_scalefactors(f, gr, ch, rng, 3);
      f.gr[gr][ch].values = random_values(rng, pairs, 8, 4);
    }
  }
  return f;
}

// Frames of one shape with random content, every other one protected by a CRC: each asks for
// a random number of pairs up to the shape's most and takes fewer until its main data fit in
// the reservoir and its own bytes. The reservoir thus stays short of the largest
// main_data_begin, and the writer packs the main data back to back.
std::vector<frame_spec> frames_of(const frame_shape& s, int count) {
  std::mt19937 rng(static_cast<uint32_t>(s.version * 10 + s.mode));
  std::vector<frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    const int wanted = static_cast<int>(rng() % static_cast<uint32_t>(s.pairs + 1));
    for (int pairs = wanted;; pairs -= 4) {
      if (pairs < 0) {
        ADD_FAILURE() << "no frame fits";
        return frames;
      }
      frames.push_back(random_frame(s, pairs, k % 2, &rng));
      try {
        write_stream(frames);
        break;
      } catch (const std::invalid_argument&) {
        frames.pop_back();
      }
    }
  }
  return frames;
}

// Each frame's bytes on the heap, exactly as many as it has, so that a read past them is a
// fault the sanitizer build reports.
std::vector<std::vector<uint8_t>> split_frames(const std::string& stream, const std::vector<frame_spec>& specs) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  for (const frame_spec& f : specs) {
    const size_t n = static_cast<size_t>(f.frame_bytes());
    frames.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
    at += n;
  }
  EXPECT_EQ(at, stream.size());
  return frames;
}

bool crc_matches(const std::vector<uint8_t>& frame, int length) {
  const std::vector<uint8_t> head(frame.begin(), frame.begin() + length);
  return mp3_frame_crc_matches(head.data(), length);
}

int side_info_bytes(int version, int mode) {
  if (version == 1) return mode == 3 ? 17 : 32;
  return mode == 3 ? 9 : 17;
}

// Header, CRC and side information: the bytes the CRC check reads.
int covered_end(const std::vector<uint8_t>& frame, const frame_shape& s) {
  const bool protected_frame = (frame[1] & 1) == 0;
  return 4 + (protected_frame ? 2 : 0) + side_info_bytes(s.version, s.mode);
}

TEST(Mp3FrameChecks, CrcMatchesOnFramesOfEveryVersionAndChannelCount) {
  for (const frame_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::vector<frame_spec> specs = frames_of(s, 6);
    const std::vector<std::vector<uint8_t>> frames = split_frames(write_stream(specs), specs);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ((frames[i][1] & 1) == 0, specs[i].crc == 1);
      EXPECT_TRUE(crc_matches(frames[i], static_cast<int>(frames[i].size()))) << "frame " << i;
    }
  }
}

TEST(Mp3FrameChecks, CrcFailsOnEveryFlippedBitItCovers) {
  for (const frame_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::vector<frame_spec> specs = frames_of(s, 2);
    const std::vector<uint8_t> frame = split_frames(write_stream(specs), specs)[1];
    const int length = static_cast<int>(frame.size());
    const int end = covered_end(frame, s);
    // Header bytes 2-3, the CRC and the side information are covered; the main data are not.
    for (int byte = 2; byte < length; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        std::vector<uint8_t> damaged = frame;
        damaged[static_cast<size_t>(byte)] ^= static_cast<uint8_t>(1u << bit);
        EXPECT_EQ(crc_matches(damaged, length), byte >= end) << "byte " << byte << " bit " << bit;
      }
    }
    // Without the protection bit's promise there is nothing to check.
    std::vector<uint8_t> unprotected = frame;
    unprotected[1] |= 1;
    EXPECT_TRUE(crc_matches(unprotected, length));
  }
}

TEST(Mp3FrameChecks, CrcNeedsTheBytesItCovers) {
  for (const frame_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::vector<frame_spec> specs = frames_of(s, 2);
    const std::vector<std::vector<uint8_t>> frames = split_frames(write_stream(specs), specs);
    const std::vector<uint8_t>& protected_frame = frames[1];
    const int end = covered_end(protected_frame, s);
    for (int length = 0; length < end; ++length) EXPECT_FALSE(crc_matches(protected_frame, length)) << length;
    EXPECT_TRUE(crc_matches(protected_frame, end));
    // A frame without a CRC needs its header only.
    for (int length = 0; length < 4; ++length) EXPECT_FALSE(crc_matches(frames[0], length)) << length;
    EXPECT_TRUE(crc_matches(frames[0], 4));
  }
}

// A frame that carries a Xing or Info header, as the encoders that write one make it: header,
// zeroed side information, the tag's text, flags and frame count.
std::string tag_frame(const frame_spec& f, const std::string& text) {
  std::string x = write_stream({f}).substr(0, 4);
  x.resize(static_cast<size_t>(f.frame_bytes()), '\0');
  std::string fields = text;
  for (uint32_t v : {1u, 1000u}) {
    for (int shift = 24; shift >= 0; shift -= 8) fields += static_cast<char>((v >> shift) & 0xFF);
  }
  x.replace(static_cast<size_t>(4 + side_info_bytes(f.version, f.mode)), fields.size(), fields);
  return x;
}

bool is_xing(const std::string& frame, int length) {
  const std::vector<uint8_t> head(frame.begin(), frame.begin() + length);
  return mp3_is_info_frame(head.data(), length);
}

TEST(Mp3FrameChecks, XingAndInfoFramesAreToldFromAudioFrames) {
  for (const frame_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    std::vector<frame_spec> specs = frames_of(s, 2);
    specs[0].crc = 0;
    const int tag_at = 4 + side_info_bytes(s.version, s.mode);
    for (const char* text : {"Xing", "Info"}) {
      const std::string frame = tag_frame(specs[0], text);
      const int length = static_cast<int>(frame.size());
      EXPECT_TRUE(is_xing(frame, length)) << text;
      // The text has to be whole in the bytes given.
      EXPECT_TRUE(is_xing(frame, tag_at + 4)) << text;
      EXPECT_FALSE(is_xing(frame, tag_at + 3)) << text;
      // Anywhere else it is no such header.
      for (int shift : {-1, 1}) {
        std::string moved = frame;
        moved.replace(static_cast<size_t>(tag_at), 4, std::string(4, '\0'));
        moved.replace(static_cast<size_t>(tag_at + shift), 4, text);
        EXPECT_FALSE(is_xing(moved, length)) << text << " moved by " << shift;
      }
    }
    const std::string audio = write_stream(specs);
    for (size_t at = 0, i = 0; i < specs.size(); at += static_cast<size_t>(specs[i].frame_bytes()), ++i) {
      EXPECT_FALSE(is_xing(audio.substr(at, static_cast<size_t>(specs[i].frame_bytes())), specs[i].frame_bytes()));
    }
  }
}

TEST(Mp3FrameChecks, AHeaderTheDecoderRefusesGivesSafeValues) {
  const std::string xing = tag_frame(frames_of(kShapes[0], 1)[0], "Xing");
  ASSERT_TRUE(is_xing(xing, static_cast<int>(xing.size())));
  // Free format, bitrate index 15, Layer II, sample-rate index 3, the reserved version, no sync.
  const struct {
    int byte;
    uint8_t mask, value;
  } refused[] = {{2, 0xF0, 0x00}, {2, 0xF0, 0xF0}, {1, 0x06, 0x04}, {2, 0x0C, 0x0C}, {1, 0x18, 0x08}, {0, 0xFF, 0x7F}};
  for (const auto& r : refused) {
    std::vector<uint8_t> frame(xing.begin(), xing.end());
    frame[static_cast<size_t>(r.byte)] = static_cast<uint8_t>((frame[static_cast<size_t>(r.byte)] & ~r.mask) | r.value);
    const int length = static_cast<int>(frame.size());
    SCOPED_TRACE(std::to_string(frame[0]) + " " + std::to_string(frame[1]) + " " + std::to_string(frame[2]));
    EXPECT_FALSE(mp3_frame_crc_matches(frame.data(), length));
    EXPECT_FALSE(mp3_is_info_frame(frame.data(), length));
    const mp3_main_data m = mp3_frame_main_data(frame.data(), length);
    EXPECT_EQ(m.main_data_begin, 0);
    EXPECT_EQ(m.spare_bytes, 0);
  }
  // Fewer bytes than a header.
  for (int length = 0; length < 4; ++length) {
    const std::vector<uint8_t> head(xing.begin(), xing.begin() + length);
    EXPECT_FALSE(mp3_is_info_frame(head.data(), length));
    EXPECT_EQ(mp3_frame_main_data(head.data(), length).spare_bytes, 0);
  }
}

mp3_main_data main_data(const std::vector<uint8_t>& frame) {
  return mp3_frame_main_data(frame.data(), static_cast<int>(frame.size()));
}

TEST(Mp3FrameChecks, EachFramesSpareBytesAreTheNextFramesMainDataBegin) {
  for (const frame_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::vector<frame_spec> specs = frames_of(s, 12);
    const std::vector<std::vector<uint8_t>> frames = split_frames(write_stream(specs), specs);
    const int reservoir_cap = s.version == 1 ? 511 : 255;
    int spare_seen = 0;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      const mp3_main_data m = main_data(frames[i]);
      // The writer stops at the field's largest value: past it, the stream is not packed.
      ASSERT_LE(m.spare_bytes, reservoir_cap) << "frame " << i << ": the fixture leaves too much unused";
      EXPECT_EQ(m.spare_bytes, main_data(frames[i + 1]).main_data_begin) << "frame " << i;
      if (m.spare_bytes > 0) ++spare_seen;
    }
    EXPECT_GT(spare_seen, 0) << "the fixture never uses the reservoir";
  }
}

TEST(Mp3FrameChecks, MainDataAgreeWithTheTestSideReader) {
  // The test-side reader knows MPEG-1 and MPEG-2 headers.
  for (const frame_shape& s : kShapes) {
    if (s.version == 25) continue;
    SCOPED_TRACE(s.name);
    const std::string stream = write_stream(frames_of(s, 6));
    const stream_walk walk = walk_stream(stream);
    ASSERT_EQ(walk.problem, "");
    for (const frame_fields& f : walk.frames) {
      const std::vector<uint8_t> frame(stream.begin() + static_cast<long>(f.offset),
                                       stream.begin() + static_cast<long>(f.offset) + f.length);
      int bits = 0;
      for (int gr = 0; gr < f.granules; ++gr) {
        for (int ch = 0; ch < f.channels; ++ch) bits += f.gr[gr][ch].part2_3_length;
      }
      const int area = f.length - 4 - 2 * f.protection - f.side_info_bytes;
      const mp3_main_data m = main_data(frame);
      EXPECT_EQ(m.main_data_begin, f.main_data_begin) << f.offset;
      EXPECT_EQ(m.spare_bytes, f.main_data_begin + area - (bits + 7) / 8) << f.offset;
    }
  }
}

// Writes `value` into `width` bits from bit `pos` of the frame (0: the first byte's top bit).
void put_bits(std::vector<uint8_t>* frame, int pos, int width, int value) {
  for (int i = 0; i < width; ++i) {
    const int bit = pos + i;
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    uint8_t& b = (*frame)[static_cast<size_t>(bit / 8)];
    b = ((value >> (width - 1 - i)) & 1) != 0 ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
  }
}

TEST(Mp3FrameChecks, SideInformationThatClaimsTooMuchGivesNegativeSpareBytes) {
  // Where main_data_begin and each part2_3_length stand: bits behind the CRC.
  const struct {
    const frame_shape* shape;
    int begin_bits, first_granule, granule_bits;
  } layouts[] = {
      {&kShapes[0], 9, 9 + 3 + 8, 59}, {&kShapes[2], 9, 9 + 5 + 4, 59},
      {&kShapes[3], 8, 8 + 2, 63},     {&kShapes[6], 8, 8 + 1, 63},
  };
  for (const auto& l : layouts) {
    const frame_shape& s = *l.shape;
    SCOPED_TRACE(s.name);
    const std::vector<frame_spec> specs = frames_of(s, 2);
    for (const std::vector<uint8_t>& frame : split_frames(write_stream(specs), specs)) {
      const int side = 8 * (covered_end(frame, s) - side_info_bytes(s.version, s.mode));
      const int granules = (s.version == 1 ? 2 : 1) * (s.mode == 3 ? 1 : 2);
      const int area = static_cast<int>(frame.size()) - covered_end(frame, s);
      for (int part2_3_length : {0, 1, 4095}) {
        std::vector<uint8_t> claimed = frame;
        put_bits(&claimed, side, l.begin_bits, 7);
        for (int k = 0; k < granules; ++k) {
          put_bits(&claimed, side + l.first_granule + k * l.granule_bits, 12, part2_3_length);
        }
        const mp3_main_data m = main_data(claimed);
        EXPECT_EQ(m.main_data_begin, 7);
        EXPECT_EQ(m.spare_bytes, 7 + area - (granules * part2_3_length + 7) / 8) << part2_3_length;
        if (part2_3_length == 4095) {
          EXPECT_LT(m.spare_bytes, 0);
        }
      }
      // Side information cut short reads as zeros behind the bytes given.
      const int cut = covered_end(frame, s) - 1;
      const std::vector<uint8_t> head(frame.begin(), frame.begin() + cut);
      EXPECT_EQ(mp3_frame_main_data(head.data(), cut).main_data_begin, main_data(frame).main_data_begin);
    }
  }
}

TEST(Mp3FrameChecks, TheEncodersFramesPredictTheNextMainDataBegin) {
  const struct {
    int rate_hz, channels, kbps;
  } runs[] = {{44100, 2, 128}, {22050, 1, 32}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::to_string(r.rate_hz) + " Hz");
    const int samples = r.rate_hz;
    const pcm16 pcm = music_like(samples, r.channels, r.rate_hz, 5);
    std::vector<int16_t> left(static_cast<size_t>(samples)), right(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
      left[static_cast<size_t>(i)] = pcm[static_cast<size_t>(i * r.channels)];
      right[static_cast<size_t>(i)] = pcm[static_cast<size_t>(i * r.channels + r.channels - 1)];
    }
    const auto enc = settings_builder().input(r.rate_hz, r.channels).bitrate(r.kbps).silent().encoder();
    const std::string mp3 = encoder_run(enc.get()).encode(left.data(), r.channels == 2 ? right.data() : nullptr, samples);
    const stream_walk walk = walk_stream(mp3);
    ASSERT_EQ(walk.problem, "");
    ASSERT_GT(walk.frames.size(), 10u);
    std::vector<mp3_main_data> m;
    for (const frame_fields& f : walk.frames) {
      const std::vector<uint8_t> frame(mp3.begin() + static_cast<long>(f.offset),
                                       mp3.begin() + static_cast<long>(f.offset) + f.length);
      m.push_back(main_data(frame));
    }
    for (size_t i = 0; i + 1 < m.size(); ++i) EXPECT_EQ(m[i].spare_bytes, m[i + 1].main_data_begin) << "frame " << i;
  }
}

}  // namespace
}  // namespace velk_test
