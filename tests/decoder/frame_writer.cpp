/*
 * Builds Layer III test streams bit by bit from frame_spec descriptions, plus the tags and head
 * frames around them. write_stream codes each granule's scalefactors and Huffman values into main
 * data and writes side info and header with an optional CRC. It then scatters the main data over
 * free bytes kept from earlier frames, as a bit reservoir. write_shaped_stream and
 * hand_made_stream fill frame_specs with seeded random content before calling write_stream.
 * xing_frame, head_frame, id3v2_tag and ape_frame build the metadata, and set_bits patches fields
 * of a written frame afterwards.
 */
#include "tests/decoder/frame_writer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "layer3/mpeg_tables.h"

namespace velk_test {

namespace {

// MSB-first bit writer. count is the number of bits written, and a zero byte is appended whenever
// count sits on a byte boundary, so the last byte may be partly filled.
struct bits {
  std::vector<uint8_t> bytes;
  size_t count = 0;
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (count % 8));
      ++count;
    }
  }
  void append(const bits& other) {
    // Copies bit by bit, so the other writer's bits land at any alignment.
    for (size_t i = 0; i < other.count; ++i) put((other.bytes[i / 8] >> (7 - i % 8)) & 1u, 1);
  }
};

// Band starts of 11.025, 12 (those of 16 kHz) and 8 kHz.
const int kLong8000[23] = {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
                           232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576};
// These starts are used only for MPEG-2.5 at rate_code 2; every other rate takes its bands from
// sfb_boundary_table.
const int kShort8000[14] = {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192};

// Gives the row of sfb_boundary_table: MPEG-1 uses rows 3 to 5 and MPEG-2 rows 0 to 2, in
// rate_code order, and MPEG-2.5 always uses row 2.
int sfb_row(const frame_spec& f) {
  if (f.version == 1) return 3 + f.rate_code;
  if (f.version == 2) return f.rate_code;
  return 2;  // 11.025 and 12 kHz share the 16 kHz bands
}

// MPEG-2 slen values and nr_of_sfb row from scalefac_compress (13818-3 2.4.3.2).
void lsf_slen(int sfc, bool intensity, int slen[4], int* row, int* preflag) {
  *preflag = 0;
  slen[3] = 0;
  // Without intensity, sfc 258 gives 258 >> 4 = 16, so slen 3 and 1, then (258 & 15) >> 2 = 0 and
  // 258 & 3 = 2, in row 0. Only the range from 500 up sets preflag.
  if (!intensity) {
    if (sfc < 400) {
      slen[0] = (sfc >> 4) / 5; slen[1] = (sfc >> 4) % 5; slen[2] = (sfc & 15) >> 2; slen[3] = sfc & 3; *row = 0;
    } else if (sfc < 500) {
      const int d = sfc - 400;
      slen[0] = (d >> 2) / 5; slen[1] = (d >> 2) % 5; slen[2] = d & 3; *row = 1;
    } else {
      const int d = sfc - 500;
      slen[0] = d / 3; slen[1] = d % 3; slen[2] = 0; *row = 2; *preflag = 1;
    }
  } else {
    // With intensity the value is halved first and then split into rows 3 to 5. For example, sfc
    // 255 gives c 127, which splits into slens 3, 3 and 1 in row 3.
    const int c = sfc >> 1;
    if (c < 180) {
      slen[0] = c / 36; slen[1] = (c % 36) / 6; slen[2] = c % 6; *row = 3;
    } else if (c < 244) {
      const int d = c - 180;
      slen[0] = d / 16; slen[1] = (d % 16) / 4; slen[2] = d % 4; *row = 4;
    } else {
      const int d = c - 244;
      slen[0] = d / 3; slen[1] = d % 3; slen[2] = 0; *row = 5;
    }
  }
}

// Only channel 1 of a joint-stereo frame with intensity on reads its slen from the intensity rows.
bool intensity_right(const frame_spec& f, int ch) { return ch == 1 && f.mode == 1 && (f.mode_extension & 1); }

// Picks at random among tables whose range covers max_value, e.g. 2 gives table 2 or 3. Past 15 it
// scans tables 16 to 31, jumping half the time to table t + 8 while t is below 24. It takes the
// first table whose escape_limit plus 15 reaches max_value.
int pick_table(int max_value, std::mt19937* rng) {
  if (max_value == 0) return 0;
  if (max_value <= 1) return 1;
  if (max_value <= 2) return (*rng)() % 2 ? 2 : 3;
  if (max_value <= 3) return (*rng)() % 2 ? 5 : 6;
  if (max_value <= 5) return 7 + static_cast<int>((*rng)() % 3);
  if (max_value <= 7) return 10 + static_cast<int>((*rng)() % 3);
  if (max_value <= 15) return (*rng)() % 2 ? 13 : 15;
  for (int t = 16; t < 32; ++t) {
    const int t2 = (*rng)() % 2 && t < 24 ? t + 8 : t;
    if (huff_code_tables[t2].escape_limit + 15 >= max_value) return t2;
  }
  throw std::invalid_argument("value too large for every table: " + std::to_string(max_value));
}

void put_pair(bits* out, int table, int x, int y) {
  const huff_table_entry& h = huff_code_tables[table];
  const int linbits = table >= 16 ? h.size_or_linbits : 0;
  const int ax = std::abs(x), ay = std::abs(y);
  // Magnitudes of 15 and above share the code of 15; the rest is carried in linbits.
  const int cx = std::min(ax, 15), cy = std::min(ay, 15);
  // Table 0 writes no bits, so it can only stand for zero pairs.
  if (table == 0) {
    if (ax != 0 || ay != 0) throw std::invalid_argument("table 0 codes only zeros");
    return;
  }
  const int index = 16 * cx + cy;
  out->put(h.codes[index], h.lengths[index]);
  // Each pair is written as the code, then x's linbits and sign, then y's. For example, x = -20 in
  // a table with linbits writes the code of 15, then 5 (20 - 15), then sign 1.
  if (linbits > 0 && cx == 15) out->put(static_cast<uint32_t>(ax - 15), linbits);
  if (ax != 0) out->put(x < 0, 1);
  if (linbits > 0 && cy == 15) out->put(static_cast<uint32_t>(ay - 15), linbits);
  if (ay != 0) out->put(y < 0, 1);
}

// main holds part 2 (scalefactors) and part 3 (Huffman values) together, and part2_3_length is its
// bit count. big_values and table_select go to the side info.
struct coded_granule {
  bits main;
  int part2_3_length = 0;
  int big_values = 0;
  int table_select[3] = {0, 0, 0};
};

coded_granule code_granule(const frame_spec& f, int gr, int ch, std::mt19937* rng) {
  const granule_spec& g = f.gr[gr][ch];
  coded_granule c;
  // Scalefactors.
  const std::vector<int> lengths = scalefactor_lengths(f, gr, ch);
  if (lengths.size() != g.scalefactors.size()) throw std::invalid_argument("scalefactor count does not match");
  const bool long_block = g.block_type != 2;
  for (size_t i = 0; i < lengths.size() && i < g.scalefactors.size(); ++i) {
    // In MPEG-1's second granule, a set scfsi bit for a band group means the first granule's
    // scalefactors are reused, so nothing is written. Group 0 is the top of the four bits.
    if (f.version == 1 && gr == 1 && long_block) {
      // scfsi groups: bands 0-5, 6-10, 11-15, 16-20.
      const int group = i < 6 ? 0 : i < 11 ? 1 : i < 16 ? 2 : 3;
      if (f.scfsi[ch] & (8 >> group)) continue;
    }
    c.main.put(static_cast<uint32_t>(g.scalefactors[i]), lengths[i]);
  }
  // Regions.
  std::vector<int> v = g.values;
  // Values are padded to the 576 lines of a granule.
  v.resize(576, 0);
  int n = 576;
  while (n >= 2 && v[n - 1] == 0 && v[n - 2] == 0) n -= 2;
  while (n >= 4 && std::abs(v[n - 1]) <= 1 && std::abs(v[n - 2]) <= 1 && std::abs(v[n - 3]) <= 1 &&
         std::abs(v[n - 4]) <= 1)
    n -= 4;
  // count1_end is where the trailing zero pairs begin, which is the end of the count1 region.
  const int count1_end = [&] {
    int e = 576;
    while (e >= 2 && v[e - 1] == 0 && v[e - 2] == 0) e -= 2;
    return e;
  }();
  // Quadruples must fill whole groups of four up to the last non-zero value.
  int quads = (std::max(count1_end - n, 0) + 3) / 4;
  c.big_values = n / 2;
  int r1, r2;
  // Window-switching granules carry no region counts in the side info. Region 2 is empty, since
  // 288 pairs cover the whole granule, and region 1 starts at a fixed pair.
  if (g.block_type != 0) {
    r2 = 288;
    if (f.version == 1 || (g.block_type == 2 && !g.mixed_block_flag)) {
      // Region 1 starts at 18 pairs, or 36 for MPEG-2.5 at rate_code 2.
      r1 = f.version == 25 && f.rate_code == 2 ? 36 : 18;
    } else if (g.block_type == 2) {
      // For mixed MPEG-2 short blocks the start is long band start 6 plus twice the width of short
      // band 3, halved into pairs.
      r1 = (long_band_starts(f)[6] + 2 * (short_band_starts(f)[4] - short_band_starts(f)[3])) / 2;
    } else {
      r1 = f.version == 25 && f.rate_code == 2 ? 54 : 27;
    }
  } else {
    const int* ls = long_band_starts(f);
    // Long blocks start region 1 at long band region0_count + 1 and region 2 at band region0_count
    // + region1_count + 2, capped at 22. Line starts are halved into pairs.
    r1 = ls[g.region0_count + 1] / 2;
    r2 = ls[std::min(g.region0_count + g.region1_count + 2, 22)] / 2;
  }
  // Boundaries are clipped to big_values, so a region past the last big value is empty.
  const int bounds[4] = {0, std::min(r1, c.big_values), std::min(r2, c.big_values), c.big_values};
  for (int r = 0; r < 3; ++r) {
    int max_value = 0;
    for (int i = 2 * bounds[r]; i < 2 * bounds[r + 1]; ++i) max_value = std::max(max_value, std::abs(v[i]));
    // A negative table_select in the spec asks for a random table that fits the region's largest
    // value.
    c.table_select[r] = g.table_select[r] >= 0 ? g.table_select[r] : pick_table(max_value, rng);
    for (int p = bounds[r]; p < bounds[r + 1]; ++p) put_pair(&c.main, c.table_select[r], v[2 * p], v[2 * p + 1]);
  }
  // count1table_select picks table 32 or 33.
  const huff_table_entry& q = huff_code_tables[32 + g.count1table_select];
  for (int k = 0; k < quads; ++k) {
    int idx = 0;
    int s[4];
    for (int j = 0; j < 4; ++j) {
      const int pos = n + 4 * k + j;
      s[j] = pos < 576 ? v[pos] : 0;
      // The four non-zero flags form the code index, with the first line as the highest bit: (1,
      // 0, -1, 0) gives 0b1010 = 10. Signs follow in line order.
      idx = idx * 2 + (s[j] != 0);
    }
    c.main.put(q.codes[idx], q.lengths[idx]);
    for (int j = 0; j < 4; ++j) {
      if (s[j] != 0) c.main.put(s[j] < 0, 1);
    }
  }
  c.part2_3_length = static_cast<int>(c.main.count);
  return c;
}

void put_side_granule(bits* si, const frame_spec& f, const granule_spec& g, const coded_granule& c) {
  // scalefac_compress gets 4 bits in MPEG-1 and 9 bits otherwise.
  si->put(static_cast<uint32_t>(c.part2_3_length), 12);
  si->put(static_cast<uint32_t>(c.big_values), 9);
  si->put(static_cast<uint32_t>(g.global_gain), 8);
  si->put(static_cast<uint32_t>(g.scalefac_compress), f.version == 1 ? 4 : 9);
  const int ws = g.block_type != 0;
  si->put(ws, 1);
  // Window switching replaces the third table and both region counts with block type, mixed flag,
  // two tables and three subblock gains.
  if (ws) {
    si->put(g.block_type, 2);
    si->put(g.mixed_block_flag, 1);
    si->put(c.table_select[0], 5);
    si->put(c.table_select[1], 5);
    for (int w = 0; w < 3; ++w) si->put(g.subblock_gain[w], 3);
  } else {
    for (int r = 0; r < 3; ++r) si->put(c.table_select[r], 5);
    si->put(g.region0_count, 4);
    si->put(g.region1_count, 3);
  }
  // MPEG-2 carries no preflag bit; lsf_slen derives it from scalefac_compress.
  if (f.version == 1) si->put(g.preflag, 1);
  si->put(g.scalefac_scale, 1);
  si->put(g.count1table_select, 1);
}

// Seven bits per byte, top bit clear, most significant first: 200 gives 0, 0, 1, 72.
std::string syncsafe(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (7 * (3 - i))) & 0x7F);
  return s;
}

// CRC-16 with polynomial 0x8005, starting from 0xFFFF and taking each byte's bits top first.
uint16_t crc16(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    for (int i = 7; i >= 0; --i) {
      const bool top = ((crc >> 15) ^ (byte >> i)) & 1u;
      crc = (crc << 1) & 0xFFFF;
      if (top) crc ^= 0x8005;
    }
  }
  return static_cast<uint16_t>(crc);
}

}  // namespace

int frame_spec::sample_rate() const {
  static const int base[3] = {44100, 48000, 32000};
  // MPEG-2.5 at rate_code 2 gives 32000 / 4 = 8000.
  return base[rate_code] / (version == 1 ? 1 : version == 2 ? 2 : 4);
}

int frame_spec::frame_bytes() const {
  // kbps_table row 1 is MPEG-1 and column 2 is Layer III. Example: 128 kbit/s at 44.1 kHz gives
  // 144000 * 128 / 44100 = 417 bytes, or 418 with padding.
  const int kbps = kbps_table[version == 1 ? 1 : 0][2][bitrate_index];
  return (version == 1 ? 144000 : 72000) * kbps / sample_rate() + padding;
}

const int* long_band_starts(const frame_spec& f) {
  if (f.version == 25 && f.rate_code == 2) return kLong8000;
  return sfb_boundary_table[sfb_row(f)];
}

const int* short_band_starts(const frame_spec& f) {
  if (f.version == 25 && f.rate_code == 2) return kShort8000;
  // Short starts follow the kLongBandStarts long starts in the same row.
  return sfb_boundary_table[sfb_row(f)] + kLongBandStarts;
}

std::vector<int> scalefactor_lengths(const frame_spec& f, int gr, int ch) {
  const granule_spec& g = f.gr[gr][ch];
  std::vector<int> out;
  // In MPEG-1, long blocks have 11 scalefactors of slen1 and 10 of slen2. Short blocks have 18 of
  // each, and mixed blocks 17 and 18.
  if (f.version == 1) {
    const int s1 = slen1_by_compress[g.scalefac_compress], s2 = slen2_by_compress[g.scalefac_compress];
    if (g.block_type == 2) {
      const int first = g.mixed_block_flag ? 17 : 18;
      out.assign(first, s1);
      out.insert(out.end(), 18, s2);
    } else {
      out.assign(11, s1);
      out.insert(out.end(), 10, s2);
    }
    return out;
  }
  int slen[4], row, preflag;
  lsf_slen(g.scalefac_compress, intensity_right(f, ch), slen, &row, &preflag);
  const int kind = g.block_type == 2 ? (g.mixed_block_flag ? 2 : 1) : 0;
  // In MPEG-2 there are four partitions, with counts from lsf_partition_table for the row and
  // block kind (0 long, 1 short, 2 mixed). Each scalefactor in partition p is slen[p] bits wide.
  for (int p = 0; p < 4; ++p) out.insert(out.end(), lsf_partition_table[row][kind][p], slen[p]);
  return out;
}

void random_scalefactors(const frame_spec& f, int gr, int ch, std::mt19937* rng, int limit) {
  const std::vector<int> lengths = scalefactor_lengths(f, gr, ch);
  // The granule's scalefactors are written in place through f.
  std::vector<int>& sf = const_cast<frame_spec&>(f).gr[gr][ch].scalefactors;
  sf.clear();
  // Each value is drawn below 2^len and capped at limit; zero-length slots hold 0.
  for (int len : lengths) sf.push_back(len == 0 ? 0 : std::min(static_cast<int>((*rng)() % (1u << len)), limit));
}

std::vector<int> random_values(std::mt19937* rng, int pairs, int max_value, int quads) {
  std::vector<int> v(576, 0);
  int i = 0;
  // Big-value lines: a quarter stay zero. Most of the rest have magnitude below 4 (or below
  // max_value + 1 if that is smaller), and one draw in seven ranges up to max_value. Bit 20 of the
  // draw sets the sign.
  for (; i < 2 * pairs && i < 576; ++i) {
    const uint32_t r = (*rng)();
    if (r % 4 == 0) continue;
    // Mostly small magnitudes, now and then a large one.
    int m = r % 7 == 0 ? static_cast<int>((r >> 8) % (max_value + 1))
                       : static_cast<int>((r >> 8) % std::min(max_value + 1, 4));
    v[i] = (r >> 20) & 1 ? -m : m;
  }
  for (int k = 0; k < 4 * quads && i < 576; ++k, ++i) {
    const uint32_t r = (*rng)() % 5;
    v[i] = r == 0 ? 1 : r == 1 ? -1 : 0;
  }
  return v;
}

std::string write_stream(const std::vector<frame_spec>& frames, int max_back) {
  // A fixed seed keeps the random table picks the same on every call.
  std::mt19937 rng(7);
  std::string out;
  // Stream positions of the main-data bytes at the end of the stream that are still free,
  // in main-data order: the bit reservoir.
  std::vector<size_t> free_pos;
  for (const frame_spec& f : frames) {
    const int channels = f.channels();
    coded_granule coded[2][2];
    bits main;
    // Main data holds granule 0, then granule 1, with channels in order within each.
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < channels; ++ch) {
        coded[gr][ch] = code_granule(f, gr, ch, &rng);
        main.append(coded[gr][ch].main);
      }
    }
    bits si;
    // main_data_begin cannot reach back further than the free reservoir bytes, max_back, or its
    // field's largest value (9 bits in MPEG-1, 8 otherwise).
    const int back = std::min({static_cast<int>(free_pos.size()), max_back, f.version == 1 ? 511 : 255});
    si.put(static_cast<uint32_t>(back), f.version == 1 ? 9 : 8);
    // The private bits are 5 or 3 for MPEG-1 mono or stereo and 1 or 2 for MPEG-2, all zero.
    si.put(0, f.version == 1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (f.version == 1) {
      for (int ch = 0; ch < channels; ++ch) si.put(f.scfsi[ch], 4);
    }
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < channels; ++ch) put_side_granule(&si, f, f.gr[gr][ch], coded[gr][ch]);
    }
    bits header;
    const int version_bits = f.version == 1 ? 3 : f.version == 2 ? 2 : 0;
    header.put(0x7FF, 11);
    header.put(version_bits, 2);
    header.put(1, 2);  // Layer III
    header.put(f.crc ? 0 : 1, 1);
    header.put(f.bitrate_index, 4);
    header.put(f.rate_code, 2);
    header.put(f.padding, 1);
    header.put(0, 1);
    header.put(f.mode, 2);
    header.put(f.mode_extension, 2);
    header.put(0, 4);
    std::string frame(header.bytes.begin(), header.bytes.end());
    if (f.crc) {
      // The CRC covers the header's last two bytes and the side info.
      std::vector<uint8_t> covered(header.bytes.begin() + 2, header.bytes.end());
      covered.insert(covered.end(), si.bytes.begin(), si.bytes.end());
      const uint16_t crc = crc16(covered);
      frame += static_cast<char>(crc >> 8);
      frame += static_cast<char>(crc & 0xFF);
    }
    frame.append(si.bytes.begin(), si.bytes.end());
    // slot is the number of main-data bytes this frame holds after header, CRC and side info.
    const int slot = f.frame_bytes() - static_cast<int>(frame.size());
    // Main data starts `back` free bytes before this frame's slot and continues into it. Headers
    // and side info between free bytes are skipped, because only main-data positions are listed.
    std::vector<size_t> positions(free_pos.end() - back, free_pos.end());
    for (int i = 0; i < slot; ++i) positions.push_back(out.size() + frame.size() + static_cast<size_t>(i));
    out += frame;
    out.append(static_cast<size_t>(std::max(slot, 0)), '\0');
    const size_t main_bytes = main.bytes.size();
    // Main data larger than the reservoir plus the slot cannot be placed.
    if (main_bytes > positions.size()) throw std::invalid_argument("main data do not fit");
    for (size_t i = 0; i < main_bytes && i < positions.size(); ++i)
      out[positions[i]] = static_cast<char>(main.bytes[i]);
    // Positions left unused by this frame's main data become the reservoir for the next frame.
    free_pos.assign(positions.begin() + static_cast<long>(std::min(main_bytes, positions.size())), positions.end());
  }
  return out;
}

shaped_stream write_shaped_stream(const stream_shape& s, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  long remainder = 0;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.version = s.version;
    f.rate_code = s.rate_code;
    f.mode = s.mode;
    f.mode_extension = s.mode_extension;
    f.crc = s.crc ? 1 : 0;
    // Bitrates cycle through bitrate_indexes frame by frame.
    f.bitrate_index = s.bitrate_indexes[static_cast<size_t>(k) % s.bitrate_indexes.size()];
    set_encoder_padding(&f, &remainder);
    const long kbps = kbps_table[f.version == 1 ? 1 : 0][2][f.bitrate_index];
    const long first_kbps = kbps_table[f.version == 1 ? 1 : 0][2][s.bitrate_indexes[0]];
    const long drawn = s.min_pairs + static_cast<long>(rng() % static_cast<uint32_t>(s.max_pairs - s.min_pairs + 1));
    // The drawn pair count scales with this frame's bitrate against the first frame's: 100 pairs
    // drawn at 64 kbit/s against a first 128 kbit/s gives 50.
    fill_random_granules(&f, &rng, static_cast<int>(drawn * kbps / first_kbps));
    frames.push_back(f);
  }
  shaped_stream out;
  out.bytes = write_stream(frames);
  size_t at = 0;
  // Offsets are running sums of frame lengths, starting at 0.
  for (const frame_spec& f : frames) {
    out.offsets.push_back(at);
    at += static_cast<size_t>(f.frame_bytes());
  }
  return out;
}

std::string hand_made_stream(int version, int rate_code, int mode, int mode_extension, int block, int mixed,
                             int count, int bitrate_index) {
  std::mt19937 rng(static_cast<uint32_t>(version * 100 + mode * 10 + block));
  std::vector<frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.version = version;
    f.rate_code = rate_code;
    f.mode = mode;
    f.mode_extension = mode_extension;
    f.bitrate_index = bitrate_index;
    // Every odd-numbered frame has a CRC, so one stream mixes both kinds.
    f.crc = k % 2;
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < f.channels(); ++ch) {
        granule_spec& g = f.gr[gr][ch];
        g.block_type = block;
        g.mixed_block_flag = mixed;
        g.global_gain = 150;
        // A frame of a few bytes holds no scalefactors and only a handful of values.
        const bool tiny = bitrate_index < 4;
        g.scalefac_compress = tiny ? 0 : version == 1 ? 13 : 258;
        random_scalefactors(f, gr, ch, &rng, 7);
        const int pairs = tiny ? 2 : 40;
        // When bit 0 of mode_extension is set, channel 1 gets a quarter of the pairs, so 40
        // becomes 10.
        g.values = random_values(&rng, ch == 1 && (mode_extension & 1) ? pairs / 4 : pairs, tiny ? 3 : 40,
                                 tiny ? 0 : 8);
      }
    }
    frames.push_back(f);
  }
  return write_stream(frames);
}

std::string le32(uint32_t v) {
  std::string b;
  // Writes the least significant byte first.
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

void set_encoder_padding(frame_spec* f, long* remainder) {
  const long kbps = kbps_table[f->version == 1 ? 1 : 0][2][f->bitrate_index];
  *remainder += (f->version == 1 ? 144000 : 72000) * kbps % f->sample_rate();
  f->padding = *remainder >= f->sample_rate();
  if (f->padding) *remainder -= f->sample_rate();
}

void fill_random_granules(frame_spec* f, std::mt19937* rng, int pairs) {
  for (int gr = 0; gr < f->granules(); ++gr) {
    for (int ch = 0; ch < f->channels(); ++ch) {
      f->gr[gr][ch].global_gain = 150;
      // scalefac_compress is drawn below 16 in MPEG-1 and below 400 otherwise, the range without
      // preflag when no intensity applies.
      f->gr[gr][ch].scalefac_compress = static_cast<int>((*rng)() % (f->version == 1 ? 16 : 400));
      random_scalefactors(*f, gr, ch, rng, 3);
      f->gr[gr][ch].values = random_values(rng, pairs, 8, 4);
    }
  }
}

std::string xing_frame(const frame_spec& f, uint32_t flags, uint32_t frames) {
  // Only the 4-byte header of a coded frame is kept; the rest of the frame is zeros.
  std::string x = write_stream({f}).substr(0, 4);
  x.resize(static_cast<size_t>(f.frame_bytes()), '\0');
  // Side info is 17 or 32 bytes for MPEG-1 mono or stereo and 9 or 17 otherwise. The tag starts
  // right after it.
  const int side_info = f.version == 1 ? (f.channels() == 1 ? 17 : 32) : (f.channels() == 1 ? 9 : 17);
  std::string fields = "Xing";
  for (uint32_t v : {flags, frames}) {
    // Flags, then frame count, each 4 bytes big-endian.
    for (int shift = 24; shift >= 0; shift -= 8) fields += static_cast<char>((v >> shift) & 0xFF);
  }
  x.replace(static_cast<size_t>(4 + side_info), fields.size(), fields);
  return x;
}

std::string head_frame(const frame_spec& f, const head_spec& h, const std::vector<size_t>& frame_offsets,
                       size_t stream_bytes) {
  bits header;
  header.put(0x7FF, 11);
  header.put(f.version == 1 ? 3 : f.version == 2 ? 2 : 0, 2);
  header.put(1, 2);  // Layer III
  header.put(f.crc ? 0 : 1, 1);
  header.put(static_cast<uint32_t>(f.bitrate_index), 4);
  header.put(static_cast<uint32_t>(f.rate_code), 2);
  header.put(static_cast<uint32_t>(f.padding), 1);
  header.put(0, 1);
  header.put(static_cast<uint32_t>(f.mode), 2);
  header.put(static_cast<uint32_t>(f.mode_extension), 2);
  header.put(0, 4);
  std::string x(header.bytes.begin(), header.bytes.end());
  x.resize(static_cast<size_t>(f.frame_bytes()), '\0');
  const auto be = [](uint32_t v, int bytes) {
    std::string b;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
    return b;
  };
  const uint32_t frames = static_cast<uint32_t>(frame_offsets.size());
  std::string fields;
  size_t at = 0;
  if (h.kind == head_kind::vbri) {
    // Version 1, no delay, quality 75, the counts, then a table of the bytes of every
    // `per_entry` frames: entries of 2 bytes, scale 1.
    const uint32_t per_entry = std::max<uint32_t>(1, frames / 50);
    const uint32_t entries = frames / per_entry;
    fields = "VBRI" + be(1, 2) + be(0, 2) + be(75, 2) + be(static_cast<uint32_t>(stream_bytes), 4) + be(frames, 4) +
             be(entries, 2) + be(1, 2) + be(2, 2) + be(per_entry, 2);
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t from = frame_offsets[e * per_entry];
      const size_t to = e + 1 < entries ? frame_offsets[(e + 1) * per_entry] : stream_bytes;
      fields += be(static_cast<uint32_t>(to - from), 2);
    }
    // The VBRI tag sits 32 bytes past the header, whatever the mode.
    at = 4 + 32;
  } else {
    fields = h.kind == head_kind::xing ? "Xing" : "Info";
    // Flags 3 announce the frame and byte counts, and flags 7 add the 100-byte table.
    fields += be(h.toc ? 7 : 3, 4) + be(frames, 4) + be(static_cast<uint32_t>(stream_bytes), 4);
    // Entry i: where the frame at i percent of the frames starts, in 256ths of the stream.
    for (int i = 0; h.toc && i < 100; ++i) {
      const size_t frame = static_cast<size_t>(i) * frames / 100;
      // Example: 200 frames over 200000 bytes. Entry 50 is frame 100, which at offset 50000 gives
      // 256 * 50000 / 200000 = 64. Values are capped at 255.
      fields += static_cast<char>(std::min<size_t>(255, 256 * frame_offsets[frame] / stream_bytes));
    }
    const int side_info = f.version == 1 ? (f.channels() == 1 ? 17 : 32) : (f.channels() == 1 ? 9 : 17);
    // With a CRC, tag_behind_crc moves the tag 2 bytes later, past the CRC.
    at = static_cast<size_t>(4 + side_info + (f.crc && h.tag_behind_crc ? 2 : 0));
  }
  if (at + fields.size() > x.size()) throw std::invalid_argument("the head frame is too short for its tag");
  x.replace(at, fields.size(), fields);
  // The CRC is computed last, over header bytes 2 and 3 and the side-info span after the CRC, so
  // it covers any tag bytes that fall there.
  if (f.crc) {
    const int side_info = f.version == 1 ? (f.channels() == 1 ? 17 : 32) : (f.channels() == 1 ? 9 : 17);
    std::vector<uint8_t> covered(x.begin() + 2, x.begin() + 4);
    covered.insert(covered.end(), x.begin() + 6, x.begin() + 6 + side_info);
    const uint16_t crc = crc16(covered);
    x[4] = static_cast<char>(crc >> 8);
    x[5] = static_cast<char>(crc & 0xFF);
  }
  return x;
}

std::string id3v2_tag(const std::string& title, size_t padding, bool footer, long long claimed) {
  // The leading 0 byte is the text encoding.
  const std::string text = '\0' + title;  // ISO-8859-1
  // A frame size below 128 reads the same as a 32-bit number and as a syncsafe one.
  const std::string body = "TIT2" + syncsafe(static_cast<uint32_t>(text.size())) + std::string(2, '\0') + text +
                           std::string(padding, '\0');
  // A negative claimed writes the true body size; any other value is written as given.
  const uint32_t size = static_cast<uint32_t>(claimed < 0 ? static_cast<long long>(body.size()) : claimed);
  const char version = footer ? 4 : 3;
  const char flags = footer ? 0x10 : 0;
  // A footer selects version 4 with flag 0x10 and appends the footer, which repeats the header
  // with 3DI in place of ID3.
  std::string tag = std::string("ID3") + version + '\0' + flags + syncsafe(size) + body;
  if (footer) tag += std::string("3DI") + version + '\0' + flags + syncsafe(size);
  return tag;
}

std::string head_frame_in_front(const head_spec& info, int mode, int bitrate_index, bool crc,
                                const std::vector<size_t>& offsets, size_t stream_bytes) {
  frame_spec f;
  f.version = 1;
  f.rate_code = 0;
  f.mode = mode;
  f.mode_extension = 2;
  f.bitrate_index = bitrate_index;
  f.crc = crc ? 1 : 0;
  // The head frame is 44.1 kHz MPEG-1, and every offset and the stream length shift by its length.
  const size_t head_bytes = static_cast<size_t>(f.frame_bytes());
  std::vector<size_t> behind;
  for (size_t at : offsets) behind.push_back(head_bytes + at);
  return head_frame(f, info, behind, head_bytes + stream_bytes);
}

std::string ape_frame(uint32_t size, bool header, uint32_t version) {
  // Writes little-endian version, size and item count 1. Then come flags with bit 31 always set
  // and bit 29 only for a header, then 8 zero bytes.
  return "APETAGEX" + le32(version) + le32(size) + le32(1) + le32(1u << 31 | (header ? 1u << 29 : 0u)) +
         std::string(8, '\0');
}

void set_bits(std::string* mp3, size_t frame, int first, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    // first counts from the first bit after the 4-byte header (the CRC when the frame has one),
    // and value's top bit goes first. For example, first 0 with width 9 rewrites an MPEG-1
    // main_data_begin without CRC.
    const int bit = 32 + first + i;
    char& byte = (*mp3)[frame + static_cast<size_t>(bit / 8)];
    const int mask = 0x80 >> (bit % 8);
    byte = static_cast<char>((value >> (width - 1 - i)) & 1u ? byte | mask : byte & ~mask);
  }
}

}  // namespace velk_test
