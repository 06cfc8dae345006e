// The non-audio blocks of an MP3 input, recognised by their own structure: ID3v1, Lyrics3,
// ID3v2 (and its frames) and APE tags. They stand around a stream and between the frames of
// joined files, where their bytes may hold what looks like a frame sync; knowing where each
// one ends lets the input pass them quietly instead of reporting them as damage.
#include "input/mp3_tags.h"

#include <cassert>
#include <cstring>

namespace {

// The bytes of a view from one offset on: p[0, n) are there, and at_end says nothing follows.
// Positions inside a tag are counted from its first byte, so no sum of offsets can overflow.
struct tail {
  const uint8_t* p;
  int n;
  bool at_end;
};

constexpr mp3_tag kNone{MP3_TAG_NONE, 0, 0};
constexpr mp3_tag kNeedMore{MP3_TAG_NEED_MORE, 0, 0};
constexpr mp3_id3v2_step kNoStep{MP3_TAG_NONE, 0};
constexpr mp3_id3v2_step kStepNeedMore{MP3_TAG_NEED_MORE, 0};

// What a tail that ends too early for a decision gives: nothing when the input ends there.
mp3_tag cut_short(const tail& t) { return t.at_end ? kNone : kNeedMore; }
mp3_id3v2_step step_cut_short(const tail& t) { return t.at_end ? kNoStep : kStepNeedMore; }

enum class match { yes, no, undecided };

// Whether the `n` bytes of `pattern` stand at `at`: undecided when the bytes there so far
// agree with it and the view may go on.
match bytes_at(const tail& t, int at, const char* pattern, int n) {
  const int have = at < t.n ? t.n - at : 0;
  const int compared = have < n ? have : n;
  if (compared > 0 && std::memcmp(t.p + at, pattern, static_cast<size_t>(compared)) != 0) return match::no;
  if (have >= n) return match::yes;
  return t.at_end ? match::no : match::undecided;
}

uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

uint32_t be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

uint32_t be24(const uint8_t* b) { return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2]; }

// Four bytes of seven bits each, the top bit clear, as ID3v2 writes sizes so that they hold
// no frame sync; false when a top bit is set.
bool syncsafe32(const uint8_t* b, uint32_t* value) {
  if ((b[0] | b[1] | b[2] | b[3]) & 0x80) return false;
  *value =
      static_cast<uint32_t>(b[0]) << 21 | static_cast<uint32_t>(b[1]) << 14 | static_cast<uint32_t>(b[2]) << 7 | b[3];
  return true;
}

// ---- ID3v1 ----

constexpr char kId3v1Id[] = "TAG";
constexpr int kId3v1IdBytes = 3;

mp3_tag id3v1_tag(const tail& t) {
  if (t.n >= kMp3Id3v1Bytes) return {MP3_TAG_FOUND, MP3_TAG_ID3V1, kMp3Id3v1Bytes};
  return cut_short(t);
}

// ---- ID3v2 ----

constexpr char kId3v2Id[] = "ID3";
constexpr int kId3v2IdBytes = 3;
constexpr int kId3v2FooterBytes = 10;
constexpr int kId3v2Version = 3;   // header byte: major version
constexpr int kId3v2Revision = 4;  // header byte: revision, never 0xFF
constexpr int kId3v2Flags = 5;     // header byte
constexpr int kId3v2Size = 6;      // header bytes 6 to 9: syncsafe size of what follows the header
constexpr int kId3v2OldestVersion = 2;
constexpr int kId3v2NewestVersion = 4;
// Tag flags that each major version defines (2, 3, 4): unsynchronisation; compression in
// v2.2, an extended header later; experimental from v2.3; a footer in v2.4.
constexpr uint8_t kId3v2DefinedFlags[] = {0xC0, 0xE0, 0xF0};
constexpr uint8_t kId3v2ExtendedHeaderFlag = 0x40;
constexpr uint8_t kId3v2FooterFlag = 0x10;
// Extended headers: v2.3 has a 4-byte size that leaves itself out and flags, padding size
// and an optional CRC behind it (6 or 10 bytes); v2.4 a syncsafe size that counts itself,
// from its 6 bytes with no flag set to 15 with all three flags and their data.
constexpr int kId3v2ExtendedSizeBytes = 4;
constexpr uint32_t kId3v23ExtendedShort = 6;
constexpr uint32_t kId3v23ExtendedLong = 10;
constexpr uint32_t kId3v24ExtendedMin = 6;
constexpr uint32_t kId3v24ExtendedMax = 15;

// The ID3v2 header in t.p[0, 10) without its size bytes: the id, a known version, a
// revision that is not 0xFF and only flags its version defines.
bool id3v2_header_fields(const tail& t) {
  const int version = t.p[kId3v2Version];
  if (std::memcmp(t.p, kId3v2Id, kId3v2IdBytes) != 0 || version < kId3v2OldestVersion ||
      version > kId3v2NewestVersion || t.p[kId3v2Revision] == 0xFF) {
    return false;
  }
  return (t.p[kId3v2Flags] & ~kId3v2DefinedFlags[version - kId3v2OldestVersion]) == 0;
}

mp3_tag id3v2_tag(const tail& t) {
  if (t.n < kMp3Id3v2HeaderBytes) return cut_short(t);
  uint32_t size = 0;
  if (!id3v2_header_fields(t) || !syncsafe32(t.p + kId3v2Size, &size)) return kNone;
  long long bytes = kMp3Id3v2HeaderBytes + static_cast<long long>(size);
  if (t.p[kId3v2Version] == 4 && (t.p[kId3v2Flags] & kId3v2FooterFlag)) bytes += kId3v2FooterBytes;
  return {MP3_TAG_FOUND, MP3_TAG_ID3V2, bytes};
}

// A frame ID character: capital letters and digits.
bool id3v2_id_char(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ---- APE ----

constexpr char kApePreamble[] = "APETAGEX";
constexpr int kApePreambleBytes = 8;
constexpr uint32_t kApeIsHeaderFlag = 1u << 29;
// Item flags other than read-only and the value kind are reserved, and zero.
constexpr uint32_t kApeItemReservedFlags = ~0x7u;
constexpr int kApeItemFieldBytes = 8;  // value length and flags, in front of the key
constexpr int kApeItemKeyMin = 2;
constexpr int kApeItemKeyMax = 255;
static_assert(kMp3TagLookahead >= kMp3ApeWalkBytes + kApeItemFieldBytes + kApeItemKeyMax + 1,
              "an APE walk must decide within the lookahead");

// An APE header or footer in the 32 bytes at `b`: its size and flags, or false.
bool ape_frame(const uint8_t* b, uint32_t* size, uint32_t* flags) {
  if (std::memcmp(b, kApePreamble, kApePreambleBytes) != 0) return false;
  const uint32_t version = le32(b + 8);
  if (version != 1000 && version != 2000) return false;
  *size = le32(b + 12);
  *flags = le32(b + 20);
  return *size >= static_cast<uint32_t>(kMp3ApeFrameBytes);
}

bool ape_footer(const uint8_t* b, long long size) {
  uint32_t footer_size = 0;
  uint32_t flags = 0;
  return ape_frame(b, &footer_size, &flags) && !(flags & kApeIsHeaderFlag) && footer_size == size;
}

mp3_tag ape_tag(const tail& t) {
  uint32_t size = 0;
  uint32_t flags = 0;
  // A tag is no shorter than its footer.
  if (t.n < kMp3ApeFrameBytes) return cut_short(t);
  if (ape_frame(t.p, &size, &flags)) {
    if (!(flags & kApeIsHeaderFlag)) return kNone;
    // The header's size counts the items and the footer, not the header itself. A size that
    // is damage would otherwise swallow the frames behind it.
    const long long bytes = kMp3ApeFrameBytes + static_cast<long long>(size);
    if (bytes > kMp3ApeWalkBytes) return {MP3_TAG_UNCHECKED, MP3_TAG_APE, bytes};
    if (bytes > t.n) return cut_short(t);
    const int end = static_cast<int>(bytes);
    if (ape_footer(t.p + end - kMp3ApeFrameBytes, size)) return {MP3_TAG_FOUND, MP3_TAG_APE, bytes};
    if (end == t.n) return t.at_end ? mp3_tag{MP3_TAG_FOUND, MP3_TAG_APE, bytes} : kNeedMore;
    return kNone;
  }
  // No header: items, each a value length, flags, a key of printable ASCII and its NUL, the
  // value; then the footer, whose size counts the items and itself.
  int at = 0;
  for (;;) {
    if (t.n - at < kMp3ApeFrameBytes) return cut_short(t);
    if (ape_frame(t.p + at, &size, &flags)) {
      const bool footer = !(flags & kApeIsHeaderFlag);
      return footer && size == static_cast<uint32_t>(at + kMp3ApeFrameBytes) && at > 0
                 ? mp3_tag{MP3_TAG_FOUND, MP3_TAG_APE, static_cast<long long>(size)}
                 : kNone;
    }
    const uint32_t value_bytes = le32(t.p + at);
    const uint32_t item_flags = le32(t.p + at + 4);
    if ((item_flags & kApeItemReservedFlags) != 0 || value_bytes > static_cast<uint32_t>(kMp3ApeWalkBytes)) {
      return kNone;
    }
    int key = 0;
    for (;; ++key) {
      const int k = at + kApeItemFieldBytes + key;
      if (k >= t.n) return cut_short(t);
      const uint8_t c = t.p[k];
      if (c == 0) break;
      if (c < 0x20 || c > 0x7E || key == kApeItemKeyMax) return kNone;
    }
    if (key < kApeItemKeyMin) return kNone;
    at += kApeItemFieldBytes + key + 1 + static_cast<int>(value_bytes);
    if (at > kMp3ApeWalkBytes) return kNone;
  }
}

// ---- Lyrics3 ----

constexpr char kLyricsBegin[] = "LYRICSBEGIN";
constexpr int kLyricsBeginBytes = 11;
constexpr char kLyricsEnd[] = "LYRICSEND";  // v1
constexpr char kLyrics200[] = "LYRICS200";  // v2, behind its size
constexpr int kLyricsEndBytes = 9;
constexpr int kLyrics3v1MaxLyrics = 5100;
constexpr int kLyrics3v2SizeDigits = 6;
constexpr int kLyrics3v2EndBytes = kLyrics3v2SizeDigits + kLyricsEndBytes;
static_assert(kLyricsBeginBytes + kLyrics3v1MaxLyrics + kLyricsEndBytes <= kMp3Lyrics3MaxBytes,
              "every Lyrics3 v1 tag must be taken");
static_assert(kMp3TagLookahead >= kMp3Lyrics3MaxBytes + kId3v1IdBytes,
              "a Lyrics3 tag must decide within the lookahead");

// The end of a Lyrics3 tag, `n` bytes of `pattern`, at `at`: FOUND when the ID3v1 tag that
// taggers write behind one stands right after it, NEED_MORE when the view cannot tell yet,
// NONE when there is no end here.
mp3_tag lyrics3_end_at(const tail& t, int at, const char* pattern, int n) {
  const match end = bytes_at(t, at, pattern, n);
  if (end == match::no) return kNone;
  const match tag = end == match::yes ? bytes_at(t, at + n, kId3v1Id, kId3v1IdBytes) : match::undecided;
  if (tag == match::yes) return {MP3_TAG_FOUND, MP3_TAG_LYRICS3, at + n};
  return tag == match::undecided ? kNeedMore : kNone;
}

// Lyrics3 after its "LYRICSBEGIN": the first end with an ID3v1 tag behind it, "LYRICSEND"
// within kLyrics3v1MaxLyrics of lyrics, or six digits that give their own distance from the
// start and "LYRICS200". Lyrics are free text, so an end counts only with the tag behind it.
mp3_tag lyrics3_tag(const tail& t) {
  char v2_end[kLyrics3v2EndBytes];
  std::memcpy(v2_end + kLyrics3v2SizeDigits, kLyrics200, kLyricsEndBytes);
  for (int at = kLyricsBeginBytes;; ++at) {
    const bool v1 = at - kLyricsBeginBytes <= kLyrics3v1MaxLyrics;
    const bool v2 = at + kLyrics3v2EndBytes <= kMp3Lyrics3MaxBytes;
    if (!v1 && !v2) return kNone;
    if (v1) {
      const mp3_tag r = lyrics3_end_at(t, at, kLyricsEnd, kLyricsEndBytes);
      if (r.status != MP3_TAG_NONE) return r;
    }
    if (v2) {
      for (int d = kLyrics3v2SizeDigits - 1, value = at; d >= 0; --d, value /= 10) {
        v2_end[d] = static_cast<char>('0' + value % 10);
      }
      const mp3_tag r = lyrics3_end_at(t, at, v2_end, kLyrics3v2EndBytes);
      if (r.status != MP3_TAG_NONE) return r;
    }
  }
}

// The bytes of the view from `offset` on, or false when `offset` is outside it.
bool tail_of(const mp3_view& v, int offset, tail* t) {
  assert(offset >= 0 && offset <= v.size);
  if (offset < 0 || offset > v.size) return false;
  *t = tail{v.data + offset, v.size - offset, v.at_end};
  return true;
}

}  // namespace

mp3_tag mp3_find_tag(const mp3_view& v, int offset) {
  tail t{};
  if (!tail_of(v, offset, &t)) return kNone;
  // Bytes that open with a kind's id are that kind or no tag: read as the value length of a
  // footer-less APE tag's first item, each id is far longer than the walk.
  const struct {
    const char* id;
    int id_bytes;
    mp3_tag (*judge)(const tail&);
  } kinds[] = {
      {kId3v1Id, kId3v1IdBytes, id3v1_tag},
      {kId3v2Id, kId3v2IdBytes, id3v2_tag},
      {kLyricsBegin, kLyricsBeginBytes, lyrics3_tag},
  };
  for (const auto& kind : kinds) {
    const match id = bytes_at(t, 0, kind.id, kind.id_bytes);
    if (id == match::yes) return kind.judge(t);
    if (id == match::undecided) return kNeedMore;
  }
  return ape_tag(t);
}

bool mp3_ape_footer_at(const mp3_view& v, int offset, long long size) {
  return offset >= 0 && offset <= v.size - kMp3ApeFrameBytes && ape_footer(v.data + offset, size);
}

mp3_id3v2_step mp3_id3v2_frames_start(const mp3_view& v, int offset) {
  tail t{};
  if (!tail_of(v, offset, &t)) return kNoStep;
  const match id = bytes_at(t, 0, kId3v2Id, kId3v2IdBytes);
  if (id != match::yes) return id == match::no ? kNoStep : kStepNeedMore;
  if (t.n < kMp3Id3v2HeaderBytes) return step_cut_short(t);
  if (!id3v2_header_fields(t)) return kNoStep;
  const int version = t.p[kId3v2Version];
  // In v2.2 the flag says the frames are compressed, with no extended header.
  if (version == 2 || !(t.p[kId3v2Flags] & kId3v2ExtendedHeaderFlag)) return {MP3_TAG_FOUND, kMp3Id3v2HeaderBytes};
  if (t.n < kMp3Id3v2HeaderBytes + kId3v2ExtendedSizeBytes) return step_cut_short(t);
  const uint8_t* size_bytes = t.p + kMp3Id3v2HeaderBytes;
  if (version == 3) {
    const uint32_t size = be32(size_bytes);
    if (size != kId3v23ExtendedShort && size != kId3v23ExtendedLong) return kNoStep;
    return {MP3_TAG_FOUND, kMp3Id3v2HeaderBytes + kId3v2ExtendedSizeBytes + static_cast<long long>(size)};
  }
  uint32_t size = 0;
  if (!syncsafe32(size_bytes, &size) || size < kId3v24ExtendedMin || size > kId3v24ExtendedMax) return kNoStep;
  return {MP3_TAG_FOUND, kMp3Id3v2HeaderBytes + static_cast<long long>(size)};
}

mp3_id3v2_step mp3_id3v2_frame_at(const mp3_view& v, int offset, int version) {
  tail t{};
  if (!tail_of(v, offset, &t) || version < kId3v2OldestVersion || version > kId3v2NewestVersion) return kNoStep;
  // v2.2: a 3-character ID and a 3-byte size; later a 4-character ID, a 4-byte size and 2
  // flag bytes.
  const int id_bytes = version == 2 ? 3 : 4;
  const int header_bytes = version == 2 ? 6 : 10;
  // Padding (zero bytes) ends the frames, and so does anything that is no frame ID.
  for (int i = 0; i < id_bytes && i < t.n; ++i) {
    if (!id3v2_id_char(t.p[i])) return kNoStep;
  }
  if (t.n < header_bytes) return step_cut_short(t);
  uint32_t size = 0;
  if (version == 2) {
    size = be24(t.p + id_bytes);
  } else if (version == 3) {
    size = be32(t.p + id_bytes);
  } else if (!syncsafe32(t.p + id_bytes, &size)) {
    return kNoStep;
  }
  return {MP3_TAG_FOUND, header_bytes + static_cast<long long>(size)};
}
