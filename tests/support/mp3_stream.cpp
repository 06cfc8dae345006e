/*
 * Walks a Layer III stream frame by frame: a bit reader decodes each header and its side
 * information into frame_fields, and the walk steps on by the length the header implies, stopping
 * with a reason at the first unreadable or truncated frame. frame_crc and
 * frame_whose_loss_costs_the_next work on the offsets, lengths and side-information sizes the walk
 * recorded.
 */
#include "tests/support/mp3_stream.h"

namespace velk_test {

namespace {

// Rows are indexed by version_id (0 MPEG-2, 1 MPEG-1), columns by the header's bitrate or
// sample-rate index.
const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

struct bit_reader {
  const std::string& s;
  size_t byte;
  int bit = 0;
  // Reads n bits most significant first, from byte and bit on; past the end of the string it
  // yields zero bits.
  unsigned get(int n) {
    unsigned v = 0;
    while (n-- > 0) {
      const unsigned b = byte < s.size() ? (static_cast<uint8_t>(s[byte]) >> (7 - bit)) & 1u : 0u;
      v = (v << 1) | b;
      if (++bit == 8) {
        bit = 0;
        ++byte;
      }
    }
    return v;
  }
};

}  // namespace

stream_walk walk_stream(const std::string& mp3, size_t start) {
  stream_walk w;
  size_t pos = start;
  while (pos < mp3.size()) {
    if (mp3.size() - pos >= 128 && mp3.size() - pos == 128 && mp3.compare(pos, 3, "TAG") == 0) break;
    if (mp3.size() - pos < 4) {
      w.problem = "trailing bytes at " + std::to_string(pos);
      break;
    }
    bit_reader br{mp3, pos};
    frame_fields f;
    f.offset = pos;
    if (br.get(12) != 0xFFF) {
      w.problem = "no sync at " + std::to_string(pos);
      break;
    }
    f.version_id = static_cast<int>(br.get(1));
    const unsigned layer = br.get(2);
    // The header bit is 0 when a CRC follows, so it is inverted into protection.
    f.protection = br.get(1) == 0 ? 1 : 0;
    f.bitrate_index = static_cast<int>(br.get(4));
    f.samplerate_index = static_cast<int>(br.get(2));
    f.padding = static_cast<int>(br.get(1));
    f.private_bit = static_cast<int>(br.get(1));
    f.mode = static_cast<int>(br.get(2));
    f.mode_extension = static_cast<int>(br.get(2));
    f.copyright = static_cast<int>(br.get(1));
    f.original = static_cast<int>(br.get(1));
    f.emphasis = static_cast<int>(br.get(2));
    // Only layer code 1 (Layer III) is accepted; bitrate index 15 and rate index 3 would also run
    // past the tables.
    if (layer != 1 || f.bitrate_index == 0 || f.bitrate_index == 15 || f.samplerate_index == 3) {
      w.problem = "unsupported header at " + std::to_string(pos);
      break;
    }
    f.bitrate_kbps = kKbps[f.version_id][f.bitrate_index];
    f.sample_rate = kRates[f.version_id][f.samplerate_index];
    f.granules = f.version_id == 1 ? 2 : 1;
    f.channels = f.mode == 3 ? 1 : 2;
    // For example MPEG-1 at 128 kbps and 44100 Hz: 144000 * 128 / 44100 gives 417 after integer
    // division, plus one byte when padded.
    f.length = (f.version_id == 1 ? 144000 : 72000) * f.bitrate_kbps / f.sample_rate + f.padding;
    if (f.protection) f.crc = static_cast<uint16_t>(br.get(16));
    const size_t side_start = br.byte;
    if (f.version_id == 1) {
      f.main_data_begin = static_cast<int>(br.get(9));
      br.get(f.channels == 1 ? 5 : 3);
      for (int ch = 0; ch < f.channels; ++ch)
        for (int b = 0; b < 4; ++b) f.scfsi[ch][b] = static_cast<int>(br.get(1));
    } else {
      f.main_data_begin = static_cast<int>(br.get(8));
      br.get(f.channels == 1 ? 1 : 2);
    }
    for (int gr = 0; gr < f.granules; ++gr) {
      for (int ch = 0; ch < f.channels; ++ch) {
        granule_fields& g = f.gr[gr][ch];
        g.part2_3_length = static_cast<int>(br.get(12));
        g.big_values = static_cast<int>(br.get(9));
        g.global_gain = static_cast<int>(br.get(8));
        g.scalefac_compress = static_cast<int>(br.get(f.version_id == 1 ? 4 : 9));
        g.window_switching_flag = static_cast<int>(br.get(1));
        if (g.window_switching_flag) {
          g.block_type = static_cast<int>(br.get(2));
          g.mixed_block_flag = static_cast<int>(br.get(1));
          for (int i = 0; i < 2; ++i) g.table_select[i] = static_cast<int>(br.get(5));
          for (int i = 0; i < 3; ++i) g.subblock_gain[i] = static_cast<int>(br.get(3));
        } else {
          for (int i = 0; i < 3; ++i) g.table_select[i] = static_cast<int>(br.get(5));
          g.region0_count = static_cast<int>(br.get(4));
          g.region1_count = static_cast<int>(br.get(3));
        }
        if (f.version_id == 1) g.preflag = static_cast<int>(br.get(1));
        g.scalefac_scale = static_cast<int>(br.get(1));
        g.count1table_select = static_cast<int>(br.get(1));
      }
    }
    // Each layout read here is a whole number of bytes (MPEG-1 32 stereo or 17 mono, MPEG-2 17 or
    // 9), so the reader's byte position measures it exactly.
    f.side_info_bytes = static_cast<int>(br.byte - side_start);
    if (pos + static_cast<size_t>(f.length) > mp3.size()) {
      w.problem = "truncated frame at " + std::to_string(pos);
      break;
    }
    w.frames.push_back(f);
    pos += static_cast<size_t>(f.length);
  }
  w.end = pos;
  return w;
}

uint16_t frame_crc(const std::string& mp3, const frame_fields& f) {
  unsigned crc = 0xFFFF;
  // Shifts each bit in most significant first; when it differs from the register's top bit the
  // polynomial is XORed in.
  auto feed = [&crc](unsigned byte_value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      const unsigned bit = (byte_value >> i) & 1u;
      const unsigned top = (crc >> 15) & 1u;
      crc = (crc << 1) & 0xFFFF;
      if (top != bit) crc ^= 0x8005;
    }
  };
  // Header bytes 0 and 1 hold the sync and are left out, as is the stored CRC before the side
  // information.
  feed(static_cast<uint8_t>(mp3[f.offset + 2]), 8);
  feed(static_cast<uint8_t>(mp3[f.offset + 3]), 8);
  const size_t side = f.offset + 4 + (f.protection ? 2 : 0);
  for (int i = 0; i < f.side_info_bytes; ++i) feed(static_cast<uint8_t>(mp3[side + static_cast<size_t>(i)]), 8);
  return static_cast<uint16_t>(crc);
}

size_t frame_whose_loss_costs_the_next(const stream_walk& walk, size_t first) {
  const std::vector<frame_fields>& frames = walk.frames;
  // The bytes a frame holds after its header, CRC and side information.
  const auto own_main_data = [&](size_t k) {
    return frames[k].length - 4 - (frames[k].protection ? 2 : 0) - frames[k].side_info_bytes;
  };
  for (size_t k = first; k + 2 < frames.size(); ++k) {
    // Frame k+1 draws on earlier bytes while frame k+2's main data start within frame k+1's own
    // region, so losing frame k cannot reach k+2. E.g. a 418-byte frame without CRC and with 32
    // side bytes owns 382, so a following main_data_begin of 300 fits.
    if (frames[k + 1].main_data_begin > 0 && frames[k + 2].main_data_begin <= own_main_data(k + 1)) return k;
  }
  return frames.size();
}

}  // namespace velk_test
