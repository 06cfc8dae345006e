#include "tests/bitstream/stream_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace signal_test {

namespace {

int abs_value(int v) { return v < 0 ? -v : v; }

int pair_bits(int table, int x, int y) {
  if (table == 0) return 0;
  const huff_table_entry& t = huff_code_tables[table];
  const int ax = abs_value(x), ay = abs_value(y);
  if (table < 16) return t.lengths[16 * ax + ay] + (x != 0) + (y != 0);
  const int cx = ax < 15 ? ax : 15, cy = ay < 15 ? ay : 15;
  int bits = t.lengths[16 * cx + cy] + (x != 0) + (y != 0);
  if (ax >= 15) bits += t.size_or_linbits;
  if (ay >= 15) bits += t.size_or_linbits;
  return bits;
}

// The frame length in bits, from the header fields (11172-3 2.4.3.1, 13818-3 2.4.3.1):
// 144 x bitrate / rate bytes for MPEG-1, 72 x bitrate / rate for MPEG-2, plus padding.
int frame_bits(const frame_header& h) {
  static const int rates_hz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  const int bitrate = 1000 * kbps_table[h.version_id][h.layer - 1][h.bitrate_index];
  const int bytes = (h.version_id == 1 ? 144 : 72) * bitrate / rates_hz[h.version_id][h.samplerate_index];
  return 8 * (bytes + h.padding_bit);
}

// Header, CRC and side-information bits (11172-3 2.4.1.7, 13818-3 2.4.1.7).
int side_bits(const encoder_settings& s, const frame_header& h) {
  const int side_info_bytes = h.version_id == 1 ? (s.out_channels == 1 ? 17 : 32) : (s.out_channels == 1 ? 9 : 17);
  return 8 * (4 + side_info_bytes) + (h.error_protection ? 16 : 0);
}

std::string copy_out(bit_buffer* bits) {
  std::vector<uint8_t> out(kBitBufferBytes);
  const int n = bs_copy_out(out.data(), bits);
  bs_rewind(bits);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

}  // namespace

std::unique_ptr<frame_data> new_frame() {
  auto f = std::make_unique<frame_data>();
  // As the quantisation loops leave every granule: the long row of partition table 0.
  for (auto& gr : f->si.gr)
    for (granule_info& gi : gr) gi.lsf_partition_row = lsf_partition_table[0][0];
  return f;
}

void configure_stream(const stream_config& c, encoder_settings* s, frame_header* h, sfb_bounds_record* bands) {
  s->granules = c.version_id == 1 ? 2 : 1;
  s->frame_size = 576 * s->granules;
  s->mode = c.mode;
  s->out_channels = c.mode == MODE_MONO ? 1 : 2;
  *h = frame_header{};
  h->version_id = c.version_id;
  h->layer = 3;
  h->error_protection = c.crc ? 1 : 0;
  h->bitrate_index = c.bitrate_index;
  h->samplerate_index = c.samplerate_index;
  h->mode = c.mode;
  h->copyright = c.copyright;
  const int* row = sfb_boundary_table[c.version_id * 3 + c.samplerate_index];
  std::memcpy(bands->long_starts, row, sizeof bands->long_starts);
  std::memcpy(bands->short_starts, row + kLongBandStarts, sizeof bands->short_starts);
}

std::unique_ptr<stream> begin_stream(const stream_config& c) {
  auto s = std::make_unique<stream>();
  configure_stream(c, &s->settings, &s->header, &s->bands);
  bs_reset_formatter(&s->queue);
  formatter_init(&s->formatter);
  EXPECT_TRUE(bs_open(&s->bits));
  return s;
}

int main_data_space_bits(const encoder_settings& settings, const frame_header& header) {
  return frame_bits(header) - side_bits(settings, header);
}

std::string write_frame(stream& s, frame_data& frame) {
  frame.si.main_data_begin = s.next_main_data_begin;
  const codec_status st = write_l3_frame(&s.formatter, &s.queue, &s.bits, &s.settings, &s.bands, frame_bits(s.header),
                                         &s.header, frame.ix, &frame.si, frame.sf);
  if (s.status.ok()) s.status = st;
  const stuffing_fill_report& fills = s.formatter.stuffing_fills;
  s.fills.insert(s.fills.end(), fills.bits, fills.bits + fills.count);
  s.next_main_data_begin = frame.si.main_data_begin;
  return copy_out(&s.bits);
}

std::string end_stream(stream& s) {
  const codec_status st = flush_frame_formatter(&s.formatter, &s.queue, &s.bits);
  if (s.status.ok()) s.status = st;
  EXPECT_TRUE(s.status.ok()) << s.status.what;
  const std::string last = copy_out(&s.bits);
  bs_free(&s.bits);
  return last;
}

int count_huffman_bits(const granule_info& gi, const int* ix, const sfb_bounds_record& bands) {
  int bits = 0;
  if (gi.window_switching_flag && gi.block_type == 2) {
    // Bit-stream order of a short block: band, window, frequency.
    for (int b = 0; b < 13; ++b) {
      const int start = bands.short_starts[b], end = bands.short_starts[b + 1];
      const int table = start < 12 ? gi.table_select[0] : gi.table_select[1];
      for (int w = 0; w < 3; ++w)
        for (int k = start; k < end; k += 2) bits += pair_bits(table, ix[3 * k + w], ix[3 * (k + 1) + w]);
    }
  } else {
    const int r1 = bands.long_starts[gi.region0_count + 1];
    const int r2 = bands.long_starts[gi.region0_count + gi.region1_count + 2];
    for (int i = 0; i < 2 * gi.big_values; i += 2) {
      const int table = i < r1 ? gi.table_select[0] : i < r2 ? gi.table_select[1] : gi.table_select[2];
      bits += pair_bits(table, ix[i], ix[i + 1]);
    }
  }
  const huff_table_entry& quad = huff_code_tables[32 + gi.count1table_select];
  for (int i = 2 * gi.big_values, n = 0; n < gi.count1; ++n, i += 4) {
    int index = 0, signs = 0;
    for (int k = 0; k < 4; ++k) {
      index = 2 * index + abs_value(ix[i + k]);
      signs += ix[i + k] != 0;
    }
    bits += quad.lengths[index] + signs;
  }
  return bits;
}

int count_scalefactor_bits(const granule_info& gi, int version_id, int gr, const int* scfsi) {
  if (version_id == 1) {
    const int s1 = slen1_by_compress[gi.scalefac_compress], s2 = slen2_by_compress[gi.scalefac_compress];
    if (gi.block_type == 2) return 18 * s1 + 18 * s2;
    const int group_bands[4] = {6, 5, 5, 5};
    int bits = 0;
    for (int g = 0; g < 4; ++g) {
      if (gr == 1 && scfsi[g]) continue;
      bits += group_bands[g] * (g < 2 ? s1 : s2);
    }
    return bits;
  }
  int bits = 0;
  for (int p = 0; p < 4; ++p) {
    const int n = gi.block_type == 2 ? gi.lsf_partition_row[p] / 3 * 3 : gi.lsf_partition_row[p];
    bits += n * gi.slen[p];
  }
  return bits;
}

void finish_granule(granule_info& gi, const int* ix, int version_id, int gr, const int* scfsi,
                    const sfb_bounds_record& bands) {
  gi.scalefac_bits = count_scalefactor_bits(gi, version_id, gr, scfsi);
  gi.part2_3_length = gi.scalefac_bits + count_huffman_bits(gi, ix, bands);
}

bool fill_with_stuffing(frame_data& frame, const encoder_settings& settings, const frame_header& header) {
  int used = 0;
  for (int gr = 0; gr < settings.granules; ++gr)
    for (int ch = 0; ch < settings.out_channels; ++ch) used += frame.si.gr[gr][ch].part2_3_length;
  frame.si.stuffing_bits = main_data_space_bits(settings, header) - used;
  return frame.si.stuffing_bits >= 0;
}

void long_granule(granule_info& gi, int big_values, int table, int global_gain) {
  gi.big_values = big_values;
  gi.global_gain = global_gain;
  gi.table_select[0] = gi.table_select[1] = gi.table_select[2] = table;
  gi.region0_count = 7;
  gi.region1_count = 7;
}

int lsf_scalefac_compress(const int slen[4]) {
  return ((slen[0] * 5 + slen[1]) << 4) + (slen[2] << 2) + slen[3];
}

}  // namespace signal_test
