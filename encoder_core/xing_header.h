// Xing VBR header: a reserved first frame, the stream position after every frame, the
// header written into the closed output file, and the parser for MP3 input.
#pragma once

#include <cstdint>

#include "encoder_core/bit_buffer.h"

struct xing_tag_info {
  int is_mpeg1;
  int samplerate;
  int flags;          // 1 frames, 2 bytes, 4 table of contents, 8 VBR scale
  int frames;
  int bytes;
  int vbr_scale;      // -1 when absent
  uint8_t toc[100];
};

constexpr int kXingFramesFlag = 1;
constexpr int kXingBytesFlag = 2;
constexpr int kXingTocFlag = 4;
constexpr int kXingScaleFlag = 8;

int xing_reserve_frame(bit_buffer* bs, int version_code, int mode, int samplerate_index);
void xing_add_frame_pos(int bytes);
// 0 when the header was written, -1 otherwise.
[[nodiscard]] int xing_write_tag(const char* path, int vbr_scale);
int xing_parse(xing_tag_info* info, const uint8_t* frame);
int xing_has_tag(const uint8_t* frame);
int xing_seek_point(const uint8_t* toc, int file_bytes, float percent);
void store_be32(uint8_t* dest, int value);
