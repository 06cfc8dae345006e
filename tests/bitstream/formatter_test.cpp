// The frame formatter and the side-information queue: header and CRC bytes, back pointers,
// flush, exact code words, streams in separate records kept apart, the faults and stuffing
// fills they report, and streams built from hand-made side information decoded by libmad
// (independent decoder): silence, single lines in long and short blocks, every Huffman table
// and both count1 tables, region boundaries, MPEG-1 and MPEG-2 scalefactors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "layer3/mpeg_tables.h"
#include "tests/bitstream/stream_builder.h"
#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"

namespace {

using signal_test::frame_data;
using signal_test::stream_config;

constexpr double kPi = 3.14159265358979323846;

std::string bits_of(const std::string& bytes, size_t start_byte, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    const size_t byte = start_byte + static_cast<size_t>(i / 8);
    s += ((static_cast<uint8_t>(bytes[byte]) >> (7 - i % 8)) & 1) ? '1' : '0';
  }
  return s;
}

std::string code_string(uint32_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

// A stream of `frames` frames whose side information is all zero except the stuffing.
std::string stuffing_stream(const stream_config& c, const std::vector<int>& stuffing, std::vector<int>* back_pointers,
                            std::vector<std::string>* chunks) {
  auto s = signal_test::begin_stream(c);
  std::string out;
  for (int bits : stuffing) {
    auto f = signal_test::new_frame();
    f->si.stuffing_bits = bits;
    const std::string bytes = signal_test::write_frame(*s, *f);
    if (back_pointers) back_pointers->push_back(f->si.main_data_begin);
    if (chunks) chunks->push_back(bytes);
    out += bytes;
  }
  const std::string last = signal_test::end_stream(*s);
  if (chunks) chunks->push_back(last);
  return out + last;
}

TEST(Formatter, EmptyFrameHeaderBytesAppearOnlyAtTheFlush) {
  stream_config c;
  c.bitrate_index = 9;  // 128 kbps at 44.1 kHz: 417 bytes without padding
  auto s = signal_test::begin_stream(c);
  auto f = signal_test::new_frame();
  EXPECT_EQ(signal_test::write_frame(*s, *f), "");  // no main-data bit has started the frame
  const std::string mp3 = signal_test::end_stream(*s);
  ASSERT_EQ(mp3.size(), 417u);
  EXPECT_EQ(static_cast<uint8_t>(mp3[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(mp3[1]), 0xFB);
  EXPECT_EQ(static_cast<uint8_t>(mp3[2]), 0x90);
  EXPECT_EQ(static_cast<uint8_t>(mp3[3]), 0x00);  // stereo, no extension, copyright, original, emphasis
  EXPECT_EQ(mp3.find_first_not_of('\0', 4), std::string::npos);
}

TEST(Formatter, CrcIsWrittenAfterTheHeaderAndCoversTheProtectedFields) {
  stream_config c;
  c.bitrate_index = 9;
  c.crc = true;
  const std::string a = stuffing_stream(c, {0, 104, 0}, nullptr, nullptr);
  c.copyright = 1;
  const std::string b = stuffing_stream(c, {0, 104, 0}, nullptr, nullptr);
  const auto wa = velk_test::walk_stream(a);
  const auto wb = velk_test::walk_stream(b);
  ASSERT_EQ(wa.problem, "");
  ASSERT_EQ(wa.frames.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(a[1]), 0xFA);  // protection bit 0
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wa.frames[i].crc, velk_test::frame_crc(a, wa.frames[i]));
    EXPECT_EQ(wb.frames[i].crc, velk_test::frame_crc(b, wb.frames[i]));
    EXPECT_NE(wa.frames[i].crc, wb.frames[i].crc);
  }
  // Without protection the frame is the same apart from the bit and the two CRC bytes.
  c.crc = false;
  c.copyright = 0;
  const std::string plain = stuffing_stream(c, {0}, nullptr, nullptr);
  EXPECT_EQ(plain.substr(2, 2), a.substr(2, 2));
  EXPECT_EQ(plain.substr(4, 32), a.substr(6, 32));
}

TEST(Formatter, BackPointersFollowTheReservoirSpace) {
  stream_config c;
  c.bitrate_index = 9;  // 3336-bit frames, 288 bits of header and side information
  std::vector<int> bp;
  std::vector<std::string> chunks;
  const std::string mp3 = stuffing_stream(c, {3000, 3000, 0}, &bp, &chunks);
  ASSERT_EQ(bp.size(), 3u);
  EXPECT_EQ(bp[0], 6);   // 48 bits left in frame 1
  EXPECT_EQ(bp[1], 12);  // 48 bits filled frame 1, 2952 of frame 2 used: 96 left
  EXPECT_EQ(bp[2], 12 + 381);  // an empty frame stays queued: its whole main-data space is free
  EXPECT_EQ(chunks[0].size(), (3000u + 288u) / 8);
  EXPECT_EQ(chunks[1].size(), (48u + 288u + 2952u) / 8);
  EXPECT_EQ(chunks[2].size(), 0u);
  ASSERT_EQ(mp3.size(), 3u * 417u);
  const auto w = velk_test::walk_stream(mp3);
  ASSERT_EQ(w.problem, "");
  ASSERT_EQ(w.frames.size(), 3u);
  EXPECT_EQ(w.frames[0].main_data_begin, 0);
  EXPECT_EQ(w.frames[1].main_data_begin, 6);
  EXPECT_EQ(w.frames[2].main_data_begin, 12);
}

TEST(Formatter, FlushWritesOnlyTheFreeSpace) {
  stream_config c;
  c.bitrate_index = 9;
  std::vector<std::string> chunks;
  stuffing_stream(c, {3336 - 288 - 96}, nullptr, &chunks);
  EXPECT_EQ(chunks[0].size(), 405u);
  EXPECT_EQ(chunks[1].size(), 12u);  // 96 zero bits complete the frame
  chunks.clear();
  stuffing_stream(c, {3336 - 288}, nullptr, &chunks);
  EXPECT_EQ(chunks[0].size(), 417u);
  EXPECT_EQ(chunks[1].size(), 0u);
}

// Each stream lives in its own records: two streams written frame by frame in turn come
// out as each does alone.
TEST(Formatter, StreamsWrittenInTurnMatchEachAlone) {
  stream_config a;
  a.bitrate_index = 9;
  a.crc = true;
  stream_config b{0, 2, 8, MODE_MONO, false, 0};
  // Whole bytes of main data that keep each reservoir within its main_data_begin (511 and
  // 255 bytes).
  const std::vector<int> stuffing_a = {3000, 2000, 2504, 1496, 3000};
  const std::vector<int> stuffing_b = {2000, 1800, 2104, 1896, 2200};
  const std::string alone_a = stuffing_stream(a, stuffing_a, nullptr, nullptr);
  const std::string alone_b = stuffing_stream(b, stuffing_b, nullptr, nullptr);

  auto sa = signal_test::begin_stream(a);
  auto sb = signal_test::begin_stream(b);
  std::string out_a, out_b;
  for (size_t i = 0; i < stuffing_a.size(); ++i) {
    auto fa = signal_test::new_frame();
    fa->si.stuffing_bits = stuffing_a[i];
    out_a += signal_test::write_frame(*sa, *fa);
    auto fb = signal_test::new_frame();
    fb->si.stuffing_bits = stuffing_b[i];
    out_b += signal_test::write_frame(*sb, *fb);
  }
  out_b += signal_test::end_stream(*sb);
  out_a += signal_test::end_stream(*sa);
  EXPECT_TRUE(out_a == alone_a);
  EXPECT_TRUE(out_b == alone_b);
  for (const std::string* out : {&out_a, &out_b}) {
    const auto walk = velk_test::walk_stream(*out);
    EXPECT_EQ(walk.problem, "");
    EXPECT_EQ(walk.frames.size(), 5u);
  }
}

// The main data of the first frame starts right behind its side information.
std::string first_main_data_bits(const stream_config& c, int table, int x, int y, int bits) {
  auto s = signal_test::begin_stream(c);
  auto f = signal_test::new_frame();
  granule_info& gi = f->si.gr[0][0];
  signal_test::long_granule(gi, 1, table, 210);
  f->ix[0][0][0] = x;
  f->ix[0][0][1] = y;
  signal_test::finish_granule(gi, f->ix[0][0], c.version_id, 0, f->si.scfsi[0], s->bands);
  EXPECT_TRUE(signal_test::fill_with_stuffing(*f, s->settings, s->header));
  std::string mp3 = signal_test::write_frame(*s, *f);
  mp3 += signal_test::end_stream(*s);
  return bits_of(mp3, 4 + 17, bits);
}

TEST(Formatter, PairsAreCodedWithSignsAndLinbitsInOrder) {
  stream_config c;
  c.mode = MODE_MONO;
  const huff_table_entry& t17 = huff_code_tables[17];
  const std::string code15 = code_string(t17.codes[16 * 15], t17.lengths[16 * 15]);
  EXPECT_EQ(first_main_data_bits(c, 17, 17, 0, static_cast<int>(code15.size()) + 3), code15 + "10" + "0");
  const huff_table_entry& t1 = huff_code_tables[1];
  const std::string code10 = code_string(t1.codes[16], t1.lengths[16]);
  EXPECT_EQ(first_main_data_bits(c, 1, -1, 0, static_cast<int>(code10.size()) + 1), code10 + "1");
  // Both escapes: linbits of x, sign of x, linbits of y, sign of y.
  const std::string code1515 = code_string(t17.codes[255], t17.lengths[255]);
  EXPECT_EQ(first_main_data_bits(c, 17, -18, 16, static_cast<int>(code1515.size()) + 6), code1515 + "111" + "010");
}

// ---- decoding with libmad ----

double rms(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// Frequency (Hz) of the strongest component between lo and hi, scanned in 1 Hz steps.
double dominant_frequency(const std::vector<double>& x, int rate, double lo, double hi) {
  double best = 0, best_f = 0;
  for (double f = lo; f <= hi; f += 1.0) {
    double re = 0, im = 0;
    for (size_t n = 0; n < x.size(); ++n) {
      re += x[n] * std::cos(2 * kPi * f * static_cast<double>(n) / rate);
      im += x[n] * std::sin(2 * kPi * f * static_cast<double>(n) / rate);
    }
    const double p = re * re + im * im;
    if (p > best) {
      best = p;
      best_f = f;
    }
  }
  return best_f;
}

velk_test::mad_result decode_clean(const std::string& mp3) {
  velk_test::mad_result r = velk_test::mad_decode(mp3);
  for (const std::string& e : r.errors) ADD_FAILURE() << e;
  return r;
}

double max_difference(const velk_test::mad_result& a, const velk_test::mad_result& b) {
  double d = 0;
  EXPECT_EQ(a.pcm.size(), b.pcm.size());
  for (size_t c = 0; c < a.pcm.size() && c < b.pcm.size(); ++c) {
    EXPECT_EQ(a.pcm[c].size(), b.pcm[c].size());
    for (size_t i = 0; i < a.pcm[c].size() && i < b.pcm[c].size(); ++i) d = std::max(d, std::fabs(a.pcm[c][i] - b.pcm[c][i]));
  }
  return d;
}

TEST(FormatterDecoding, SilenceDecodesToSilence) {
  for (const stream_config& c : {stream_config{1, 0, 9, MODE_JOINT_STEREO, true, 0}, stream_config{0, 2, 8, MODE_MONO, false, 0},
                                 stream_config{0, 0, 14, MODE_STEREO, true, 0}}) {
    auto s = signal_test::begin_stream(c);
    std::string mp3;
    for (int i = 0; i < 5; ++i) {
      auto f = signal_test::new_frame();
      mp3 += signal_test::write_frame(*s, *f);
    }
    mp3 += signal_test::end_stream(*s);
    const auto r = decode_clean(mp3);
    EXPECT_EQ(r.frames, 5);
    EXPECT_EQ(r.channels, c.mode == MODE_MONO ? 1 : 2);
    for (const auto& ch : r.pcm) EXPECT_EQ(rms(ch), 0.0);
  }
}

// A stream of mono frames carrying one line (value v at `line`) in every granule.
std::string single_line_stream(const stream_config& c, bool short_block, int line, int v, int frames) {
  auto s = signal_test::begin_stream(c);
  std::string mp3;
  for (int i = 0; i < frames; ++i) {
    auto f = signal_test::new_frame();
    for (int gr = 0; gr < s->settings.granules; ++gr) {
      granule_info& gi = f->si.gr[gr][0];
      int* ix = f->ix[gr][0];
      if (short_block) {
        gi.window_switching_flag = 1;
        gi.block_type = 2;
        gi.big_values = 288;
        gi.global_gain = 170;
        gi.table_select[0] = gi.table_select[1] = 31;
        for (int w = 0; w < 3; ++w) ix[3 * line + w] = v;
      } else {
        signal_test::long_granule(gi, line / 2 + 1, 31, 170);
        ix[line] = v;
      }
      signal_test::finish_granule(gi, ix, c.version_id, gr, f->si.scfsi[0], s->bands);
    }
    EXPECT_TRUE(signal_test::fill_with_stuffing(*f, s->settings, s->header));
    mp3 += signal_test::write_frame(*s, *f);
  }
  return mp3 + signal_test::end_stream(*s);
}

TEST(FormatterDecoding, SingleLineDecodesToASinusoidOfItsFrequency) {
  struct line_case {
    stream_config config;
    bool short_block;
    int line;
  };
  const line_case cases[] = {
      {{1, 0, 14, MODE_MONO, false, 0}, false, 100},  // 44.1 kHz long: (100.5) x 44100 / 1152
      {{1, 1, 14, MODE_MONO, true, 0}, false, 301},
      {{0, 0, 14, MODE_MONO, false, 0}, false, 40},
      {{1, 0, 14, MODE_MONO, false, 0}, true, 30},   // short: (30.5) x 44100 / 384
      {{0, 1, 14, MODE_MONO, true, 0}, true, 77},
  };
  for (const line_case& lc : cases) {
    const std::string mp3 = single_line_stream(lc.config, lc.short_block, lc.line, 40, 12);
    const auto r = decode_clean(mp3);
    ASSERT_EQ(r.pcm.size(), 1u);
    const int rate = r.sample_rate;
    const double expected = (lc.line + 0.5) * rate / (lc.short_block ? 384.0 : 1152.0);
    std::vector<double> tail(r.pcm[0].begin() + 2304, r.pcm[0].begin() + 2304 + 4096);
    EXPECT_GT(rms(tail), 100.0);
    // A short block's line spreads over its window; half a short line still tells lines apart.
    const double tolerance = lc.short_block ? 0.55 * rate / 384.0 : rate / 1152.0;
    EXPECT_NEAR(dominant_frequency(tail, rate, expected - 300, expected + 300), expected, tolerance)
        << "line " << lc.line << (lc.short_block ? " short" : " long");
  }
}

// Pairs covering table t: every (x, y) of its range with mixed signs; escapes of linbits
// tables drawn over the whole linbits range, the largest value included.
std::vector<std::pair<int, int>> table_pairs(int t, std::mt19937& rng) {
  const huff_table_entry& e = huff_code_tables[t];
  const int size = t < 16 ? e.size_or_linbits : 16;
  std::uniform_int_distribution<int> escape(0, e.escape_limit);
  std::vector<std::pair<int, int>> pairs;
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      int vx = x, vy = y;
      if (t >= 16 && x == 15) vx = 15 + (y == 0 ? e.escape_limit : escape(rng));
      if (t >= 16 && y == 15) vy = 15 + (x == 0 ? e.escape_limit : escape(rng));
      if ((x + y) & 1) vx = -vx;
      if ((x * 3 + y) % 4 == 1) vy = -vy;
      pairs.emplace_back(vx, vy);
    }
  }
  return pairs;
}

// Mono MPEG-1 frames holding `pairs` in the big-value region, 40 pairs per granule, every
// region coded with `table`.
std::string pairs_stream(const std::vector<std::pair<int, int>>& pairs, int table, int global_gain) {
  stream_config c;
  c.mode = MODE_MONO;
  auto s = signal_test::begin_stream(c);
  std::string mp3;
  size_t next = 0;
  while (next < pairs.size()) {
    auto f = signal_test::new_frame();
    for (int gr = 0; gr < 2; ++gr) {
      int n = 0;
      for (; n < 40 && next < pairs.size(); ++n, ++next) {
        f->ix[gr][0][2 * n] = pairs[next].first;
        f->ix[gr][0][2 * n + 1] = pairs[next].second;
      }
      signal_test::long_granule(f->si.gr[gr][0], n, table, global_gain);
      signal_test::finish_granule(f->si.gr[gr][0], f->ix[gr][0], 1, gr, f->si.scfsi[0], s->bands);
    }
    EXPECT_TRUE(signal_test::fill_with_stuffing(*f, s->settings, s->header));
    mp3 += signal_test::write_frame(*s, *f);
  }
  // Two silent frames let the last values leave the decoder's overlap.
  for (int i = 0; i < 2; ++i) {
    auto f = signal_test::new_frame();
    mp3 += signal_test::write_frame(*s, *f);
  }
  return mp3 + signal_test::end_stream(*s);
}

TEST(FormatterDecoding, EveryPairTableDecodesLikeAReferenceTable) {
  std::mt19937 rng(1234);
  for (int t = 1; t < 32; ++t) {
    if (t == 4 || t == 14) continue;
    const auto pairs = table_pairs(t, rng);
    // Tables 16..23 and 24..31 share their codes: compare each with the other set.
    const int reference = t < 24 ? 31 : 23;
    const int gain = t < 16 ? 160 : 120 + 4 * (13 - huff_code_tables[t].size_or_linbits);
    const auto a = decode_clean(pairs_stream(pairs, t, gain));
    const auto b = decode_clean(pairs_stream(pairs, reference, gain));
    ASSERT_EQ(a.pcm.size(), 1u) << "table " << t;
    EXPECT_GT(rms(a.pcm[0]), 1.0) << "table " << t;
    EXPECT_LE(max_difference(a, b), 0.0) << "table " << t;
  }
}

TEST(FormatterDecoding, Count1QuadruplesDecodeLikeBigValues) {
  std::vector<int> values;
  for (int q = 0; q < 16; ++q) {
    for (int k = 0; k < 4; ++k) {
      const int bit = (q >> (3 - k)) & 1;
      values.push_back(bit ? ((q + k) % 3 == 0 ? -1 : 1) : 0);
    }
  }
  for (int select = 0; select < 2; ++select) {
    std::string quads, reference;
    for (int pass = 0; pass < 2; ++pass) {
      stream_config c;
      c.mode = MODE_MONO;
      auto s = signal_test::begin_stream(c);
      std::string mp3;
      for (int frame = 0; frame < 3; ++frame) {
        auto f = signal_test::new_frame();
        for (int gr = 0; gr < 2; ++gr) {
          granule_info& gi = f->si.gr[gr][0];
          int* ix = f->ix[gr][0];
          ix[0] = 3;  // a big value in front of the count1 region
          for (size_t i = 0; i < values.size(); ++i) ix[2 + i] = values[(i + 4 * static_cast<size_t>(frame)) % values.size()];
          if (pass == 0) {
            signal_test::long_granule(gi, 1, 5, 170);
            gi.count1 = static_cast<int>(values.size()) / 4;
            gi.count1table_select = select;
          } else {
            signal_test::long_granule(gi, 1 + static_cast<int>(values.size()) / 2, 5, 170);
          }
          signal_test::finish_granule(gi, ix, 1, gr, f->si.scfsi[0], s->bands);
        }
        EXPECT_TRUE(signal_test::fill_with_stuffing(*f, s->settings, s->header));
        mp3 += signal_test::write_frame(*s, *f);
      }
      mp3 += signal_test::end_stream(*s);
      (pass == 0 ? quads : reference) = mp3;
    }
    const auto a = decode_clean(quads);
    const auto b = decode_clean(reference);
    EXPECT_GT(rms(a.pcm[0]), 10.0);
    EXPECT_LE(max_difference(a, b), 0.0) << "count1 table " << select;
  }
}

// One granule with values on every line up to 574, coded either with three region tables
// (long) or two (short, table switch at line 12 of each window), or with table 31 alone.
std::string region_stream(bool short_block, bool reference, int version_id) {
  stream_config c;
  c.mode = MODE_MONO;
  c.version_id = version_id;
  auto s = signal_test::begin_stream(c);
  std::string mp3;
  for (int frame = 0; frame < 2; ++frame) {
    auto f = signal_test::new_frame();
    for (int gr = 0; gr < s->settings.granules; ++gr) {
      granule_info& gi = f->si.gr[gr][0];
      int* ix = f->ix[gr][0];
      for (int i = 0; i < 576; ++i) ix[i] = ((i * 7 + frame) % 5 == 0) ? ((i % 3) - 1) * (1 + i % 2) : 0;
      if (short_block) {
        gi.window_switching_flag = 1;
        gi.block_type = 2;
        gi.big_values = 288;
        gi.global_gain = 170;
        gi.subblock_gain[1] = 1;
        gi.table_select[0] = reference ? 31 : 5;
        gi.table_select[1] = reference ? 31 : 7;
      } else {
        signal_test::long_granule(gi, 288, 31, 170);
        if (!reference) {
          gi.region0_count = 5;
          gi.region1_count = 6;
          gi.table_select[0] = 2;
          gi.table_select[1] = 6;
          gi.table_select[2] = 13;
        }
      }
      signal_test::finish_granule(gi, ix, version_id, gr, f->si.scfsi[0], s->bands);
    }
    EXPECT_TRUE(signal_test::fill_with_stuffing(*f, s->settings, s->header));
    mp3 += signal_test::write_frame(*s, *f);
  }
  return mp3 + signal_test::end_stream(*s);
}

TEST(FormatterDecoding, RegionTablesSwitchAtTheBandBoundaries) {
  for (int version = 0; version < 2; ++version) {
    for (bool short_block : {false, true}) {
      const auto a = decode_clean(region_stream(short_block, false, version));
      const auto b = decode_clean(region_stream(short_block, true, version));
      EXPECT_GT(rms(a.pcm[0]), 10.0);
      EXPECT_LE(max_difference(a, b), 0.0) << (short_block ? "short" : "long") << " version " << version;
    }
  }
}

// Scalefactors: a band with scalefactor 4 at scalefac_scale 1 divides its lines by 16, so
// values eight times larger there decode like the plain values without scalefactors.
struct scalefactor_case {
  int version_id;
  bool short_block;
  bool scfsi;  // MPEG-1 granule 1 shares granule 0's scalefactors
};

std::string scalefactor_stream(const scalefactor_case& sc, bool with_scalefactors) {
  stream_config c;
  c.version_id = sc.version_id;
  auto s = signal_test::begin_stream(c);
  std::string mp3;
  for (int frame = 0; frame < 2; ++frame) {
    auto f = signal_test::new_frame();
    for (int gr = 0; gr < s->settings.granules; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        granule_info& gi = f->si.gr[gr][ch];
        scalefac_set& sf = f->sf[gr][ch];
        int* ix = f->ix[gr][ch];
        gi.scalefac_scale = 1;
        const int bands = sc.short_block ? 12 : 21;
        for (int b = 0; b < bands; ++b) {
          const int scale = ((b + ch + frame) % 3 == 1) ? 4 : 0;
          const int factor = with_scalefactors && scale != 0 ? 8 : 1;
          for (int w = 0; w < (sc.short_block ? 3 : 1); ++w) {
            const int value = sc.short_block ? ((w == 1) ? 4 - scale : scale) : scale;
            const int fw = with_scalefactors && value != 0 ? 8 : 1;
            if (sc.short_block) {
              if (with_scalefactors) sf.scalefac_s[b][w] = value;
              const int line = s->bands.short_starts[b];
              ix[3 * line + w] = ((b + w) % 2 ? -1 : 1) * fw;
            } else {
              if (with_scalefactors) sf.scalefac_l[b] = value;
              ix[s->bands.long_starts[b]] = ((b % 2) ? -2 : 1) * factor;
            }
          }
        }
        if (sc.short_block) {
          gi.window_switching_flag = 1;
          gi.block_type = 2;
          gi.big_values = 288;
          gi.global_gain = 170;
          gi.table_select[0] = gi.table_select[1] = 31;
        } else {
          signal_test::long_granule(gi, 288, 31, 170);
        }
        if (sc.version_id == 1) {
          gi.scalefac_compress = with_scalefactors ? 15 : 0;  // slen1 4, slen2 3
          if (sc.scfsi && gr == 1 && with_scalefactors) {
            for (int g = 0; g < 4; ++g) f->si.scfsi[ch][g] = 1;
          }
        } else {
          static const int lengths[4] = {4, 3, 3, 3};
          static const int none[4] = {0, 0, 0, 0};
          const int* slen = with_scalefactors ? lengths : none;
          for (int p = 0; p < 4; ++p) gi.slen[p] = slen[p];
          gi.scalefac_compress = signal_test::lsf_scalefac_compress(slen);
          gi.lsf_partition_row = lsf_partition_table[0][sc.short_block ? 1 : 0];
        }
      }
    }
    if (sc.scfsi) {
      // Granule 1 must then hold granule 0's values for the decoder to agree.
      for (int ch = 0; ch < 2; ++ch) {
        f->sf[1][ch] = f->sf[0][ch];
        for (int i = 0; i < 576; ++i) f->ix[1][ch][i] = f->ix[0][ch][i];
      }
    }
    for (int gr = 0; gr < s->settings.granules; ++gr)
      for (int ch = 0; ch < 2; ++ch) signal_test::finish_granule(f->si.gr[gr][ch], f->ix[gr][ch], sc.version_id, gr, f->si.scfsi[ch], s->bands);
    EXPECT_TRUE(signal_test::fill_with_stuffing(*f, s->settings, s->header));
    mp3 += signal_test::write_frame(*s, *f);
  }
  return mp3 + signal_test::end_stream(*s);
}

TEST(FormatterDecoding, ScalefactorsLandInTheirBands) {
  const scalefactor_case cases[] = {{1, false, false}, {1, false, true}, {1, true, false}, {0, false, false}, {0, true, false}};
  for (const scalefactor_case& sc : cases) {
    const auto a = decode_clean(scalefactor_stream(sc, true));
    const auto b = decode_clean(scalefactor_stream(sc, false));
    EXPECT_GT(rms(a.pcm[0]), 10.0);
    EXPECT_LE(max_difference(a, b), 1.0) << "version " << sc.version_id << (sc.short_block ? " short" : " long")
                                         << (sc.scfsi ? " scfsi" : "");
  }
}

TEST(FormatterDecoding, Mpeg1ScfsiLeavesOutTheSharedScalefactors) {
  const scalefactor_case sc{1, false, true};
  const auto w = velk_test::walk_stream(scalefactor_stream(sc, true));
  ASSERT_EQ(w.problem, "");
  for (const auto& f : w.frames) {
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(f.scfsi[ch][0] + f.scfsi[ch][1] + f.scfsi[ch][2] + f.scfsi[ch][3], 4);
      // Same spectrum, no scalefactors in granule 1: 11 x 4 + 10 x 3 bits fewer.
      EXPECT_EQ(f.gr[0][ch].part2_3_length - f.gr[1][ch].part2_3_length, 74);
    }
  }
}

// One frame of 128 kbps (3048 bits of main data) with a single pair in granule 0; its
// part2_3_length is off by length_error and its stuffing is given (or, when positive, what
// fills the frame).
struct faulty_write {
  std::unique_ptr<signal_test::stream> stream;
  std::string bytes;
};

faulty_write write_one(int stuffing, int length_error) {
  stream_config c;
  c.bitrate_index = 9;
  faulty_write w{signal_test::begin_stream(c), ""};
  auto f = signal_test::new_frame();
  granule_info& gi = f->si.gr[0][0];
  signal_test::long_granule(gi, 1, 1, 210);
  f->ix[0][0][0] = 1;
  signal_test::finish_granule(gi, f->ix[0][0], 1, 0, f->si.scfsi[0], w.stream->bands);
  gi.part2_3_length += length_error;
  f->si.stuffing_bits = stuffing > 0 ? stuffing - gi.part2_3_length : stuffing;
  w.bytes = signal_test::write_frame(*w.stream, *f);
  return w;
}

// Broken invariants of the callers are reported as internal errors instead of becoming a
// stream that a decoder would misread: a frame whose records are broken is not written at
// all, and after a fault the stream takes nothing more.
TEST(Formatter, BrokenFramesAreReportedAndNotWritten) {
  const struct {
    int stuffing, length_error;
    const char* what;
    bool frame_unwritten;
  } cases[] = {
      {-8, 0, "negative stuffing bit count", true},
      {0, -1, "a granule's Huffman codes exceed its part2_3_length", true},
      {3336 - 288 + 8, 0, "main data runs past the last queued frame", false},
  };
  for (const auto& c : cases) {
    faulty_write w = write_one(c.stuffing, c.length_error);
    const codec_status& st = w.stream->status;
    EXPECT_EQ(st.code, CODEC_INTERNAL_ERROR) << c.what;
    EXPECT_STREQ(st.what, c.what);
    EXPECT_NE(st.file, nullptr);
    EXPECT_GT(st.line, 0);
    if (c.frame_unwritten) {
      EXPECT_EQ(w.bytes, "") << c.what;
    }
    auto next = signal_test::new_frame();
    EXPECT_EQ(signal_test::write_frame(*w.stream, *next), "") << c.what;
    EXPECT_STREQ(w.stream->status.what, c.what) << "the first fault is the one kept";
  }
}

// Codes shorter than part2_3_length are completed with one-bits, so that the stream still
// holds what its side information says, and the fill is reported for the caller to print.
TEST(Formatter, AShortGranuleIsFilledAndReported) {
  faulty_write w = write_one(3336 - 288, 3);
  signal_test::stream& s = *w.stream;
  EXPECT_TRUE(s.status.ok());
  EXPECT_EQ(s.fills, std::vector<int>{3});
  const std::string mp3 = w.bytes + signal_test::end_stream(s);
  const auto walk = velk_test::walk_stream(mp3);
  ASSERT_EQ(walk.problem, "");
  ASSERT_EQ(walk.frames.size(), 1u);
  EXPECT_EQ(mp3.size(), 417u);
  // The pair (1, 0) of table 1: its code word and a sign bit, then the three fill bits.
  const huff_table_entry& t1 = huff_code_tables[1];
  const std::string code10 = code_string(t1.codes[16], t1.lengths[16]);
  EXPECT_EQ(bits_of(mp3, 4 + 32, static_cast<int>(code10.size()) + 4), code10 + "0" + "111");
}

}  // namespace
