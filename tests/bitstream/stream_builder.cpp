/*
 * Sets up one stream in shared globals (settings, the_frame_header, the_frame_context, sfb_bounds,
 * output_bit_buffer) from a stream_config, writes hand-made frames through write_l3_frame, and
 * returns the bytes each step completes. begin_stream must run first, because every later function
 * reads those globals, including the band starts that count_huffman_bits uses. Each frame's
 * main_data_begin is the value write_l3_frame returned for the frame before it, kept in a
 * file-level variable. The counting functions fill in part2_3_length, and fill_with_stuffing then
 * spends the rest of the main-data area on stuffing. end_stream flushes the formatter and frees
 * the buffer, so the next stream needs another begin_stream.
 */
#include "tests/bitstream/stream_builder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "bitstream/side_info_queue.h"
#include "layer3/frame_header.h"
#include "layer3/mpeg_tables.h"

namespace signal_test {

namespace {

// The back pointer that write_l3_frame returned for the previous frame; begin_stream sets it to 0,
// so a stream's first frame points back nowhere.
int carried_main_data_begin = 0;

int abs_value(int v) { return v < 0 ? -v : v; }

// Bits of one big-value pair: the table's code length plus one sign bit per nonzero value. Table 0
// costs nothing. From table 16 on, each magnitude is capped at 15 for the lookup and adds
// size_or_linbits when it reaches 15, so (20, 3) costs lengths[16*15+3] + 2 + linbits.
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

}  // namespace

std::unique_ptr<frame_data> new_frame() {
  auto f = std::make_unique<frame_data>();
  // As the quantisation loops leave every granule: the long row of partition table 0.
  for (auto& gr : f->si.gr)
    for (granule_info& gi : gr) gi.lsf_partition_row = lsf_partition_table[0][0];
  return f;
}

void begin_stream(const stream_config& c) {
  load_default_settings();
  // MPEG-1 (version_id 1) has two granules of 576 samples, giving 1152 per frame; MPEG-2 has one
  // granule, giving 576.
  settings.granules = c.version_id == 1 ? 2 : 1;
  settings.frame_size = 576 * settings.granules;
  settings.mode = c.mode;
  settings.out_channels = c.mode == MODE_MONO ? 1 : 2;
  frame_header& h = the_frame_header;
  h = frame_header{};
  h.version_id = c.version_id;
  h.layer = 3;
  h.error_protection = c.crc ? 1 : 0;
  h.bitrate_index = c.bitrate_index;
  h.samplerate_index = c.samplerate_index;
  h.mode = c.mode;
  h.copyright = c.copyright;
  the_frame_context.header = &h;
  // Rows are indexed version_id * 3 + samplerate_index, so MPEG-1 at index 0 uses row 3. The
  // short-block starts follow the kLongBandStarts long starts in the same row.
  const int* row = sfb_boundary_table[c.version_id * 3 + c.samplerate_index];
  std::memcpy(sfb_bounds.long_starts, row, sizeof sfb_bounds.long_starts);
  std::memcpy(sfb_bounds.short_starts, row + kLongBandStarts, sizeof sfb_bounds.short_starts);
  bs_reset_formatter();
  bs_open(&output_bit_buffer);
  carried_main_data_begin = 0;
}

// Only the mean is used, multiplied by the granule count, to give the whole frame's main-data
// space.
int main_data_space_bits() {
  int bits = 0, mean = 0;
  compute_frame_bits(&settings, &the_frame_header, &bits, &mean);
  return mean * settings.granules;
}

std::string write_frame(frame_data& frame) {
  int bits = 0, mean = 0;
  compute_frame_bits(&settings, &the_frame_header, &bits, &mean);
  // The previous frame's return value becomes this frame's back pointer, and the new return value
  // is kept for the next frame.
  frame.si.main_data_begin = carried_main_data_begin;
  carried_main_data_begin = write_l3_frame(bits, &the_frame_context, frame.ix, &frame.si, frame.sf, &output_bit_buffer);
  std::vector<uint8_t> out(kBitBufferBytes);
  const int n = bs_copy_out(out.data(), &output_bit_buffer);
  // Rewinding after the copy-out means the next call returns only the bytes that frame completes.
  bs_rewind(&output_bit_buffer);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::string end_stream() {
  // The formatter may still hold frames, so it is flushed before the last copy-out; the buffer is
  // freed afterwards.
  flush_frame_formatter();
  std::vector<uint8_t> out(kBitBufferBytes);
  const int n = bs_copy_out(out.data(), &output_bit_buffer);
  bs_rewind(&output_bit_buffer);
  bs_free(&output_bit_buffer);
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

int count_huffman_bits(const granule_info& gi, const int* ix) {
  int bits = 0;
  if (gi.window_switching_flag && gi.block_type == 2) {
    // Bit-stream order of a short block: band, window, frequency.
    for (int b = 0; b < 13; ++b) {
      const int start = sfb_bounds.short_starts[b], end = sfb_bounds.short_starts[b + 1];
      const int table = start < 12 ? gi.table_select[0] : gi.table_select[1];
      for (int w = 0; w < 3; ++w)
        for (int k = start; k < end; k += 2) bits += pair_bits(table, ix[3 * k + w], ix[3 * (k + 1) + w]);
    }
  } else {
    // Region ends come from the counts; with 7 and 7, as long_granule sets them, r1 =
    // long_starts[8] and r2 = long_starts[16].
    const int r1 = sfb_bounds.long_starts[gi.region0_count + 1];
    const int r2 = sfb_bounds.long_starts[gi.region0_count + gi.region1_count + 2];
    for (int i = 0; i < 2 * gi.big_values; i += 2) {
      const int table = i < r1 ? gi.table_select[0] : i < r2 ? gi.table_select[1] : gi.table_select[2];
      bits += pair_bits(table, ix[i], ix[i + 1]);
    }
  }
  // Count1 quadruples follow the 2 * big_values values. Each index reads the four magnitudes as
  // bits, so 1,0,1,1 gives 11, plus one sign bit per nonzero value.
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
  // For MPEG-1 long blocks the groups hold 6, 5, 5, 5 bands, using slen1 for the first two groups
  // and slen2 for the rest. The second granule skips groups whose scfsi is set; with s1=2, s2=3
  // and no scfsi the total is 12+10+15+15 = 52.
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
    // For MPEG-2, short blocks round each partition's band count down to a multiple of 3 before
    // multiplying by its slen.
    const int n = gi.block_type == 2 ? gi.lsf_partition_row[p] / 3 * 3 : gi.lsf_partition_row[p];
    bits += n * gi.slen[p];
  }
  return bits;
}

void finish_granule(granule_info& gi, const int* ix, int version_id, int gr, const int* scfsi) {
  gi.scalefac_bits = count_scalefactor_bits(gi, version_id, gr, scfsi);
  gi.part2_3_length = gi.scalefac_bits + count_huffman_bits(gi, ix);
}

bool fill_with_stuffing(frame_data& frame) {
  int used = 0;
  for (int gr = 0; gr < settings.granules; ++gr)
    for (int ch = 0; ch < settings.out_channels; ++ch) used += frame.si.gr[gr][ch].part2_3_length;
  // A negative remainder is stored as it is, and the function returns false.
  frame.si.stuffing_bits = main_data_space_bits() - used;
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
  // Packs the lengths as ((slen0*5 + slen1) << 4) + (slen2 << 2) + slen3; {1, 2, 3, 0} gives 112 +
  // 12 + 0 = 124.
  return ((slen[0] * 5 + slen[1]) << 4) + (slen[2] << 2) + slen[3];
}

}  // namespace signal_test
