// Header parsing and frame sizes, the bounded bit readers, the chunk queue of dec_decode
// with its refusals and the messages it reports, two streams decoded side by side, and the
// synthesis and IMDCT against the standard's direct sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoder/dec_interface.h"
#include "decoder/dec_layer3.h"
#include "decoder/dec_synth.h"
#include "decoder/dec_tables.h"
#include "layer3/mpeg_tables.h"
#include "tests/decoder/frame_writer.h"
#include "tests/support/mp3_stream.h"

namespace velk_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

// The codes of the messages a list holds, in order.
std::vector<int> codes(const dec_messages& m) {
  std::vector<int> c;
  for (int i = 0; i < m.count; ++i) c.push_back(m.list[i].code);
  return c;
}

TEST(DecoderHeader, ParsesTheFieldsOfKnownHeaders) {
  dec_frame_info f{};
  dec_messages m{};
  ASSERT_EQ(dec_parse_header(&f, word(0xFF, 0xFB, 0x90, 0x64), &m), kDecHeaderParsed);
  EXPECT_EQ(f.lsf, 0);
  EXPECT_EQ(f.layer, 3);
  EXPECT_EQ(f.crc_present, 0);
  EXPECT_EQ(f.bitrate_index, 9);
  EXPECT_EQ(f.rate_index, 0);
  EXPECT_EQ(f.mode, 1);
  EXPECT_EQ(f.mode_extension, 2);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.frame_size, 413);

  ASSERT_EQ(dec_parse_header(&f, word(0xFF, 0xE2, 0x18, 0xC4), &m), kDecHeaderParsed);
  EXPECT_EQ(f.mpeg25, 1);
  EXPECT_EQ(f.lsf, 1);
  EXPECT_EQ(f.rate_index, 8);
  EXPECT_EQ(f.crc_present, 1);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.frame_size, 68);
  EXPECT_EQ(m.count, 0) << "headers the decoder decodes raise no message";

  const struct {
    uint32_t header;
    int result;
    int message;
  } refused[] = {
      // Sample-rate bits 3 win over an invalid layer and bitrate.
      {word(0xFF, 0xF9, 0xFC, 0x00), kDecHeaderFatal, DEC_MSG_STREAM_ERROR},
      {word(0xFF, 0xFB, 0x00, 0x00), kDecHeaderRefused, DEC_MSG_FREE_FORMAT},
      {word(0xFF, 0xF9, 0x90, 0x00), kDecHeaderRefused, DEC_MSG_UNKNOWN_LAYER},
      {word(0xFF, 0xFD, 0x90, 0x00), kDecHeaderParsed, DEC_MSG_LAYER2},
      {word(0xFF, 0xFF, 0x90, 0x00), kDecHeaderParsed, DEC_MSG_LAYER1},
  };
  for (const auto& c : refused) {
    dec_messages r{};
    EXPECT_EQ(dec_parse_header(&f, c.header, &r), c.result) << std::hex << c.header;
    EXPECT_EQ(codes(r), std::vector<int>{c.message}) << std::hex << c.header;
  }
  EXPECT_EQ(f.layer, 1);
}

TEST(DecoderHeader, DescribesAHeaderForAPerson) {
  dec_frame_info f{};
  dec_messages m{};
  ASSERT_EQ(dec_parse_header(&f, word(0xFF, 0xFB, 0x90, 0x64), &m), kDecHeaderParsed);
  EXPECT_EQ(dec_describe_header_long(&f),
            "MPEG 1.0, Layer: III, Freq: 44100, mode: Joint-Stereo, modext: 2, BPF : 417\n"
            "Channels: 2, copyright: No, original: Yes, CRC: No, emphasis: 0.\n"
            "Bitrate: 128 Kbits/s, Extension value: 0\n");
  ASSERT_EQ(dec_parse_header(&f, word(0xFF, 0xE2, 0x18, 0xC4), &m), kDecHeaderParsed);
  EXPECT_EQ(dec_describe_header_short(&f), "MPEG 2.5 layer III, 8 kbit/s, 8000 Hz mono\n");
}

TEST(DecoderHeader, FrameSizeOfEveryVersionRateAndBitrate) {
  static const int base_rate[3] = {44100, 48000, 32000};
  const struct { uint8_t version_bits; int divisor; int lsf; } versions[3] = {{3, 1, 0}, {2, 2, 1}, {0, 4, 1}};
  for (const auto& v : versions) {
    for (int rate_code = 0; rate_code < 3; ++rate_code) {
      for (int bitrate = 1; bitrate < 15; ++bitrate) {
        for (int padding = 0; padding < 2; ++padding) {
          const uint32_t h = 0xFFE00000u | v.version_bits << 19 | 1u << 17 | 1u << 16 |
                             static_cast<uint32_t>(bitrate) << 12 | static_cast<uint32_t>(rate_code) << 10 |
                             static_cast<uint32_t>(padding) << 9;
          dec_frame_info f{};
          dec_messages m{};
          ASSERT_EQ(dec_parse_header(&f, h, &m), kDecHeaderParsed);
          ASSERT_TRUE(dec_header_supported(h));
          const int rate = base_rate[rate_code] / v.divisor;
          EXPECT_EQ(dec_sample_rates[f.rate_index], rate);
          const int kbps = kbps_table[1 - v.lsf][2][bitrate];
          const int bytes = (v.lsf ? 72000 : 144000) * kbps / rate + padding;
          EXPECT_EQ(f.frame_size, bytes - 4) << rate << " Hz " << kbps << " kbit/s";
          EXPECT_LE(kDecBackArea + f.frame_size, kDecFrameBufferBytes);
        }
      }
    }
  }
  EXPECT_FALSE(dec_header_supported(0xFFFBF000u));  // bitrate index 15
  EXPECT_FALSE(dec_header_supported(0xFFF99000u));  // MPEG-1 reserved layer
  EXPECT_FALSE(dec_header_supported(0xFFEB9000u));  // reserved version
  EXPECT_FALSE(dec_header_supported(0xFF7B9000u));  // broken sync
}

TEST(DecoderBits, ReadsAcrossBytesAndZerosPastTheEnd) {
  const uint8_t data[4] = {0x80, 0xFF, 0x01, 0xAA};
  dec_bit_reader br{};
  dec_set_bit_buffer(&br, data, 0, 3);
  EXPECT_EQ(dec_get_bits(&br, 0), 0);
  EXPECT_EQ(br.ptr, 0);
  dec_skip_bits(&br, 7);
  EXPECT_EQ(dec_get_bits(&br, 17), 0xFF01);  // bit 7 of 0x80 (0), 0xFF, then 0x01
  EXPECT_EQ(br.ptr, 3);
  EXPECT_EQ(br.index, 0);
  // Byte 3 lies past the end given: it reads as zero, and so does everything after it.
  EXPECT_EQ(dec_get_bits(&br, 8), 0);
  dec_skip_bits(&br, 100000);
  EXPECT_EQ(dec_get_bits_fast(&br, 9), 0);
  EXPECT_EQ(dec_get_bit(&br), 0);
}

// A short stream of hand-made MPEG-1 mono frames.
std::string mono_frames(int count, int small_frames = 0, int max_back = 511) {
  std::mt19937 rng(3);
  std::vector<frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.bitrate_index = 9;
    for (int gr = 0; gr < 2; ++gr) {
      f.gr[gr][0].global_gain = 150;
      random_scalefactors(f, gr, 0, &rng);
      f.gr[gr][0].values = random_values(&rng, k < small_frames ? 2 : 40, 10, k < small_frames ? 0 : 5);
    }
    frames.push_back(f);
  }
  return write_stream(frames, max_back);
}

struct decoder {
  std::unique_ptr<dec_state> state = std::make_unique<dec_state>();
  std::vector<int16_t> out = std::vector<int16_t>(2304);
  int bytes = -1;
  decoder() { dec_init(state.get()); }
  int feed(const std::string& s, size_t from, size_t n) {
    bytes = -1;
    return dec_decode(state.get(), reinterpret_cast<const uint8_t*>(s.data()) + from, static_cast<int>(n), out.data(),
                      4608, &bytes);
  }
  int more() {
    bytes = -1;
    return dec_decode(state.get(), nullptr, 0, out.data(), 4608, &bytes);
  }
};

TEST(DecoderQueue, AssemblesFramesFromChunksOfAnySize) {
  const std::string mp3 = mono_frames(3);
  decoder d;
  int bytes = 0;
  EXPECT_EQ(dec_decode(d.state.get(), reinterpret_cast<const uint8_t*>(mp3.data()), 10, d.out.data(), 4607, &bytes), DEC_ERROR);
  EXPECT_EQ(d.state->buffered_bytes, 0) << "a refused call queues nothing";
  EXPECT_EQ(codes(d.state->messages), std::vector<int>{DEC_MSG_OUT_SPACE});
  // The header split over three chunks, the body byte by byte.
  EXPECT_EQ(d.feed(mp3, 0, 1), DEC_NEED_MORE);
  EXPECT_EQ(d.feed(mp3, 1, 2), DEC_NEED_MORE);
  EXPECT_EQ(d.feed(mp3, 3, 1), DEC_NEED_MORE);
  size_t pos = 4;
  while (pos < 417 - 1) EXPECT_EQ(d.feed(mp3, pos++, 1), DEC_NEED_MORE);
  EXPECT_EQ(d.feed(mp3, pos++, 1), DEC_OK);
  EXPECT_EQ(d.bytes, 2304);
  EXPECT_EQ(d.state->messages.count, 0) << "each call reports only what it met";
  EXPECT_TRUE(d.state->queue.empty()) << "used-up chunks are released at once";
  // Two whole frames in one call: the second comes with a call that brings nothing.
  EXPECT_EQ(d.feed(mp3, pos, mp3.size() - pos), DEC_OK);
  EXPECT_EQ(d.more(), DEC_OK);
  EXPECT_EQ(d.bytes, 2304);
  EXPECT_EQ(d.more(), DEC_NEED_MORE);
}

TEST(DecoderQueue, FirstFrameWithoutItsReservoirGivesNoSamples) {
  // Frames 0 and 1 nearly empty, so that frame 1's data start in frame 0 and frame 2's in
  // frame 1 (its back pointer is limited to 100 bytes).
  const std::string mp3 = mono_frames(3, 2, 100);
  ASSERT_GT(static_cast<uint8_t>(mp3[417 + 4]), 0) << "frame 1 must reach back";
  // main_data_begin: the first 9 bits of the side information.
  const long main_data_begin = static_cast<uint8_t>(mp3[417 + 4]) << 1 | static_cast<uint8_t>(mp3[417 + 5]) >> 7;
  decoder d;
  EXPECT_EQ(d.feed(mp3, 417, 417), DEC_OK);
  EXPECT_EQ(d.bytes, 0);
  ASSERT_EQ(codes(d.state->messages), std::vector<int>{DEC_MSG_STEP_BACK});
  EXPECT_EQ(d.state->messages.list[0].value, main_data_begin);
  EXPECT_EQ(d.feed(mp3, 834, 417), DEC_OK);
  EXPECT_EQ(d.bytes, 2304);
  EXPECT_EQ(d.state->messages.count, 0);
}

TEST(DecoderQueue, AReservoirInSkippedBytesSilencesOnlyTheFramesThatReachIntoIt) {
  // Frames with little main data each, so that every frame's data begin the full 511 bytes
  // back: after a gap the first frame finds no reservoir and the second too little.
  const std::string mp3 = mono_frames(14, 14, 511);
  const stream_walk walk = walk_stream(mp3);
  ASSERT_EQ(walk.frames.size(), 14u);
  decoder whole;
  std::vector<std::vector<int16_t>> reference;
  for (const frame_fields& f : walk.frames) {
    ASSERT_EQ(whole.feed(mp3, f.offset, static_cast<size_t>(f.length)), DEC_OK);
    reference.emplace_back(whole.out.begin(), whole.out.begin() + whole.bytes / 2);
  }

  decoder d;
  const size_t skipped = 5;
  for (size_t k = 0; k < skipped; ++k) ASSERT_EQ(d.feed(mp3, walk.frames[k].offset, 417), DEC_OK);
  dec_mark_gap(d.state.get());
  int lost = 0;
  int messages = 0;
  {
    int run = 0;  // main-data bytes known in front of the next frame
    bool decoded = false;
    for (size_t k = skipped + 1; k < walk.frames.size(); ++k) {
      const frame_fields& f = walk.frames[k];
      ASSERT_EQ(d.feed(mp3, f.offset, static_cast<size_t>(f.length)), DEC_OK);
      messages += d.state->messages.count;
      const int main_bytes = f.length - 4 - (f.protection ? 2 : 0) - f.side_info_bytes;
      ASSERT_EQ(d.bytes, 2304) << "frame " << k << ": a lost frame is silence of its length";
      if (f.main_data_begin > run) {
        EXPECT_EQ(d.state->concealed_samples, 1152) << "frame " << k;
        run = std::min(run, 511) + main_bytes;
        ++lost;
        continue;
      }
      EXPECT_EQ(d.state->concealed_samples, 0) << "frame " << k;
      run = f.main_data_begin + main_bytes;
      // From the second decoded frame on, the filter bank's history is the stream's again.
      if (decoded) {
        EXPECT_EQ(std::vector<int16_t>(d.out.begin(), d.out.begin() + 1152), reference[k]) << "frame " << k;
      }
      decoded = true;
    }
  }
  EXPECT_EQ(lost, 2) << "the main data of lost frames refills the reservoir";
  EXPECT_EQ(messages, 0) << "the caller has reported the skip";
}

TEST(DecoderQueue, EndsTheStreamOnHeadersItDoesNotDecode) {
  const std::string frames = mono_frames(2);
  const struct {
    const char* what;
    std::string tail;
    bool fatal;
    std::vector<int> messages;
  } cases[] = {
      {"trailing tag", std::string("TAG") + std::string(125, 'x'), false, {}},
      {"free format", std::string("\xFF\xFB\x00\x00", 4) + std::string(400, '\0'), false, {DEC_MSG_FREE_FORMAT}},
      {"layer II", std::string("\xFF\xFD\x90\x00", 4) + std::string(400, '\0'), false, {DEC_MSG_LAYER2}},
      {"reserved layer", std::string("\xFF\xF9\x90\x00", 4) + std::string(400, '\0'), false, {DEC_MSG_UNKNOWN_LAYER}},
      {"bitrate 15", std::string("\xFF\xFB\xF0\x00", 4) + std::string(400, '\0'), false, {DEC_MSG_BITRATE15}},
      {"sample-rate bits 3", std::string("\xFF\xFB\x9C\x00", 4) + std::string(400, '\0'), true,
       {DEC_MSG_STREAM_ERROR}},
  };
  for (const auto& c : cases) {
    decoder d;
    const std::string mp3 = frames + c.tail;
    EXPECT_EQ(d.feed(mp3, 0, mp3.size()), DEC_OK) << c.what;
    EXPECT_EQ(d.more(), DEC_OK) << c.what;
    EXPECT_EQ(d.more(), DEC_ERROR) << c.what;
    EXPECT_EQ(codes(d.state->messages), c.messages) << c.what;
    EXPECT_EQ(dec_stream_fatal(d.state.get()), c.fatal) << c.what;
    EXPECT_EQ(d.more(), DEC_ERROR) << c.what << ": the stream stays ended";
    EXPECT_EQ(d.feed(frames, 0, frames.size()), DEC_ERROR) << c.what;
  }
}

// Sets the side-information bits [first, first + width) of the frame at `frame` (MPEG-1, no
// CRC) to `value`.
void set_side_bits(std::string* mp3, size_t frame, int first, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    const int bit = 4 * 8 + first + i;
    char& byte = (*mp3)[frame + static_cast<size_t>(bit / 8)];
    const int mask = 0x80 >> (bit % 8);
    byte = static_cast<char>((value >> (width - 1 - i)) & 1u ? byte | mask : byte & ~mask);
  }
}

// Side information of MPEG-1 mono: 18 bits, then per granule 59 bits: part2_3_length (12),
// big_values .. scalefac_compress (21), the window-switching flag and the block type (2).
constexpr int kMonoGranuleBits = 59;
int mono_granule_bit(int gr) { return 18 + kMonoGranuleBits * gr; }
// Window switching with block type 0 in granule `gr`.
void refuse_block_type(std::string* mp3, size_t frame, int gr) {
  set_side_bits(mp3, frame, mono_granule_bit(gr) + 33, 3, 4);
}

TEST(DecoderQueue, WindowSwitchingWithBlockTypeZeroSilencesItsFrameFirstOrLater) {
  // The stream's first frame: silence of its length, and the stream goes on.
  const std::string two = mono_frames(2);
  std::string first = two;
  refuse_block_type(&first, 0, 0);
  decoder d;
  ASSERT_EQ(d.feed(first, 0, 417), DEC_OK);
  EXPECT_EQ(d.bytes, 2304);
  EXPECT_EQ(d.state->concealed_samples, 1152);
  EXPECT_TRUE(std::all_of(d.out.begin(), d.out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(codes(d.state->messages), std::vector<int>{DEC_MSG_BLOCK_TYPE});
  EXPECT_FALSE(dec_stream_fatal(d.state.get()));
  ASSERT_EQ(d.feed(first, 417, first.size() - 417), DEC_OK);
  EXPECT_EQ(d.bytes, 2304);
  EXPECT_EQ(d.state->concealed_samples, 0) << "the second frame finds its reservoir in the first";

  // Later: the frame is silence of its length, and its main data still serve the frames
  // after it, which reach back into them: from the second one on they decode as in the
  // undamaged stream.
  const std::string mp3 = mono_frames(8);
  const stream_walk walk = walk_stream(mp3);
  ASSERT_EQ(walk.frames.size(), 8u);
  ASSERT_GT(walk.frames[4].main_data_begin, 0);
  for (int gr = 0; gr < 2; ++gr) {
    std::string damaged = mp3;
    refuse_block_type(&damaged, walk.frames[3].offset, gr);
    decoder whole;
    decoder d2;
    for (size_t k = 0; k < walk.frames.size(); ++k) {
      const frame_fields& f = walk.frames[k];
      ASSERT_EQ(whole.feed(mp3, f.offset, static_cast<size_t>(f.length)), DEC_OK);
      ASSERT_EQ(d2.feed(damaged, f.offset, static_cast<size_t>(f.length)), DEC_OK) << "frame " << k;
      ASSERT_EQ(d2.bytes, 2304) << "frame " << k;
      EXPECT_EQ(d2.state->concealed_samples, k == 3 ? 1152 : 0) << "frame " << k;
      EXPECT_EQ(codes(d2.state->messages), k == 3 ? std::vector<int>{DEC_MSG_BLOCK_TYPE} : std::vector<int>{});
      if (k != 3 && k != 4) {
        EXPECT_EQ(d2.out, whole.out) << "granule " << gr << ", frame " << k;
      }
    }
    EXPECT_FALSE(dec_stream_fatal(d2.state.get()));
  }
}

TEST(DecoderQueue, AHuffmanOverrunSilencesOnlyItsGranule) {
  // Granule 1's part2_3_length 100 bits short: its Huffman data run past it.
  const std::string mp3 = mono_frames(6, 0, 0);
  const stream_walk walk = walk_stream(mp3);
  ASSERT_EQ(walk.frames.size(), 6u);
  std::string damaged = mp3;
  const int length = walk.frames[2].gr[1][0].part2_3_length;
  ASSERT_GT(length, 200);
  set_side_bits(&damaged, walk.frames[2].offset, mono_granule_bit(1), 12, static_cast<uint32_t>(length - 100));

  decoder whole;
  decoder d;
  for (size_t k = 0; k < walk.frames.size(); ++k) {
    const frame_fields& f = walk.frames[k];
    ASSERT_EQ(whole.feed(mp3, f.offset, static_cast<size_t>(f.length)), DEC_OK);
    ASSERT_EQ(d.feed(damaged, f.offset, static_cast<size_t>(f.length)), DEC_OK);
    ASSERT_EQ(d.bytes, 2304) << "frame " << k << " is whole";
    if (k != 2) continue;
    EXPECT_EQ(d.state->concealed_samples, 576);
    ASSERT_EQ(codes(d.state->messages), std::vector<int>{DEC_MSG_REWIND});
    EXPECT_GT(d.state->messages.list[0].value, 0);
    EXPECT_EQ(std::vector<int16_t>(d.out.begin(), d.out.begin() + 576),
              std::vector<int16_t>(whole.out.begin(), whole.out.begin() + 576))
        << "granule 0 decodes";
  }
  // After one frame the filter bank's history is the stream's again.
  EXPECT_EQ(d.out, whole.out);
}

TEST(DecoderQueue, AConcealedFrameIsSilenceOfTheHeadersLayoutAndLosesTheReservoir) {
  const std::string mp3 = mono_frames(4);
  const stream_walk walk = walk_stream(mp3);
  ASSERT_GT(walk.frames[3].main_data_begin, 0);
  decoder d;
  for (size_t k = 0; k < 3; ++k) {
    const frame_fields& f = walk.frames[k];
    ASSERT_EQ(d.feed(mp3, f.offset, static_cast<size_t>(f.length)), DEC_OK);
  }
  // A frame of MPEG-2 stereo: 576 samples of two channels, the history fading out.
  std::vector<int16_t> out(2304, 7);
  int bytes = -1;
  ASSERT_EQ(dec_conceal_frame(d.state.get(), word(0xFF, 0xF3, 0x90, 0x00), out.data(), 4608, &bytes), DEC_OK);
  EXPECT_EQ(bytes, 2304);
  EXPECT_EQ(d.state->concealed_samples, 576);
  EXPECT_EQ(d.state->frame.channels, 2);
  ASSERT_EQ(dec_conceal_frame(d.state.get(), word(0xFF, 0xFB, 0x90, 0xC0), out.data(), 4608, &bytes), DEC_OK);
  EXPECT_EQ(bytes, 2304) << "MPEG-1 mono: 1152 samples";
  // The synthesis history of the first fades out within the second's first granule.
  EXPECT_TRUE(std::all_of(out.begin() + 576, out.begin() + 1152, [](int16_t v) { return v == 0; }));
  // The frame after it reaches into bytes the silence stands for: silence too, quietly.
  ASSERT_EQ(d.feed(mp3, walk.frames[3].offset, static_cast<size_t>(walk.frames[3].length)), DEC_OK);
  EXPECT_EQ(d.bytes, 2304);
  EXPECT_EQ(d.state->concealed_samples, 1152);
  EXPECT_EQ(d.state->messages.count, 0);

  const struct {
    const char* what;
    uint32_t header;
    int capacity;
  } refused[] = {
      {"layer II", word(0xFF, 0xFD, 0x90, 0x00), 4608},
      {"free format", word(0xFF, 0xFB, 0x00, 0x00), 4608},
      {"no sync", word(0x00, 0xFB, 0x90, 0x00), 4608},
      {"too little room", word(0xFF, 0xFB, 0x90, 0x00), 4607},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(dec_conceal_frame(d.state.get(), c.header, out.data(), c.capacity, &bytes), DEC_ERROR) << c.what;
  }
  // Not while a frame is half queued.
  ASSERT_EQ(d.feed(mp3, 0, 100), DEC_NEED_MORE);
  EXPECT_EQ(dec_conceal_frame(d.state.get(), word(0xFF, 0xFB, 0x90, 0x00), out.data(), 4608, &bytes), DEC_ERROR);
}

// Two streams unlike in every way the decoder's state reaches: MPEG-1 joint stereo with
// switching blocks and a full reservoir, and MPEG-2 mono with short blocks.
std::string unlike_stream(int which) {
  std::mt19937 rng(static_cast<uint32_t>(20 + which));
  static const int blocks[4] = {1, 2, 3, 0};
  std::vector<frame_spec> frames;
  for (int k = 0; k < 12; ++k) {
    frame_spec f;
    if (which == 0) {
      f.mode = 1;
      f.mode_extension = 2;
    } else {
      f.version = 2;
      f.rate_code = 1;
      f.bitrate_index = 10;
    }
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < f.channels(); ++ch) {
        granule_spec& g = f.gr[gr][ch];
        g.block_type = which == 0 ? blocks[(2 * k + gr) % 4] : 2;
        g.global_gain = 150;
        random_scalefactors(f, gr, ch, &rng, 7);
        g.values = random_values(&rng, 60, 20, 20);
      }
    }
    frames.push_back(f);
  }
  return write_stream(frames);
}

// Feeds `chunk` bytes from `pos` and drains every frame queued, appending the PCM.
void feed_and_drain(dec_state* st, const std::string& mp3, size_t* pos, size_t chunk, std::vector<int16_t>* pcm) {
  std::vector<int16_t> out(2304);
  const size_t n = std::min(chunk, mp3.size() - *pos);
  int bytes = 0;
  const uint8_t* bytes_in = reinterpret_cast<const uint8_t*>(mp3.data()) + *pos;
  int r = dec_decode(st, bytes_in, static_cast<int>(n), out.data(), 4608, &bytes);
  *pos += n;
  while (r == DEC_OK) {
    pcm->insert(pcm->end(), out.begin(), out.begin() + bytes / 2);
    bytes = 0;
    r = dec_decode(st, nullptr, 0, out.data(), 4608, &bytes);
  }
  ASSERT_NE(r, DEC_ERROR);
}

std::vector<int16_t> decode_alone(const std::string& mp3, size_t chunk) {
  auto st = std::make_unique<dec_state>();
  dec_init(st.get());
  std::vector<int16_t> pcm;
  size_t pos = 0;
  while (pos < mp3.size()) feed_and_drain(st.get(), mp3, &pos, chunk, &pcm);
  return pcm;
}

TEST(DecoderState, TwoStreamsDecodedInTurnEqualEachDecodedAlone) {
  const std::string mp3[2] = {unlike_stream(0), unlike_stream(1)};
  const size_t chunk[2] = {700, 150};  // about a frame of each, so the calls alternate frame by frame
  const size_t samples[2] = {12 * 1152 * 2, 12 * 576};  // every frame, interleaved
  std::vector<int16_t> alone[2];
  for (int i = 0; i < 2; ++i) {
    alone[i] = decode_alone(mp3[i], chunk[i]);
    ASSERT_EQ(alone[i].size(), samples[i]) << "stream " << i << " must decode";
  }

  std::unique_ptr<dec_state> st[2] = {std::make_unique<dec_state>(), std::make_unique<dec_state>()};
  std::vector<int16_t> in_turn[2];
  size_t pos[2] = {0, 0};
  for (int i = 0; i < 2; ++i) dec_init(st[i].get());
  while (pos[0] < mp3[0].size() || pos[1] < mp3[1].size()) {
    for (int i = 0; i < 2; ++i) {
      if (pos[i] < mp3[i].size()) feed_and_drain(st[i].get(), mp3[i], &pos[i], chunk[i], &in_turn[i]);
    }
  }
  EXPECT_EQ(in_turn[0], alone[0]);
  EXPECT_EQ(in_turn[1], alone[1]);

  // And in two threads at once: the streams share only constant tables.
  std::vector<int16_t> threaded[2];
  std::thread other([&] { threaded[1] = decode_alone(mp3[1], chunk[1]); });
  threaded[0] = decode_alone(mp3[0], chunk[0]);
  other.join();
  EXPECT_EQ(threaded[0], alone[0]);
  EXPECT_EQ(threaded[1], alone[1]);
}

// The standard's synthesis: V shifted by 64, matrixing, U from V, window D, 32 sums.
struct reference_synthesis {
  std::vector<double> v = std::vector<double>(1024, 0.0);
  std::vector<double> step(const double* bands) {
    for (int i = 1023; i >= 64; --i) v[static_cast<size_t>(i)] = v[static_cast<size_t>(i - 64)];
    for (int i = 0; i < 64; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * bands[k];
      v[static_cast<size_t>(i)] = sum;
    }
    std::vector<double> out(32, 0.0);
    for (int j = 0; j < 32; ++j) {
      for (int i = 0; i < 16; ++i) {
        const int u = i % 2 == 0 ? 128 * (i / 2) + j : 128 * (i / 2) + 96 + j;
        const int n = 32 * i + j;
        const double d = ((n / 64) % 2 ? -1.0 : 1.0) * dec_synth_window_base[std::min(n, 512 - n)] / 65536.0;
        out[static_cast<size_t>(j)] += v[static_cast<size_t>(u)] * d;
      }
    }
    return out;
  }
};

TEST(DecoderSynthesis, EqualsTheStandardsDirectSum) {
  auto state = std::make_unique<dec_state>();
  dec_init(state.get());
  reference_synthesis ref[2];
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> band(-0.03, 0.03);
  int16_t out[64];
  size_t exact = 0, total = 0;
  for (int slot = 0; slot < 40; ++slot) {
    double bands[2][32];
    for (auto& ch : bands) {
      for (double& b : ch) b = band(rng);
    }
    int left = 0, bytes = 0;
    EXPECT_EQ(dec_synth_channel(state.get(), bands[0], 0, out, &left), 0);
    EXPECT_EQ(dec_synth_channel(state.get(), bands[1], 1, out, &bytes), 0);
    EXPECT_EQ(bytes, 128);
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> want = ref[ch].step(bands[ch]);
      for (int j = 0; j < 32; ++j) {
        const double scaled = want[static_cast<size_t>(j)] * 32767;
        ASSERT_NEAR(out[2 * j + ch], std::trunc(scaled), 1.0) << "slot " << slot << " ch " << ch << " j " << j;
        exact += out[2 * j + ch] == std::trunc(scaled);
        ++total;
      }
    }
  }
  EXPECT_GT(static_cast<double>(exact) / total, 0.99);
  // Silence in, silence out; a huge band clips and is counted.
  double zero[32] = {};
  int bytes = 0;
  EXPECT_EQ(dec_synth_mono(state.get(), zero, out, &bytes), 0);
  EXPECT_EQ(bytes, 64);
  double loud[32] = {};
  loud[0] = 50.0;
  int clipped = 0;
  for (int i = 0; i < 16; ++i) {
    bytes = 0;
    clipped += dec_synth_mono(state.get(), loud, out, &bytes);
  }
  EXPECT_GT(clipped, 0);
}

TEST(DecoderImdct, EqualsTheStandardsDirectSum) {
  const dec_computed_tables& t = dec_tables();
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> line(-1.0, 1.0);
  double in[18], prev[18], next[18], out[18 * 32];
  for (double& x : in) x = line(rng);
  for (double& x : prev) x = line(rng);
  for (int type : {0, 1, 3}) {
    dec_imdct_36(in, prev, next, t.imdct_win[type], out);
    for (int i = 0; i < 36; ++i) {
      double x = 0;
      for (int k = 0; k < 18; ++k) x += in[k] * std::cos(kPi * (2 * i + 1 + 18) * (2 * k + 1) / 72);
      const double w = t.imdct_win[type][i] * t.imdct_unscale36[i];
      const double got = i < 18 ? out[32 * i] - prev[i] : next[i - 18];
      ASSERT_NEAR(got, x * w, 1e-12) << "type " << type << " i " << i;
    }
  }
  dec_imdct_12(in, prev, next, t.imdct_win[2], out);
  double z[36] = {};
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < 12; ++i) {
      double y = 0;
      for (int k = 0; k < 6; ++k) y += in[3 * k + w] * std::cos(kPi * (2 * i + 1 + 6) * (2 * k + 1) / 24);
      z[6 + 6 * w + i] += y * std::sin(kPi * (i + 0.5) / 12);
    }
  }
  for (int i = 0; i < 36; ++i) ASSERT_NEAR(i < 18 ? out[32 * i] - prev[i] : next[i - 18], z[i], 1e-12) << i;
}

}  // namespace
}  // namespace velk_test
