// The cut of damaged bytes between two confirmed frames, decided by mp3_resolve_region on
// what the chain's scan records (candidate headers with the side information behind them,
// runs of zeros) in streams of the frame writer: a header damaged in one length bit is set
// back and mended when frames hold it on both sides, runs of damaged headers are each
// counted but not mended, zeros count the constant-bitrate frames they cover exactly whatever
// the padding phase, a zeroed header behind a frame is a lost frame and not a reading of
// twice the bitrate, junk stays junk, a variable-bitrate run is counted from the mean only
// where zeros or its length say frames were lost, leading junk is passed, and a reading
// whose side information claims more main data than its frame holds loses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "input/mp3_frame_checks.h"
#include "input/mp3_region.h"
#include "layer3/mpeg_tables.h"
#include "tests/decoder/frame_writer.h"

namespace velk_test {
namespace {

struct written_stream {
  std::string bytes;
  std::vector<long long> at;  // of every frame, then the end of the stream
  std::vector<uint32_t> header;
};

uint32_t word_at(const std::string& bytes, long long at) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w = w << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(at) + static_cast<size_t>(i)]);
  return w;
}

// MPEG-1 44.1 kHz joint-stereo frames whose bitrate index cycles through `bitrates`, padded as
// an encoder pads (when the running remainder of the nominal length reaches a byte), with
// random values that use the reservoir.
written_stream make_stream(const std::vector<int>& bitrates, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  long remainder = 0;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.mode = 1;
    f.mode_extension = 2;
    f.bitrate_index = bitrates[static_cast<size_t>(k) % bitrates.size()];
    set_encoder_padding(&f, &remainder);
    const long kbps = kbps_table[1][2][f.bitrate_index];
    fill_random_granules(&f, &rng, static_cast<int>((40 + rng() % 40) * kbps / 128));
    frames.push_back(f);
  }
  written_stream s;
  s.bytes = write_stream(frames);
  long long at = 0;
  for (const frame_spec& f : frames) {
    s.at.push_back(at);
    s.header.push_back(word_at(s.bytes, at));
    at += f.frame_bytes();
  }
  s.at.push_back(at);
  return s;
}

const written_stream& cbr_stream() {
  static const written_stream s = make_stream({9}, 24, 1);
  return s;
}

const written_stream& vbr_stream() {
  static const written_stream s = make_stream({9, 11, 13, 10, 14, 12}, 72, 2);
  return s;
}

// Header bit `bit` counted from the first sync bit, as a mask of the header word.
uint32_t header_bit(int bit) { return 0x80000000u >> bit; }

void flip_header_bit(std::string* bytes, long long frame_at, int bit) {
  char& byte = (*bytes)[static_cast<size_t>(frame_at) + static_cast<size_t>(bit / 8)];
  byte = static_cast<char>(byte ^ (0x80 >> (bit % 8)));
}

struct region {
  std::vector<mp3_region_candidate> candidates;
  std::vector<mp3_zero_run> zeros;
};

// What the chain's scan records in [from, to): every zero word joins a run of zeros, every
// word near a header of the stream is a candidate with the bytes behind it.
region scan(const std::string& bytes, long long from, long long to, uint32_t reference) {
  region r;
  for (long long x = from; x < to && x + 4 <= static_cast<long long>(bytes.size()); ++x) {
    const uint32_t w = word_at(bytes, x);
    if (w == 0) {
      if (!r.zeros.empty() && r.zeros.back().to >= x) {
        r.zeros.back().to = x + 4;
      } else {
        r.zeros.push_back({x, x + 4});
      }
      continue;
    }
    if (!mp3_region_near_header(w, reference)) continue;
    mp3_region_candidate c{x, w, {}};
    for (int i = 0; i < kMp3RegionHeadBytes && x + i < static_cast<long long>(bytes.size()); ++i) {
      c.head[i] = static_cast<uint8_t>(bytes[static_cast<size_t>(x + i)]);
    }
    r.candidates.push_back(c);
  }
  return r;
}

int main_data_begin_at(const std::string& bytes, long long at) {
  const int length = mp3_stream_frame_bytes(word_at(bytes, at), word_at(bytes, at));
  return mp3_frame_main_data(reinterpret_cast<const uint8_t*>(bytes.data()) + at, length).main_data_begin;
}

// What the chain knows of the stream around damaged bytes [.., to) of `bytes`: the frame
// `before` in front of them, the one at `to` behind them; writer streams pack their main data.
mp3_region_facts facts_of(const written_stream& s, const std::string& bytes, uint32_t before, long long to) {
  mp3_region_facts f{};
  f.stream = s.header[0];
  f.before = before;
  f.after = to < static_cast<long long>(bytes.size()) ? word_at(bytes, to) : 0;
  f.one_bitrate = true;
  for (uint32_t h : s.header) f.one_bitrate = f.one_bitrate && mp3_bitrate_index(h) == mp3_bitrate_index(s.header[0]);
  f.bitrate_index = mp3_bitrate_index(s.header[0]);
  f.mean_bytes = static_cast<double>(s.at.back()) / static_cast<double>(s.header.size());
  f.leading = false;
  f.packed = true;
  f.after_main_data_begin = f.after != 0 ? main_data_begin_at(bytes, to) : -1;
  f.before_next_begin = -1;
  f.before_main_data_begin = -1;
  f.before_own_end = -1;
  f.before_area_at = -1;
  return f;
}

const char* kind_name(int kind) {
  switch (kind) {
    case MP3_SEGMENT_FRAME: return "FRAME";
    case MP3_SEGMENT_DAMAGED: return "DAMAGED";
    case MP3_SEGMENT_LOST: return "LOST";
    case MP3_SEGMENT_JUNK: return "JUNK";
    case MP3_SEGMENT_PASSED: return "PASSED";
    case MP3_SEGMENT_CUT: return "CUT";
    default: return "?";
  }
}

// The cut as text, segment by segment: "FRAME 417", "DAMAGED/mendable 418", "LOST(7) 2926",
// "JUNK 100"; a cut with a gap or overlap, or that does not end at `to`, is marked.
std::string describe(const std::vector<mp3_segment>& segments, long long from, long long to) {
  std::string text;
  long long at = from;
  for (const mp3_segment& s : segments) {
    if (s.at != at) text += "[gap or overlap at " + std::to_string(s.at) + "] ";
    if (!text.empty()) text += ", ";
    text += kind_name(s.kind);
    if (s.kind == MP3_SEGMENT_DAMAGED && s.mendable) text += "/mendable";
    if (s.kind == MP3_SEGMENT_LOST) text += "(" + std::to_string(s.frames) + ")";
    text += " " + std::to_string(s.bytes);
    at = s.at + s.bytes;
  }
  if (!segments.empty() && at != to) text += " [ends at " + std::to_string(at) + "]";
  return text;
}

std::string seg(const char* kind, long long bytes) { return std::string(kind) + " " + std::to_string(bytes); }

std::string cut(const std::string& bytes, long long from, long long to, const mp3_region_facts& facts,
                std::vector<mp3_segment>* segments = nullptr) {
  const region r = scan(bytes, from, to, facts.before != 0 ? facts.before : facts.stream);
  std::vector<mp3_segment> out;
  mp3_resolve_region(from, to, r.candidates, r.zeros, facts, &out);
  if (segments != nullptr) *segments = out;
  return describe(out, from, to);
}

// Header bits whose damage changes a frame's length or whether it decodes: sync, version,
// layer, bitrate, sample rate, padding.
std::vector<int> length_bits() {
  std::vector<int> bits;
  for (int bit = 0; bit <= 22; ++bit) {
    if (bit != 15) bits.push_back(bit);
  }
  return bits;
}

TEST(Mp3Region, OneHeaderDamagedInALengthBitIsSetBackAndMendedWithFramesOnEitherSide) {
  struct layout {
    const char* name;
    int first, last;  // frames of the region, relative to the damaged one
  };
  const layout layouts[] = {{"alone", 0, 0}, {"behind a frame as it stands", -1, 0}, {"in front of one", 0, 1}};
  const written_stream* streams[] = {&cbr_stream(), &vbr_stream()};
  for (const written_stream* s : streams) {
    const char* kind = s == &cbr_stream() ? "CBR" : "VBR";
    for (int k : {2, 7, 10}) {
      for (const layout& l : layouts) {
        for (int bit : length_bits()) {
          std::string bytes = s->bytes;
          flip_header_bit(&bytes, s->at[static_cast<size_t>(k)], bit);
          const size_t first = static_cast<size_t>(k + l.first), end = static_cast<size_t>(k + l.last + 1);
          const long long from = s->at[first], to = s->at[end];
          std::vector<mp3_segment> segments;
          const std::string got = cut(bytes, from, to, facts_of(*s, bytes, s->header[first - 1], to), &segments);
          std::string want;
          for (size_t j = first; j < end; ++j) {
            const bool is_damaged = j == static_cast<size_t>(k);
            if (!want.empty()) want += ", ";
            want += seg(is_damaged ? "DAMAGED/mendable" : "FRAME", s->at[j + 1] - s->at[j]);
          }
          EXPECT_EQ(got, want) << kind << " frame " << k << " " << l.name << ", header bit " << bit << " flipped";
          if (got != want) continue;
          const mp3_segment& d = segments[static_cast<size_t>(-l.first)];
          EXPECT_EQ(d.header, s->header[static_cast<size_t>(k)]) << kind << " frame " << k << " " << l.name
                                                                 << ", header bit " << bit << ": set back wrongly";
        }
      }
    }
  }
}

TEST(Mp3Region, AProtectionOrChannelBitIsSetBackButNotMended) {
  const written_stream& s = cbr_stream();
  for (int bit : {15, 24}) {
    std::string bytes = s.bytes;
    const size_t k = 5;
    flip_header_bit(&bytes, s.at[k], bit);
    std::vector<mp3_segment> segments;
    EXPECT_EQ(cut(bytes, s.at[k], s.at[k + 1], facts_of(s, bytes, s.header[k - 1], s.at[k + 1]), &segments),
              seg("DAMAGED", s.at[k + 1] - s.at[k]))
        << "header bit " << bit;
    // Joint, plain and dual-channel stereo have one layout: a mode bit is set back to any
    // of them.
    if (!segments.empty()) {
      EXPECT_TRUE(mp3_same_style(segments[0].header, s.header[k]) &&
                  (segments[0].header & ~0xC0u) == (s.header[k] & ~0xC0u))
          << "header bit " << bit << ": set back to " << std::hex << segments[0].header;
    }
  }
}

TEST(Mp3Region, RunsOfTwoAndThreeDamagedHeadersAreEachCountedNoneMended) {
  const written_stream* streams[] = {&cbr_stream(), &vbr_stream()};
  for (const written_stream* s : streams) {
    const char* kind = s == &cbr_stream() ? "CBR" : "VBR";
    for (size_t run : {2, 3}) {
      for (int bit : {5, 13, 19, 22}) {
        const size_t first = 8;
        std::string bytes = s->bytes;
        std::string want;
        for (size_t k = first; k < first + run; ++k) {
          flip_header_bit(&bytes, s->at[k], bit);
          if (!want.empty()) want += ", ";
          want += seg("DAMAGED", s->at[k + 1] - s->at[k]);
        }
        const long long from = s->at[first], to = s->at[first + run];
        std::vector<mp3_segment> segments;
        const std::string got = cut(bytes, from, to, facts_of(*s, bytes, s->header[first - 1], to), &segments);
        EXPECT_EQ(got, want) << kind << ", header bit " << bit << " flipped in " << run << " frames in a row";
        if (got != want) continue;
        for (size_t j = 0; j < run; ++j) EXPECT_EQ(segments[j].header, s->header[first + j]) << kind << " bit " << bit;
      }
    }
  }
}

// Zeros over k frames of one bitrate: the frames' lengths follow the padding rule from any
// frame of its pattern on (or a writer that never pads).
TEST(Mp3Region, ZerosOverKConstantBitrateFramesAreExactlyKLostFrames) {
  struct rate_case {
    const char* name;
    uint32_t header;  // padding bit clear
    long long numerator, denominator;  // mean frame length in bytes as a fraction
  };
  // MPEG-1 44.1 kHz 128 kbit/s and MPEG-2 22.05 kHz 64 kbit/s, stereo: both 49 frames to a
  // pattern.
  const rate_case rates[] = {{"MPEG-1 44.1 kHz 128 kbit/s", 0xFFFB9040u, 144000LL * 128, 44100},
                             {"MPEG-2 22.05 kHz 64 kbit/s", 0xFFF38040u, 72000LL * 64, 22050}};
  for (const rate_case& r : rates) {
    const int shortest = static_cast<int>(r.numerator / r.denominator);
    ASSERT_EQ(mp3_stream_frame_bytes(r.header, r.header), shortest) << r.name;
    for (long long k : {1, 7, 39, 627}) {
      for (int phase = -1; phase < 49; ++phase) {
        // phase -1: never padded.
        const long long span = phase < 0 ? k * shortest
                                         : (phase + k) * r.numerator / r.denominator - phase * r.numerator / r.denominator;
        const long long from = 5000, to = from + span;
        const std::string bytes(static_cast<size_t>(to) + 4, '\0');
        mp3_region_facts facts{};
        facts.stream = facts.before = facts.after = r.header;
        facts.one_bitrate = true;
        facts.bitrate_index = mp3_bitrate_index(r.header);
        facts.mean_bytes = static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
        facts.after_main_data_begin = -1;
        const std::vector<mp3_zero_run> zeros = {{from, to}};
        std::vector<mp3_segment> out;
        mp3_resolve_region(from, to, {}, zeros, facts, &out);
        EXPECT_EQ(describe(out, from, to), "LOST(" + std::to_string(k) + ") " + std::to_string(span))
            << r.name << ", " << k << " frames from phase " << phase << " of the padding pattern";
      }
    }
  }
}

// 128 and 256 kbit/s differ in one bit: the frame in front of a zeroed header, read at twice
// its bitrate, would end where the stream goes on.
TEST(Mp3Region, AZeroedHeaderBehindAFrameIsThatFrameAndOneLostFrameNotADoubleLengthReading) {
  const written_stream& s = cbr_stream();
  int double_length_fits = 0;
  for (size_t k = 2; k + 1 < s.header.size(); ++k) {
    std::string bytes = s.bytes;
    bytes.replace(static_cast<size_t>(s.at[k]), 4, 4, '\0');
    const long long from = s.at[k - 1], to = s.at[k + 1];
    double_length_fits += mp3_stream_frame_bytes(s.header[k - 1] ^ header_bit(17), s.header[0]) == to - from;
    EXPECT_EQ(cut(bytes, from, to, facts_of(s, bytes, s.header[k - 2], to)),
              seg("FRAME", s.at[k] - from) + ", " + seg("LOST(1)", to - s.at[k]))
        << "the header of frame " << k << " zeroed";
  }
  EXPECT_GT(double_length_fits, 0) << "no frame where the reading at 256 kbit/s would end at the next frame";
}

TEST(Mp3Region, JunkThatFillsNoWholeFrameIsJunk) {
  const written_stream* streams[] = {&cbr_stream(), &vbr_stream()};
  std::mt19937 rng(3);
  for (const written_stream* s : streams) {
    const char* kind = s == &cbr_stream() ? "CBR" : "VBR";
    for (size_t length : {1, 4, 17, 100, 416, 419, 1000, 2500}) {
      std::string junk;
      // Neither zeros nor sync bytes: nothing a scan would record.
      while (junk.size() < length) junk += static_cast<char>(1 + rng() % 254);
      const size_t k = 9;
      const long long from = s->at[k];
      const std::string bytes = s->bytes.substr(0, static_cast<size_t>(from)) + junk + s->bytes.substr(static_cast<size_t>(from));
      const long long to = from + static_cast<long long>(length);
      EXPECT_EQ(cut(bytes, from, to, facts_of(*s, bytes, s->header[k - 1], to)), seg("JUNK", static_cast<long long>(length)))
          << kind << ", " << length << " bytes of junk in front of frame " << k;
    }
  }
}

// Bytes cut out of a frame whose header stands where the chain puts a frame: the start of
// the bytes, or the end of a frame as it stands. It is one frame, given as silence, not junk.
TEST(Mp3Region, AFrameCutShortWhereTheChainPutsItIsOneFrame) {
  const written_stream* streams[] = {&cbr_stream(), &vbr_stream()};
  for (const written_stream* s : streams) {
    const char* kind = s == &cbr_stream() ? "CBR" : "VBR";
    const size_t k = 9;
    const long long length = s->at[k + 1] - s->at[k];
    for (const long long cut_bytes : {2LL, 30LL, length - 40}) {
      std::string bytes = s->bytes;
      bytes.erase(static_cast<size_t>(s->at[k] + 38), static_cast<size_t>(cut_bytes));
      const long long to = s->at[k + 1] - cut_bytes;
      const std::string what = std::string(kind) + ", " + std::to_string(cut_bytes) + " bytes cut out of frame 9";
      EXPECT_EQ(cut(bytes, s->at[k], to, facts_of(*s, bytes, s->header[k - 1], to)), seg("CUT", length - cut_bytes))
          << what;
      EXPECT_EQ(cut(bytes, s->at[k - 1], to, facts_of(*s, bytes, s->header[k - 2], to)),
                seg("FRAME", s->at[k] - s->at[k - 1]) + ", " + seg("CUT", length - cut_bytes))
          << what << ", the frame in front of it in the bytes";
    }
  }
}

// Frames of the variable-bitrate stream whose headers are gone: their bytes stay, each header
// overwritten by bytes of no header, the first `zeroed` bytes of the run zero.
std::string headerless(const written_stream& s, size_t first, size_t n, size_t zeroed) {
  std::string bytes = s.bytes;
  for (size_t k = first; k < first + n; ++k) bytes.replace(static_cast<size_t>(s.at[k]), 4, "\x5A\x5A\x5A\x5A");
  bytes.replace(static_cast<size_t>(s.at[first]), zeroed, zeroed, '\0');
  return bytes;
}

TEST(Mp3Region, AVariableBitrateRunStartingWithZerosIsCountedFromTheMean) {
  const written_stream& s = vbr_stream();
  for (size_t first : {6, 9}) {
    for (size_t n : {1, 6, 13, 30, 60}) {
      const std::string bytes = headerless(s, first, n, 64);
      const long long from = s.at[first], to = s.at[first + n];
      std::vector<mp3_segment> segments;
      const std::string got = cut(bytes, from, to, facts_of(s, bytes, s.header[first - 1], to), &segments);
      ASSERT_EQ(segments.size(), 1u) << n << " frames from frame " << first << ": " << got;
      EXPECT_EQ(segments[0].kind, MP3_SEGMENT_LOST) << n << " frames from frame " << first << ": " << got;
      EXPECT_LE(std::abs(segments[0].frames - static_cast<int>(n)), static_cast<int>(n) / 10)
          << n << " frames from frame " << first << ": " << got;
    }
  }
}

TEST(Mp3Region, AShortVariableBitrateRunWithoutZerosIsJunk) {
  const written_stream& s = vbr_stream();
  const double mean = static_cast<double>(s.at.back()) / static_cast<double>(s.header.size());
  for (size_t first : {6, 9}) {
    for (size_t n : {1, 2, 4, 7}) {
      const std::string bytes = headerless(s, first, n, 0);
      const long long from = s.at[first], to = s.at[first + n];
      ASSERT_LT(static_cast<double>(to - from), 8 * mean);
      EXPECT_EQ(cut(bytes, from, to, facts_of(s, bytes, s.header[first - 1], to)), seg("JUNK", to - from))
          << n << " frames from frame " << first << " without headers";
    }
  }
}

// Bytes in front of the first confirmed frame (frame 1 of the stream, behind junk and frame 0).
TEST(Mp3Region, LeadingJunkIsPassedAndADamagedFirstFrameBehindItCounted) {
  const written_stream& s = cbr_stream();
  std::string junk;
  std::mt19937 rng(4);
  while (junk.size() < 100) junk += static_cast<char>(1 + rng() % 254);
  const long long lead = static_cast<long long>(junk.size());
  const auto leading_facts = [&](const std::string& bytes, long long start) {
    mp3_region_facts f = facts_of(s, bytes, 0, start);
    f.stream = f.after;
    f.leading = true;
    f.mean_bytes = 0;
    const int length = mp3_stream_frame_bytes(f.after, f.after);
    const mp3_main_data first = mp3_frame_main_data(reinterpret_cast<const uint8_t*>(bytes.data()) + start, length);
    f.packed = main_data_begin_at(bytes, start + length) == first.next_begin;
    return f;
  };
  for (int bit : {5, 13, 17, 19, 22}) {
    std::string bytes = junk + s.bytes;
    flip_header_bit(&bytes, lead, bit);
    const long long start = lead + s.at[1];
    EXPECT_EQ(cut(bytes, 0, start, leading_facts(bytes, start)), seg("PASSED", lead) + ", " + seg("DAMAGED", s.at[1]))
        << "header bit " << bit << " of the first frame flipped";
  }
  const std::string bytes = junk + s.bytes;
  EXPECT_EQ(cut(bytes, 0, lead, leading_facts(bytes, lead)), seg("PASSED", lead)) << "junk alone in front of the stream";
}

// One damaged header (bitrate index 0, one bit from 32, 40, 56 and 112 kbit/s) whose set-back
// readings reach two header places, each heading a frame that ends where the stream goes on:
// read at 56 kbit/s its frame cannot hold the main data its side information claims, at 112
// kbit/s it can. Either cut passes over the other header place; only the fit tells them apart.
TEST(Mp3Region, AReadingTooShortForItsMainDataLosesAgainstOneThatHoldsThem) {
  const auto written = [](int bitrate_index, int pairs) {
    frame_spec f;
    f.mode = 3;
    f.bitrate_index = bitrate_index;
    std::mt19937 rng(static_cast<uint32_t>(bitrate_index));
    for (int gr = 0; gr < 2; ++gr) {
      f.gr[gr][0].global_gain = 150;
      f.gr[gr][0].scalefac_compress = 7;
      random_scalefactors(f, gr, 0, &rng, 3);
      f.gr[gr][0].values = random_values(&rng, pairs, 8, 4);
    }
    return write_stream({f});
  };
  const auto head_of = [](const std::string& frame, uint32_t word, int length) {
    std::vector<uint8_t> b(static_cast<size_t>(std::max(length, kMp3RegionHeadBytes)), 0);
    for (int i = 0; i < kMp3RegionHeadBytes; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(frame[static_cast<size_t>(i)]);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (24 - 8 * i));
    return b;
  };
  const auto candidate = [&](long long at, const std::string& frame, uint32_t word) {
    mp3_region_candidate c{at, word, {}};
    const std::vector<uint8_t> b = head_of(frame, word, 0);
    std::copy(b.begin(), b.begin() + kMp3RegionHeadBytes, c.head);
    return c;
  };
  const auto spare = [&](const std::string& frame, uint32_t header, int length) {
    return mp3_frame_main_data(head_of(frame, header, length).data(), length).spare_bytes;
  };
  const std::string damaged_frame = written(8, 110);
  const std::string at112 = written(8, 40), at56 = written(4, 15);
  const uint32_t h112 = word_at(at112, 0), h56 = word_at(at56, 0);
  const uint32_t damaged = h112 & ~0x0000F000u;
  ASSERT_EQ(mp3_stream_frame_bytes(h112, h112), 365);
  ASSERT_EQ(mp3_stream_frame_bytes(h56, h56), 182);
  ASSERT_LT(spare(damaged_frame, h56, 182), 0) << "the side information must overfill a 56 kbit/s frame";
  ASSERT_GE(spare(damaged_frame, h112, 365), 0) << "and fit a 112 kbit/s one";
  ASSERT_GE(spare(at112, h112, 365), 0);
  ASSERT_GE(spare(at56, h56, 182), 0);
  const long long from = 1000, to = from + 182 + 365;
  const std::vector<mp3_region_candidate> candidates = {
      candidate(from, damaged_frame, damaged), candidate(from + 182, at112, h112), candidate(from + 365, at56, h56)};
  mp3_region_facts facts{};
  facts.stream = facts.before = facts.after = h112;
  facts.one_bitrate = false;
  facts.bitrate_index = 8;
  facts.mean_bytes = 300;
  facts.packed = false;
  facts.after_main_data_begin = -1;
  std::vector<mp3_segment> out;
  mp3_resolve_region(from, to, candidates, {}, facts, &out);
  EXPECT_EQ(describe(out, from, to), seg("DAMAGED/mendable", 365) + ", " + seg("FRAME", 182));
  if (!out.empty()) {
    EXPECT_EQ(out[0].header, h112);
  }
}

}  // namespace
}  // namespace velk_test
