// A test-side reader of Layer III streams (ISO/IEC 11172-3 2.4.1, 13818-3): frame headers,
// frame lengths and side information, so that tests can check a stream against the rules
// independently of the encoder's own decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk_test {

struct granule_fields {
  int part2_3_length, big_values, global_gain, scalefac_compress, window_switching_flag;
  int block_type, mixed_block_flag, table_select[3], subblock_gain[3], region0_count, region1_count;
  int preflag, scalefac_scale, count1table_select;
};

struct frame_fields {
  size_t offset = 0;         // byte offset of the header in the stream
  int length = 0;            // bytes
  int version_id = 0;        // 1 MPEG-1, 0 MPEG-2
  int protection = 0;        // 1 = CRC present
  int bitrate_index = 0, samplerate_index = 0, padding = 0, private_bit = 0;
  int mode = 0, mode_extension = 0, copyright = 0, original = 0, emphasis = 0;
  int bitrate_kbps = 0, sample_rate = 0, channels = 0, granules = 0;
  uint16_t crc = 0;
  int main_data_begin = 0;
  int scfsi[2][4] = {};
  granule_fields gr[2][2] = {};
  int side_info_bytes = 0;   // after the header and the CRC
};

struct stream_walk {
  std::vector<frame_fields> frames;
  size_t end = 0;            // offset where the walk stopped
  std::string problem;       // empty when the walk reached the end cleanly (or an ID3v1 tag)
};

// Walks frame by frame from `start`; stops at the end, at an ID3v1 tag or at a bad header.
stream_walk walk_stream(const std::string& mp3, size_t start = 0);

// The CRC-16 of 11172-3 (polynomial 0x8005, register 0xFFFF) over the header's last 16 bits
// and the side information of the frame at `f`.
uint16_t frame_crc(const std::string& mp3, const frame_fields& f);

// The first frame from `first` on whose loss with its main data costs the frame behind it
// (whose main data begin in it) and no more; the frame count when there is none.
size_t frame_whose_loss_costs_the_next(const stream_walk& walk, size_t first);

}  // namespace velk_test
