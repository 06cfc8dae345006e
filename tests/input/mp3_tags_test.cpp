// The recogniser of tags in MP3 input on hand-made bytes: each kind found with its length,
// APE headers that count only with their footer, damage swept byte by byte against the clean
// tag, every truncation with and without the input's end, decisions that more bytes never
// change, the lookahead that always decides, random bytes read at every offset, and the walk
// of ID3v2 frames to their padding. Every view is an exact-size heap copy, so a read past one
// is a sanitizer fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "input/mp3_tags.h"
#include "tests/decoder/frame_writer.h"

namespace velk_test {
namespace {

using namespace std::string_literals;

// The first `size` bytes of `s` (all of them by default) in a buffer of exactly that size.
std::vector<uint8_t> exact(const std::string& s, size_t size = std::string::npos) {
  return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(size, s.size())));
}

mp3_view view_of(const std::vector<uint8_t>& b, bool at_end) {
  return mp3_view{b.data(), static_cast<int>(b.size()), at_end};
}

mp3_tag find(const std::string& s, bool at_end, int offset = 0, size_t size = std::string::npos) {
  const std::vector<uint8_t> b = exact(s, size);
  return mp3_find_tag(view_of(b, at_end), offset);
}

std::string describe(const mp3_tag& t) {
  return "status " + std::to_string(t.status) + " kind " + std::to_string(t.kind) + " bytes " + std::to_string(t.bytes);
}

bool same(const mp3_tag& a, const mp3_tag& b) { return a.status == b.status && a.kind == b.kind && a.bytes == b.bytes; }

mp3_tag found(int kind, long long bytes) { return {MP3_TAG_FOUND, kind, bytes}; }
constexpr mp3_tag kNone{MP3_TAG_NONE, 0, 0};
constexpr mp3_tag kNeedMore{MP3_TAG_NEED_MORE, 0, 0};

// ---- fixtures ----

// A frame's header and filler without a sync: what stands behind a tag.
std::string frame_bytes() { return std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\x11'); }

std::string id3v1() { return "TAG" + std::string("Title") + std::string(120, ' '); }

std::string be(uint32_t v, int bytes) {
  std::string b;
  for (int i = bytes - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

std::string syncsafe(uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
          static_cast<char>(v & 0x7F)};
}

std::string id3v2_header(int version, int flags, uint32_t size) {
  return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) + syncsafe(size);
}

std::string ape_items() { return le32(5) + le32(0) + "Album" + '\0' + "Tests"; }
uint32_t ape_size() { return static_cast<uint32_t>(ape_items().size() + 32); }
std::string ape_tag() { return ape_frame(ape_size(), true) + ape_items() + ape_frame(ape_size(), false); }
std::string ape_headerless() { return ape_items() + ape_frame(ape_size(), false); }

std::string lyrics3_v1(const std::string& lyrics) { return "LYRICSBEGIN" + lyrics + "LYRICSEND"; }

// Lyrics3 v2: fields (a 3-letter name, a 5-digit length, the text), then the size of all that
// from "LYRICSBEGIN" on in 6 digits, then "LYRICS200".
std::string lyrics3_v2(const std::string& fields) {
  const std::string body = "LYRICSBEGIN" + fields;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06d", static_cast<int>(body.size()));
  return body + digits + "LYRICS200";
}
std::string lyrics_field(const char* name, const std::string& text) {
  char length[8];
  std::snprintf(length, sizeof length, "%05d", static_cast<int>(text.size()));
  return name + std::string(length) + text;
}
std::string lyrics_fields() { return lyrics_field("IND", "10") + lyrics_field("LYR", "[00:01]Hello world"); }

TEST(Mp3Tags, EachKindIsFoundWithItsLength) {
  const std::string items = ape_items();
  const uint32_t size = ape_size();
  const std::string v1 = lyrics3_v1("Hello\r\nworld");
  const std::string v2 = lyrics3_v2(lyrics_fields());
  const std::string longest_v1 = lyrics3_v1(std::string(5100, 'l'));
  // The longest v2 tag taken, and one byte more.
  const std::string filler = lyrics_field("LYR", std::string(kMp3Lyrics3MaxBytes - 11 - 8 - 15, 'l'));
  const std::string longest_v2 = lyrics3_v2(filler);
  ASSERT_EQ(longest_v2.size(), static_cast<size_t>(kMp3Lyrics3MaxBytes));
  const std::string long_ape_items = le32(9000) + le32(0) + "Cover" + '\0' + std::string(9000, 'c');
  const uint32_t long_ape_size = static_cast<uint32_t>(long_ape_items.size() + 32);
  const struct {
    const char* what;
    std::string bytes;
    mp3_tag want;
  } cases[] = {
      {"ID3v1 at the end", id3v1(), found(MP3_TAG_ID3V1, 128)},
      {"ID3v1 with frames behind it", id3v1() + frame_bytes(), found(MP3_TAG_ID3V1, 128)},
      {"ID3v2.2, running past the view", id3v2_header(2, 0x80, 300) + "TT2", found(MP3_TAG_ID3V2, 310)},
      {"ID3v2.3 with an extended header", id3v2_header(3, 0x40, 1000), found(MP3_TAG_ID3V2, 1010)},
      {"ID3v2.4 of the largest size, with a footer", id3v2_header(4, 0x10, 0x0FFFFFFF),
       found(MP3_TAG_ID3V2, 10 + 0x0FFFFFFFLL + 10)},
      {"ID3v2.4 with every flag", id3v2_header(4, 0xF0, 0), found(MP3_TAG_ID3V2, 20)},
      {"ID3v2.4 without a footer", id3v2_header(4, 0xE0, 0), found(MP3_TAG_ID3V2, 10)},
      {"APEv2 with a header", ape_tag() + frame_bytes(), found(MP3_TAG_APE, 32 + size)},
      {"APEv1 with a header", ape_frame(size, true, 1000) + items + ape_frame(size, false, 1000),
       found(MP3_TAG_APE, 32 + size)},
      {"APE without a header", ape_headerless() + frame_bytes(), found(MP3_TAG_APE, size)},
      {"APE header of a tag longer than the walk",
       ape_frame(long_ape_size, true) + long_ape_items + ape_frame(long_ape_size, false),
       {MP3_TAG_UNCHECKED, MP3_TAG_APE, 32 + long_ape_size}},
      {"Lyrics3 v1", v1 + id3v1(), found(MP3_TAG_LYRICS3, static_cast<long long>(v1.size()))},
      {"Lyrics3 v1 with the longest lyrics", longest_v1 + id3v1(),
       found(MP3_TAG_LYRICS3, static_cast<long long>(longest_v1.size()))},
      {"Lyrics3 v1 with longer lyrics", lyrics3_v1(std::string(5101, 'l')) + id3v1(), kNone},
      {"Lyrics3 v2", v2 + id3v1(), found(MP3_TAG_LYRICS3, static_cast<long long>(v2.size()))},
      {"Lyrics3 v2 of the longest taken", longest_v2 + id3v1(), found(MP3_TAG_LYRICS3, kMp3Lyrics3MaxBytes)},
      {"Lyrics3 v2 longer than that", lyrics3_v2("x" + filler) + id3v1(), kNone},
      {"a frame", frame_bytes() + frame_bytes(), kNone},
      {"nothing", "", kNone},
  };
  for (const auto& c : cases) {
    // At the start of the view, and behind bytes of something else.
    EXPECT_PRED2(same, find(c.bytes, true), c.want) << c.what << ": " << describe(find(c.bytes, true));
    const std::string behind = std::string(7, '\x11') + c.bytes;
    EXPECT_PRED2(same, find(behind, true, 7), c.want) << c.what << " (behind other bytes)";
  }
}

TEST(Mp3Tags, AnApeHeaderCountsOnlyWithItsFooterWhereItsSizeSaysOrTheEndThere) {
  const std::string items = ape_items();
  const uint32_t size = ape_size();
  const std::string tag = ape_tag();
  const long long bytes = static_cast<long long>(tag.size());
  const std::string frame = frame_bytes();
  const std::string long_items = le32(9000) + le32(0) + "Cover" + '\0' + std::string(9000, 'c');
  const mp3_tag whole = found(MP3_TAG_APE, bytes);
  const struct {
    const char* what;
    std::string bytes;
    bool at_end;
    mp3_tag want;
  } cases[] = {
      {"header, items, footer", tag + frame, true, whole},
      {"the same, more to come", tag, false, whole},
      {"no header: walked to the footer", items + ape_frame(size, false) + "x", true, found(MP3_TAG_APE, size)},
      {"APEv1", ape_frame(size, true, 1000) + items + ape_frame(size, false, 1000), true, whole},
      {"a footer of another size", ape_frame(size, true) + items + ape_frame(size + 1, false) + "x", true, kNone},
      {"a footer of another version", ape_frame(size, true) + items + ape_frame(size, false, 1000) + "x", true, whole},
      {"a footer of an unknown version", ape_frame(size, true) + items + ape_frame(size, false, 3000) + "x", true,
       kNone},
      {"a header in the footer's place", ape_frame(size, true) + items + ape_frame(size, true) + "x", true, kNone},
      {"no footer", ape_frame(size, true) + items + frame, true, kNone},
      {"no footer, the input ending where the size says", ape_frame(size, true) + items + std::string(32, 'f'), true,
       whole},
      {"no footer, the input maybe ending where the size says", ape_frame(size, true) + items + std::string(32, 'f'),
       false, kNeedMore},
      {"the input ending inside the tag", ape_frame(size, true) + items, true, kNone},
      {"the window ending inside the tag", ape_frame(size, true) + items, false, kNeedMore},
      {"a footer alone starts no tag", ape_frame(size, false) + items, true, kNone},
      {"a footer with no items before it", ape_frame(32, false) + frame, true, kNone},
      {"a size below a footer's", ape_frame(31, true) + items, true, kNone},
      {"a header longer than a window holds", ape_frame(0x7FFFFFF0, true) + frame, true,
       {MP3_TAG_UNCHECKED, MP3_TAG_APE, 32 + 0x7FFFFFF0LL}},
      {"a long header's tag, whole",
       ape_frame(static_cast<uint32_t>(long_items.size() + 32), true) + long_items +
           ape_frame(static_cast<uint32_t>(long_items.size() + 32), false),
       true, {MP3_TAG_UNCHECKED, MP3_TAG_APE, static_cast<long long>(long_items.size()) + 64}},
      {"a header of the longest walked tag, without its footer", ape_frame(kMp3ApeWalkBytes - 32, true) + frame, true,
       kNone},
      {"one byte longer", ape_frame(kMp3ApeWalkBytes - 31, true) + frame, true,
       {MP3_TAG_UNCHECKED, MP3_TAG_APE, kMp3ApeWalkBytes + 1}},
      {"an item with a reserved flag", le32(5) + le32(8) + "Album" + '\0' + "Tests" + ape_frame(size, false), true,
       kNone},
      {"an item with a one-letter key", le32(5) + le32(0) + "A" + '\0' + "Tests" + ape_frame(size - 4, false), true,
       kNone},
      {"an item with a control character in its key", le32(5) + le32(0) + "Al\tum" + '\0' + "Tests" +
           ape_frame(size, false), true, kNone},
      {"not a tag", frame + frame, true, kNone},
  };
  for (const auto& c : cases) {
    const mp3_tag t = find(c.bytes, c.at_end);
    EXPECT_PRED2(same, t, c.want) << c.what << ": " << describe(t);
  }

  // The footer alone, as the caller checks it behind a long tag.
  const std::string footer = "xx" + ape_frame(size, false);
  const std::vector<uint8_t> b = exact(footer);
  const mp3_view v = view_of(b, false);
  EXPECT_TRUE(mp3_ape_footer_at(v, 2, size));
  EXPECT_FALSE(mp3_ape_footer_at(v, 2, size + 1));
  EXPECT_FALSE(mp3_ape_footer_at(v, 1, size));
  EXPECT_FALSE(mp3_ape_footer_at(v, -1, size));
  EXPECT_FALSE(mp3_ape_footer_at(v, v.size, size));
  const std::vector<uint8_t> cut = exact(footer, footer.size() - 1);
  EXPECT_FALSE(mp3_ape_footer_at(view_of(cut, true), 2, size));
  const std::vector<uint8_t> header = exact(ape_frame(size, true));
  EXPECT_FALSE(mp3_ape_footer_at(view_of(header, true), 0, size));
}

// A clean tag with bytes behind it, and the bytes whose damage (each XOR `flip`) must unmake
// it: damage anywhere else leaves the tag as it was.
struct damage_case {
  const char* what;
  std::string bytes;
  uint8_t flip;
  std::vector<std::pair<int, int>> structure;  // [from, to) ranges
};

std::vector<damage_case> damage_cases() {
  const int ape = static_cast<int>(ape_tag().size());
  const int headerless = static_cast<int>(ape_headerless().size());
  const int v1 = static_cast<int>(lyrics3_v1("Hello\r\nworld").size());
  const int v2 = static_cast<int>(lyrics3_v2(lyrics_fields()).size());
  const std::string junk(40, 'x');
  // An APE header or footer at `at`: preamble, version and size, and the flag that tells
  // a header from a footer (bit 29 of the flags, byte 23).
  const auto ape_fields = [](int at) { return std::vector<std::pair<int, int>>{{at, at + 16}, {at + 23, at + 24}}; };
  std::vector<damage_case> cases = {
      {"ID3v1", id3v1() + junk, 0x20, {{0, 3}}},
      // Revision and flags stay valid with the top bit set; the size bytes do not.
      {"ID3v2", id3v2_header(3, 0, 0x1234) + junk, 0x80, {{0, 4}, {6, 10}}},
      {"Lyrics3 v1", lyrics3_v1("Hello\r\nworld") + id3v1() + junk, 0x20, {{0, 11}, {v1 - 9, v1 + 3}}},
      {"Lyrics3 v2", lyrics3_v2(lyrics_fields()) + id3v1() + junk, 0x20, {{0, 11}, {v2 - 15, v2 + 3}}},
      {"APE with a header", ape_tag() + junk, 0x20, {}},
      // Without a header the walk checks the item's value length, flags and key end.
      {"APE without a header", ape_headerless() + junk, 0x20, {{0, 8}, {13, 14}}},
  };
  for (const auto& r : ape_fields(0)) cases[4].structure.push_back(r);
  for (const auto& r : ape_fields(ape - 32)) cases[4].structure.push_back(r);
  for (const auto& r : ape_fields(headerless - 32)) cases[5].structure.push_back(r);
  return cases;
}

TEST(Mp3Tags, DamageToATagsStructureUnmakesItAndDamageElsewhereDoesNot) {
  for (const damage_case& c : damage_cases()) {
    const mp3_tag clean = find(c.bytes, true);
    ASSERT_EQ(clean.status, MP3_TAG_FOUND) << c.what;
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      std::string damaged = c.bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ c.flip);
      const int at = static_cast<int>(i);
      bool structure = false;
      for (const auto& r : c.structure) structure = structure || (at >= r.first && at < r.second);
      const mp3_tag t = find(damaged, true);
      if (structure) {
        // A damaged APE header size may claim a tag past the walk: the caller checks that one.
        EXPECT_NE(t.status, MP3_TAG_FOUND) << c.what << ", byte " << i << ": " << describe(t);
      } else {
        EXPECT_PRED2(same, t, clean) << c.what << ", byte " << i << ": " << describe(t);
      }
    }
  }
}

TEST(Mp3Tags, Id3v2HeadersTakeKnownVersionsAndOnlyTheFlagsTheirVersionDefines) {
  const int defined_flags[] = {0xC0, 0xE0, 0xF0};  // v2.2, v2.3, v2.4
  for (int version = 0; version < 8; ++version) {
    for (int revision : {0, 1, 0xFE, 0xFF}) {
      for (int bit = 0; bit < 8; ++bit) {
        const int flag = 1 << bit;
        std::string h = id3v2_header(version, flag, 100);
        h[4] = static_cast<char>(revision);
        const bool known = version >= 2 && version <= 4;
        const bool valid = known && revision != 0xFF && (defined_flags[known ? version - 2 : 0] & flag) != 0;
        const long long bytes = 110 + (version == 4 && flag == 0x10 ? 10 : 0);
        const mp3_tag t = find(h, false);
        EXPECT_PRED2(same, t, valid ? found(MP3_TAG_ID3V2, bytes) : kNone)
            << "version " << version << " revision " << revision << " flag " << flag << ": " << describe(t);
      }
    }
  }
}

// Clean tags and the view length from which each is decided.
struct truncation_case {
  const char* what;
  std::string bytes;
  int decisive;
};

std::vector<truncation_case> truncation_cases() {
  const std::string v1 = lyrics3_v1("Hello\r\nworld");
  const std::string v2 = lyrics3_v2(lyrics_fields());
  return {
      {"ID3v1", id3v1() + "xx", kMp3Id3v1Bytes},
      {"ID3v2", id3v2_header(4, 0x10, 500) + "xx", kMp3Id3v2HeaderBytes},
      {"APE with a header", ape_tag() + "xx", static_cast<int>(ape_tag().size())},
      {"APE without a header", ape_headerless() + "xx", static_cast<int>(ape_headerless().size())},
      {"Lyrics3 v1", v1 + id3v1(), static_cast<int>(v1.size()) + 3},
      {"Lyrics3 v2", v2 + id3v1(), static_cast<int>(v2.size()) + 3},
  };
}

TEST(Mp3Tags, ATruncatedTagNeedsMoreBytesOrIsNoneAtTheEnd) {
  for (const truncation_case& c : truncation_cases()) {
    const mp3_tag whole = find(c.bytes, true);
    ASSERT_EQ(whole.status, MP3_TAG_FOUND) << c.what;
    for (size_t size = 0; size <= c.bytes.size(); ++size) {
      for (const bool at_end : {false, true}) {
        const mp3_tag t = find(c.bytes, at_end, 0, size);
        const mp3_tag want = static_cast<int>(size) >= c.decisive ? whole : at_end ? kNone : kNeedMore;
        EXPECT_PRED2(same, t, want) << c.what << ", " << size << " bytes, at_end " << at_end << ": " << describe(t);
      }
    }
    // An offset at the end of the view.
    const std::vector<uint8_t> b = exact(c.bytes);
    EXPECT_PRED2(same, mp3_find_tag(view_of(b, true), static_cast<int>(b.size())), kNone) << c.what;
    EXPECT_PRED2(same, mp3_find_tag(view_of(b, false), static_cast<int>(b.size())), kNeedMore) << c.what;
  }
  const mp3_view empty{nullptr, 0, true};
  EXPECT_PRED2(same, mp3_find_tag(empty, 0), kNone);
}

TEST(Mp3Tags, ADecisionNeverChangesAsBytesComeAndTheLookaheadAlwaysDecides) {
  // Every damage of every tag, cut at every length: what a view that may go on decides is
  // what the whole input decides. The input goes on with bytes that hold no tag.
  const std::string rest(kMp3TagLookahead, 'x');
  for (const damage_case& c : damage_cases()) {
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      std::string damaged = c.bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ c.flip);
      const std::string input = damaged + rest;
      const mp3_tag final_word = find(input, true);
      ASSERT_NE(final_word.status, MP3_TAG_NEED_MORE) << c.what << ", byte " << i;
      EXPECT_PRED2(same, find(input, false, 0, kMp3TagLookahead), final_word) << c.what << ", byte " << i;
      for (size_t size = 0; size <= damaged.size(); ++size) {
        const mp3_tag t = find(input, false, 0, size);
        if (t.status != MP3_TAG_NEED_MORE) {
          ASSERT_PRED2(same, t, final_word) << c.what << ", byte " << i << ", " << size << " bytes: " << describe(t);
        }
      }
    }
  }
}

TEST(Mp3Tags, TheWorstCasesNeedNoMoreThanTheLookahead) {
  // An APE walk whose items reach the longest walked tag, where an item with the longest key
  // starts; a Lyrics3 v2 tag of the longest size taken, with the ID3v1 tag behind it; an APE
  // header of the longest walked tag whose end may be the input's.
  const std::string to_walk_end = le32(kMp3ApeWalkBytes - 12) + le32(0) + "Key" + '\0' +
                                  std::string(kMp3ApeWalkBytes - 12, 'v');
  const std::string longest_key = le32(0) + le32(0) + std::string(260, 'k');
  const std::string filler = lyrics_field("LYR", std::string(kMp3Lyrics3MaxBytes - 11 - 8 - 15, 'l'));
  const struct {
    const char* what;
    std::string bytes;
    int decisive;
  } cases[] = {
      {"APE walk", to_walk_end + longest_key, kMp3ApeWalkBytes + 8 + 256},
      {"Lyrics3 v2", lyrics3_v2(filler) + id3v1(), kMp3Lyrics3MaxBytes + 3},
      {"APE header", ape_frame(kMp3ApeWalkBytes - 32, true) + std::string(kMp3ApeWalkBytes, 'x'), kMp3ApeWalkBytes + 1},
  };
  for (const auto& c : cases) {
    EXPECT_LE(c.decisive, kMp3TagLookahead) << c.what;
    EXPECT_EQ(find(c.bytes, false, 0, c.decisive - 1).status, MP3_TAG_NEED_MORE) << c.what;
    EXPECT_NE(find(c.bytes, false, 0, c.decisive).status, MP3_TAG_NEED_MORE) << c.what;
  }
  EXPECT_EQ(kMp3TagLookahead, kMp3ApeWalkBytes + 8 + 256);
}

TEST(Mp3Tags, AnyBytesAtAnyOffsetAreReadWithinTheViewAndATagFoundIsWhole) {
  // Pieces of every tag's structure shuffled with random bytes, read by every entry at every
  // offset of exact-size views; a sanitizer build turns a read past the view into a fault.
  const std::string pieces[] = {"TAG", "ID3\x04\0\x10"s, "ID3\x03\0\x40\0\0\0\x05\0\0\0\x06"s, "LYRICSBEGIN",
                                "LYRICSEND", "LYRICS200", "000030", "APETAGEX", le32(2000), le32(40), le32(1u << 29),
                                std::string(4, '\0'), "TIT2", "TT2"};
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    std::string s;
    while (s.size() < 300) {
      if (rng() % 2) {
        s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      } else {
        for (uint32_t n = rng() % 12; n > 0; --n) s += static_cast<char>(rng());
      }
    }
    const std::vector<uint8_t> b = exact(s, s.size() - rng() % 40);
    for (const bool at_end : {false, true}) {
      const mp3_view v = view_of(b, at_end);
      for (int offset = 0; offset <= v.size; ++offset) {
        const mp3_tag t = mp3_find_tag(v, offset);
        const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round) + " offset " +
                                  std::to_string(offset) + ": " + describe(t);
        if (t.status == MP3_TAG_FOUND && t.kind != MP3_TAG_ID3V2) {
          ASSERT_GT(t.bytes, 0) << where;
          ASSERT_LE(t.bytes, v.size - offset) << where;
        } else if (t.status != MP3_TAG_FOUND && t.status != MP3_TAG_UNCHECKED) {
          ASSERT_PRED2(same, t, t.status == MP3_TAG_NONE ? kNone : kNeedMore) << where;
        }
        (void)mp3_ape_footer_at(v, offset, 40);
        const mp3_id3v2_step start = mp3_id3v2_frames_start(v, offset);
        if (start.status == MP3_TAG_FOUND) {
          ASSERT_GE(start.bytes, kMp3Id3v2HeaderBytes) << where;
        }
        for (int version = 2; version <= 4; ++version) {
          const mp3_id3v2_step f = mp3_id3v2_frame_at(v, offset, version);
          if (f.status == MP3_TAG_FOUND) {
            ASSERT_GE(f.bytes, version == 2 ? 6 : 10) << where;
          }
        }
      }
    }
  }
}

// ---- ID3v2 frames ----

std::string frame_v22(const char* id, const std::string& data) {
  return id + be(static_cast<uint32_t>(data.size()), 3) + data;
}
std::string frame_v23(const char* id, const std::string& data) {
  return id + be(static_cast<uint32_t>(data.size()), 4) + std::string(2, '\0') + data;
}
std::string frame_v24(const char* id, const std::string& data) {
  return id + syncsafe(static_cast<uint32_t>(data.size())) + std::string(2, '\0') + data;
}

struct frame_walk {
  mp3_id3v2_step start;
  std::vector<long long> frames;
  int end_status;  // of the step that ended the walk
  long long end;   // where it ended
};

// Walks the frames of the tag at the start of `s` (the whole view, at its end) to the first
// step that is not a frame.
frame_walk walk(const std::string& s, int version) {
  const std::vector<uint8_t> b = exact(s);
  const mp3_view v = view_of(b, true);
  frame_walk w{mp3_id3v2_frames_start(v, 0), {}, MP3_TAG_NONE, 0};
  if (w.start.status != MP3_TAG_FOUND) return w;
  long long at = w.start.bytes;
  for (;;) {
    const mp3_id3v2_step step = at <= v.size ? mp3_id3v2_frame_at(v, static_cast<int>(at), version) : mp3_id3v2_step{};
    if (step.status != MP3_TAG_FOUND) {
      w.end_status = step.status;
      w.end = at;
      return w;
    }
    w.frames.push_back(step.bytes);
    at += step.bytes;
  }
}

TEST(Mp3Tags, Id3v2FramesAreWalkedFromPastTheExtendedHeaderToThePadding) {
  const std::string padding(30, '\0');
  const std::string title = "A title";
  const std::string picture(300, '\xFF');  // frame syncs
  const std::string v22 = frame_v22("TT2", title) + frame_v22("TAL", "Alb");
  // A v2.3 size byte may be above 0x7F; a v2.4 one may not.
  const std::string v23 = frame_v23("TIT2", title) + frame_v23("APIC", std::string(200, 'p'));
  const std::string v24 = frame_v24("TIT2", title) + frame_v24("APIC", picture);
  const std::string ext23_short = be(6, 4) + std::string(2, '\0') + be(30, 4);
  const std::string ext23_crc = be(10, 4) + "\x80\0"s + be(30, 4) + be(0x12345678, 4);
  const std::string ext24 = syncsafe(6) + "\x01\0"s;
  const std::string ext24_crc = syncsafe(12) + "\x01\x20\x05"s + std::string(5, '\x11');
  const std::vector<long long> lengths22 = {6 + 7, 6 + 3};
  const std::vector<long long> lengths23 = {10 + 7, 10 + 200};
  const std::vector<long long> lengths24 = {10 + 7, 10 + 300};
  const struct {
    const char* what;
    std::string bytes;
    int version;
    long long start;
    std::vector<long long> frames;
  } cases[] = {
      {"v2.2", id3v2_header(2, 0, 100) + v22 + padding, 2, 10, lengths22},
      {"v2.2 compressed: no extended header", id3v2_header(2, 0x40, 100) + v22 + padding, 2, 10, lengths22},
      {"v2.3", id3v2_header(3, 0, 100) + v23 + padding, 3, 10, lengths23},
      {"v2.3 with an extended header", id3v2_header(3, 0x40, 100) + ext23_short + v23 + padding, 3, 20, lengths23},
      {"v2.3 with an extended header and CRC", id3v2_header(3, 0x40, 100) + ext23_crc + v23 + padding, 3, 24,
       lengths23},
      {"v2.4", id3v2_header(4, 0, 100) + v24 + padding, 4, 10, lengths24},
      {"v2.4 with an extended header", id3v2_header(4, 0x40, 100) + ext24 + v24 + padding, 4, 16, lengths24},
      {"v2.4 with an extended header and CRC", id3v2_header(4, 0x40, 100) + ext24_crc + v24 + padding, 4, 22,
       lengths24},
      {"v2.4, frames then a frame sync", id3v2_header(4, 0, 100) + v24 + frame_bytes(), 4, 10, lengths24},
      {"v2.4, a size that is not syncsafe", id3v2_header(4, 0, 100) + frame_v23("APIC", std::string(200, 'p')), 4, 10,
       {}},
      {"v2.3, a lowercase ID", id3v2_header(3, 0, 100) + frame_v23("TIT2", title) + frame_v23("tit2", title), 3, 10,
       {17}},
      {"v2.3, an ID with a space", id3v2_header(3, 0, 100) + frame_v23("TIT2", title) + frame_v23("TIT ", title), 3, 10,
       {17}},
      {"v2.2, no padding, the tag ending with the input", id3v2_header(2, 0, 100) + v22, 2, 10, lengths22},
  };
  for (const auto& c : cases) {
    const frame_walk w = walk(c.bytes, c.version);
    ASSERT_EQ(w.start.status, MP3_TAG_FOUND) << c.what;
    EXPECT_EQ(w.start.bytes, c.start) << c.what;
    EXPECT_EQ(w.frames, c.frames) << c.what;
    long long end = c.start;
    for (long long f : c.frames) end += f;
    EXPECT_EQ(w.end, end) << c.what;
    EXPECT_EQ(w.end_status, MP3_TAG_NONE) << c.what;
  }
}

TEST(Mp3Tags, Id3v2FramesStartAndFrameHeadersThatCannotBeTakenOrDecided) {
  const struct {
    const char* what;
    std::string bytes;
    int status;
  } starts[] = {
      {"not a tag", frame_bytes(), MP3_TAG_NONE},
      {"version 5", id3v2_header(5, 0, 100), MP3_TAG_NONE},
      {"an undefined flag", id3v2_header(3, 0x10, 100), MP3_TAG_NONE},
      {"a size byte with the top bit set: the size is not looked at", id3v2_header(3, 0, 100).replace(6, 1, "\x80"),
       MP3_TAG_FOUND},
      {"v2.3 extended header of 7 bytes", id3v2_header(3, 0x40, 100) + be(7, 4), MP3_TAG_NONE},
      {"v2.4 extended header of 5 bytes", id3v2_header(4, 0x40, 100) + syncsafe(5), MP3_TAG_NONE},
      {"v2.4 extended header of 16 bytes", id3v2_header(4, 0x40, 100) + syncsafe(16), MP3_TAG_NONE},
      {"v2.4 extended header size not syncsafe", id3v2_header(4, 0x40, 100) + "\0\0\0\x86"s, MP3_TAG_NONE},
  };
  for (const auto& c : starts) {
    const std::vector<uint8_t> b = exact(c.bytes);
    EXPECT_EQ(mp3_id3v2_frames_start(view_of(b, true), 0).status, c.status) << c.what;
  }

  // Cut anywhere inside the header (and extended header size), the start is undecided, or
  // nothing when the input ends there.
  for (const std::string& tag : {id3v2_header(3, 0, 100), id3v2_header(3, 0x40, 100) + be(6, 4),
                                 id3v2_header(4, 0x40, 100) + syncsafe(6)}) {
    const mp3_id3v2_step whole = mp3_id3v2_frames_start(view_of(exact(tag), true), 0);
    ASSERT_EQ(whole.status, MP3_TAG_FOUND);
    for (size_t size = 0; size < tag.size(); ++size) {
      const std::vector<uint8_t> b = exact(tag, size);
      EXPECT_EQ(mp3_id3v2_frames_start(view_of(b, false), 0).status, MP3_TAG_NEED_MORE) << size;
      EXPECT_EQ(mp3_id3v2_frames_start(view_of(b, true), 0).status, MP3_TAG_NONE) << size;
    }
  }

  // A frame is taken from its header alone, its data running past the view; cut inside the
  // header it is undecided, or nothing at the input's end.
  const struct {
    std::string frame;
    int version;
    int header_bytes;
  } frames[] = {
      {frame_v22("TT2", std::string(0x10000, 't')), 2, 6},
      {frame_v23("TIT2", std::string(0x100, 't')), 3, 10},
      {frame_v24("TIT2", std::string(0x100, 't')), 4, 10},
  };
  for (const auto& f : frames) {
    const long long whole = static_cast<long long>(f.frame.size());
    for (int size = 0; size <= f.header_bytes; ++size) {
      const std::vector<uint8_t> b = exact(f.frame, static_cast<size_t>(size));
      for (const bool at_end : {false, true}) {
        const mp3_id3v2_step s = mp3_id3v2_frame_at(view_of(b, at_end), 0, f.version);
        if (size == f.header_bytes) {
          EXPECT_EQ(s.status, MP3_TAG_FOUND) << f.version;
          EXPECT_EQ(s.bytes, whole) << f.version;
        } else {
          EXPECT_EQ(s.status, at_end ? MP3_TAG_NONE : MP3_TAG_NEED_MORE) << f.version << ", " << size << " bytes";
        }
      }
    }
    // Padding and non-ID bytes are told at their first byte, and an unknown version never.
    for (const std::string& not_frame : {std::string(1, '\0'), std::string("T\xFF", 2), std::string("t")}) {
      const std::vector<uint8_t> b = exact(not_frame);
      EXPECT_EQ(mp3_id3v2_frame_at(view_of(b, false), 0, f.version).status, MP3_TAG_NONE) << f.version;
    }
    const std::vector<uint8_t> b = exact(f.frame);
    EXPECT_EQ(mp3_id3v2_frame_at(view_of(b, true), 0, 1).status, MP3_TAG_NONE);
    EXPECT_EQ(mp3_id3v2_frame_at(view_of(b, true), 0, 5).status, MP3_TAG_NONE);
  }
}

}  // namespace
}  // namespace velk_test
