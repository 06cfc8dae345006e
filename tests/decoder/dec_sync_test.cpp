// The frame sync search on hand-made byte windows: frame lengths and the stream rule, false
// syncs, confirmation by the next header, the end of the stream with and without an ID3v1
// tag, windows that end before the search can decide, runs of free-format frames, and APE
// tags that count only with their footer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "tests/decoder/frame_writer.h"

namespace velk_test {
namespace {

// A header field: its lowest bit in the header word and its width.
struct header_field {
  int low_bit;
  int width;
};
constexpr header_field kVersion{19, 2};  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
constexpr header_field kLayer{17, 2};    // 1 Layer III
constexpr header_field kCrcAbsent{16, 1};
constexpr header_field kBitrate{12, 4};
constexpr header_field kRate{10, 2};
constexpr header_field kPadding{9, 1};
constexpr header_field kMode{6, 2};

// `h` with one field set to `value`.
uint32_t with(uint32_t h, header_field f, uint32_t value) {
  const uint32_t mask = ((1u << f.width) - 1u) << f.low_bit;
  return (h & ~mask) | (value << f.low_bit & mask);
}

const uint32_t kMpeg1 = 0xFFFB9000u;                     // 44.1 kHz, 128 kbit/s: 417 bytes
const uint32_t kMpeg1At48 = with(kMpeg1, kRate, 1);      // 48 kHz: 384 bytes
const uint32_t kMpeg2 = with(with(kMpeg1, kVersion, 2), kBitrate, 1);  // 22.05 kHz, 8 kbit/s: 26 bytes
const uint32_t kFreeFormat = with(kMpeg1, kBitrate, 0);

std::string word_bytes(uint32_t h) {
  return {static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8), static_cast<char>(h)};
}

// A frame of the header's length: the header and filler that holds no sync.
std::string frame(uint32_t h, int length = 0) {
  std::string f = word_bytes(h);
  f.resize(static_cast<size_t>(length ? length : dec_frame_bytes(h)), '\x11');
  return f;
}

std::string frames(uint32_t h, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += frame(h);
  return s;
}

dec_sync_result find(const std::string& s, int from = 0, uint32_t stream = 0, bool at_end = true, bool refuse = false) {
  const dec_sync_window w{reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()), at_end};
  return dec_find_frame(w, from, stream, refuse);
}

std::string id3v1_tag() { return "TAG" + std::string(125, ' '); }

TEST(DecoderSync, FrameLengthsAgreeWithTheHeaderParse) {
  for (uint32_t version_bits : {3u, 2u, 0u}) {
    for (uint32_t rate_bits = 0; rate_bits < 3; ++rate_bits) {
      for (uint32_t bitrate = 1; bitrate < 15; ++bitrate) {
        for (uint32_t padding = 0; padding < 2; ++padding) {
          const uint32_t h = with(with(with(with(kMpeg1, kVersion, version_bits), kBitrate, bitrate), kRate, rate_bits),
                                  kPadding, padding);
          dec_frame_info f{};
          dec_messages messages{};
          ASSERT_EQ(dec_parse_header(&f, h, &messages), kDecHeaderParsed);
          EXPECT_EQ(dec_frame_bytes(h), f.frame_size + 4) << std::hex << h;
        }
      }
    }
  }
  const uint32_t unsupported[] = {
      kFreeFormat,          with(kMpeg1, kBitrate, 15), with(kMpeg1, kLayer, 2), with(kMpeg1, kLayer, 0),
      with(kMpeg1, kVersion, 1), with(kMpeg1, kRate, 3), kMpeg1 & ~0x00200000u,  // one sync bit gone
  };
  for (uint32_t h : unsupported) EXPECT_EQ(dec_frame_bytes(h), 0) << std::hex << h;
}

TEST(DecoderSync, AStreamKeepsItsVersionLayerAndRate) {
  const struct {
    uint32_t other;
    bool same;
  } cases[] = {
      {with(kMpeg1, kMode, 3), true},  // the channel mode may change
      {with(with(kMpeg1, kBitrate, 14), kPadding, 1), true},
      {with(kMpeg1, kCrcAbsent, 0), true},
      {kMpeg1At48, false},
      {with(kMpeg1, kVersion, 2), false},  // MPEG-2 at 22.05 kHz
      {with(kMpeg1, kLayer, 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dec_same_stream(kMpeg1, c.other), c.same) << std::hex << c.other;
}

TEST(DecoderSync, FindsOnlyStartsTheNextHeaderConfirms) {
  // A supported header in garbage, followed at its length by more garbage.
  const std::string lone_sync = "\x01\x02" + frame(kMpeg1) + "garbage";
  // A sync whose computed length lands on a header of another stream.
  const std::string other_stream_next = frame(kMpeg1) + frame(kMpeg1At48);
  const struct {
    const char* what;
    std::string lead;
    uint32_t stream;
  } cases[] = {
      {"false sync", lone_sync, 0},
      {"next header of another stream", other_stream_next.substr(0, 417 + 10), 0},
      {"a confirmed pair of another stream", frames(kMpeg1At48, 2), kMpeg1},
      {"a free-format pair", std::string(1, '\0') + frame(kFreeFormat, 300) + frame(kFreeFormat, 300), 0},
  };
  for (const auto& c : cases) {
    const std::string s = c.lead + frames(kMpeg1, 3);
    const dec_sync_result r = find(s, 0, c.stream);
    EXPECT_EQ(r.status, DEC_SYNC_FOUND) << c.what;
    EXPECT_EQ(r.offset, static_cast<int>(c.lead.size())) << c.what;
  }
  // Without a stream to keep to, the first confirmed pair is taken, whatever its rate.
  EXPECT_EQ(find(frames(kMpeg1At48, 2) + frames(kMpeg1, 2)).offset, 0);
  // MPEG-2 frames short enough that several fit in a window.
  EXPECT_EQ(find("\xFF" + frames(kMpeg2, 3)).offset, 1);
}

TEST(DecoderSync, TheEndOfTheStreamConfirmsAFrameThatReachesIt) {
  const std::string one = frame(kMpeg1);
  const struct {
    const char* what;
    std::string bytes;
    bool at_end;
    dec_sync_result want;
  } cases[] = {
      {"last frame", "xy" + one, true, {DEC_SYNC_FOUND, 2}},
      {"last frame, more may follow", "xy" + one, false, {DEC_SYNC_NEED_MORE, 2}},
      {"last frame and an ID3v1 tag", one + id3v1_tag(), true, {DEC_SYNC_FOUND, 0}},
      {"last frame and a tag, more may follow", one + id3v1_tag(), false, {DEC_SYNC_NEED_MORE, 0}},
      {"frame, junk, tag", one + "j" + id3v1_tag(), true, {DEC_SYNC_NONE, 418}},
      {"junk and what may be a tag", "junk" + id3v1_tag(), false, {DEC_SYNC_NEED_MORE, 4}},
      {"short tag", one + id3v1_tag().substr(1), true, {DEC_SYNC_NONE, 417 + 127}},
      {"two bytes after the last frame", one + "ab", true, {DEC_SYNC_NONE, 419}},
      {"truncated frame", one.substr(0, 400), true, {DEC_SYNC_NONE, 400}},
      {"nothing", "abc", true, {DEC_SYNC_NONE, 3}},
      {"nothing yet", "abcdef", false, {DEC_SYNC_NEED_MORE, 3}},
      {"a tag not at the end", "TAG" + one + one, true, {DEC_SYNC_FOUND, 3}},
  };
  for (const auto& c : cases) {
    const dec_sync_result r = find(c.bytes, 0, 0, c.at_end);
    EXPECT_EQ(r.status, c.want.status) << c.what;
    EXPECT_EQ(r.offset, c.want.offset) << c.what;
  }
}

TEST(DecoderSync, AWindowThatGrowsFindsWhatTheWholeStreamHolds) {
  // Garbage full of lone syncs and frames of other streams, then the stream's frames.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (int part = 0; part < 30; ++part) {
      const int kind = static_cast<int>(rng() % 4);
      if (kind == 0) s += word_bytes(kMpeg1);
      if (kind == 1) s += frame(kMpeg1At48);
      if (kind == 2) s += frame(kFreeFormat, 200);
      for (int i = static_cast<int>(rng() % 50); i > 0; --i) s += static_cast<char>(rng() % 256);
    }
    const int start = static_cast<int>(s.size());
    s += frames(kMpeg1, 2);
    const dec_sync_result whole = find(s, 0, kMpeg1);
    ASSERT_EQ(whole.status, DEC_SYNC_FOUND) << "seed " << seed;
    ASSERT_LE(whole.offset, start) << "seed " << seed;
    // Every shorter window either finds the same start or asks for more from no later.
    for (size_t size = 0; size < s.size(); size += 7) {
      const dec_sync_result r = find(s.substr(0, size), 0, kMpeg1, false);
      if (r.status == DEC_SYNC_FOUND) {
        ASSERT_EQ(r.offset, whole.offset) << "seed " << seed << " size " << size;
      } else {
        ASSERT_EQ(r.status, DEC_SYNC_NEED_MORE) << "seed " << seed << " size " << size;
        ASSERT_LE(r.offset, whole.offset) << "seed " << seed << " size " << size;
        // Searching again from the offset given finds the start.
        ASSERT_EQ(find(s, r.offset, kMpeg1).offset, whole.offset) << "seed " << seed << " size " << size;
      }
    }
  }
}

TEST(DecoderSync, AnApeHeaderCountsOnlyWithItsFooterWhereItsSizeSaysOrTheEndThere) {
  const std::string items = le32(5) + le32(0) + "Album" + '\0' + "Tests";
  const uint32_t size = static_cast<uint32_t>(items.size() + 32);
  const std::string tag = ape_frame(size, true) + items + ape_frame(size, false);
  const long long bytes = static_cast<long long>(tag.size());
  const std::string long_items = le32(9000) + le32(0) + "Cover" + '\0' + std::string(9000, 'c');
  const struct {
    const char* what;
    std::string bytes;
    bool at_end;
    dec_ape_tag want;
  } cases[] = {
      {"header, items, footer", tag + frames(kMpeg1, 1), true, {DEC_APE_TAG, bytes}},
      {"the same, more to come", tag, false, {DEC_APE_TAG, bytes}},
      {"no header: walked to the footer", items + ape_frame(size, false) + "x", true, {DEC_APE_TAG, size}},
      {"APEv1", ape_frame(size, true, 1000) + items + ape_frame(size, false, 1000), true, {DEC_APE_TAG, bytes}},
      {"a footer of another size", ape_frame(size, true) + items + ape_frame(size + 1, false) + "x", true, {DEC_APE_NONE, 0}},
      {"no footer", ape_frame(size, true) + items + frames(kMpeg1, 1), true, {DEC_APE_NONE, 0}},
      {"no footer, the input ending where the size says", ape_frame(size, true) + items + std::string(32, 'f'), true,
       {DEC_APE_TAG, bytes}},
      {"no footer, the input maybe ending where the size says", ape_frame(size, true) + items + std::string(32, 'f'),
       false, {DEC_APE_NEED_MORE, 0}},
      {"the input ending inside the tag", ape_frame(size, true) + items, true, {DEC_APE_NONE, 0}},
      {"the window ending inside the tag", ape_frame(size, true) + items, false, {DEC_APE_NEED_MORE, 0}},
      {"a footer alone starts no tag", ape_frame(size, false) + items, true, {DEC_APE_NONE, 0}},
      {"a size below a footer's", ape_frame(31, true) + items, true, {DEC_APE_NONE, 0}},
      {"a header longer than a window holds", ape_frame(0x7FFFFFF0, true) + frames(kMpeg1, 1), true,
       {DEC_APE_LONG, 32 + 0x7FFFFFF0LL}},
      {"a long header's tag, whole", ape_frame(static_cast<uint32_t>(long_items.size() + 32), true) + long_items +
           ape_frame(static_cast<uint32_t>(long_items.size() + 32), false), true,
       {DEC_APE_LONG, static_cast<long long>(long_items.size()) + 64}},
      {"not a tag", frames(kMpeg1, 2), true, {DEC_APE_NONE, 0}},
  };
  for (const auto& c : cases) {
    const dec_sync_window w{reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()), c.at_end};
    const dec_ape_tag t = dec_find_ape_tag(w, 0);
    EXPECT_EQ(t.status, c.want.status) << c.what;
    EXPECT_EQ(t.bytes, c.want.bytes) << c.what;
  }
  // A frame in front of a tag is confirmed by a whole one or by a long header, not by a
  // header whose footer is missing.
  const std::string frame_then = frame(kMpeg1);
  EXPECT_EQ(find(frame_then + tag).status, DEC_SYNC_FOUND);
  EXPECT_EQ(find(frame_then + ape_frame(0x7FFFFFF0, true) + std::string(100, 'x')).status, DEC_SYNC_FOUND);
  EXPECT_EQ(find(frame_then + ape_frame(size, true) + std::string(100, 'x')).status, DEC_SYNC_NONE);
}

TEST(DecoderSync, ARunOfFreeFormatFramesIsReported) {
  const uint32_t free_format = kFreeFormat;
  const uint32_t padded = with(kFreeFormat, kPadding, 1);
  // Four frames of 500 bytes (one padded to 501) in front of a supported stream.
  const std::string run = frame(free_format, 500) + frame(padded, 501) + frame(free_format, 500) + frame(free_format, 500);
  const std::string s = "lead" + run + frames(kMpeg1, 2);
  const dec_sync_result refused = find(s, 0, 0, true, true);
  EXPECT_EQ(refused.status, DEC_SYNC_FREE_FORMAT);
  EXPECT_EQ(refused.offset, 4);
  EXPECT_EQ(find(s).offset, static_cast<int>(4 + run.size())) << "passed over when not refused";
  EXPECT_EQ(find(s.substr(0, 800), 0, 0, false, true).status, DEC_SYNC_NEED_MORE);
  // Two free-format headers, or unequal distances, are no run: PCM holds such pairs.
  const std::string pair = "lead" + frame(free_format, 500) + frame(free_format, 500) + frames(kMpeg1, 2);
  EXPECT_EQ(find(pair, 0, 0, true, true).status, DEC_SYNC_FOUND);
  const std::string uneven = "lead" + frame(free_format, 500) + frame(free_format, 520) + frame(free_format, 500) +
                             frame(free_format, 500) + frames(kMpeg1, 2);
  EXPECT_EQ(find(uneven, 0, 0, true, true).status, DEC_SYNC_FOUND);
}

}  // namespace
}  // namespace velk_test
