// The MPEG frame header of the stream being written (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3).
#pragma once

struct frame_header {
  int version_id;        // 1 = MPEG-1, 0 = MPEG-2 (lower sampling frequencies)
  int layer;             // always 3
  int error_protection;  // 1 = CRC-16 present
  int bitrate_index;     // 0..14
  int samplerate_index;  // 0..2
  int padding_bit;
  int private_bit;       // always 0
  int mode;              // channel_mode
  int mode_extension;    // 0, or 2 = mid/side in this frame
  int copyright;
  int original;
  int emphasis;
};
