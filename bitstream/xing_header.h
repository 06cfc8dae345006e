// Xing VBR header: xing_reserve_frame writes a silent frame as the stream's first frame,
// xing_match_first_frame gives it the first audio frame's mode byte, xing_add_frame_pos records
// the stream's byte count after every frame, xing_write_tag fills the reserved frame of the
// closed output file with the header (frame count, file size, 100-entry table of contents,
// VBR scale); all on the caller's xing_state. xing_parse reads such a header from MP3 input.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "layer3/codec_status.h"
#include "layer3/frame_header.h"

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
constexpr int kXingTocEntries = 100;
// Bytes xing_parse may read past the "Xing" text: flags, frames, bytes, TOC and scale.
constexpr int kXingFieldsBytes = 120;
// The largest reserved frame (32 kHz MPEG-1, 16 kHz MPEG-2).
constexpr int kXingMaxFrameBytes = 288;

// The header of one stream while it is made: the reserved frame's layout and the stream's
// byte count after each frame.
struct xing_state {
  int version_code = 0;  // 0 MPEG-1, 1 MPEG-2
  int frame_size = 0;    // bytes of the reserved frame
  int tag_offset = 0;    // "Xing" in that frame: 4 + side-information bytes
  std::vector<int> positions;  // stream bytes after each frame, in frame order
  int position_count = 0;
  int position_capacity = 0;
  bool positions_lost = false;  // the list could not grow: the table of contents would be wrong
  uint8_t image[kXingMaxFrameBytes] = {};  // the header frame while it is composed
};

// Starts the position list and writes the frame that the header later fills: a Layer III
// frame of 64 kbps in the stream's version (MPEG-1 or MPEG-2) and sample rate, without padding
// or CRC, with the header's mode, copyright, original and emphasis, empty side information and
// a zero payload. A file whose run ends before xing_write_tag (an interrupted run, an output
// that cannot be rewritten) thus begins with a frame that players sync on and play as
// silence. Refuses a sample-rate index other than 0..2 (CODEC_ILLEGAL_SAMPLERATE_INDEX) and a
// frame too short for the header (CODEC_XING_FRAME_TOO_SHORT), writing nothing.
[[nodiscard]] codec_status xing_reserve_frame(xing_state* xing, bit_buffer* bs, const frame_header* header);

// `stream` holds the stream's first `count` bytes: the reserved frame and the first audio
// frame's header behind it. Gives the reserved frame the header bytes the finished header
// takes from that frame (its mode extension is known only once the frame is made), so that
// the reserved frame's header and side information are already the finished file's. Does
// nothing when the audio frame's header is not among the bytes.
void xing_match_first_frame(const xing_state* xing, uint8_t* stream, int count);

// Records the stream's byte count after a frame. When the list cannot grow, the positions
// are dropped and positions_lost is set: xing_write_tag will fail rather than write a wrong
// table of contents, and the caller says why.
void xing_add_frame_pos(xing_state* xing, int bytes);

// Writes the header over the reserved first frame of the closed file at `path`.
// Contract: returns 0 when the header was written and -1 on every failure (no frame
// recorded, the file cannot be opened or is empty, the write or the close fails); it prints
// nothing, so the caller reports a failed rewrite; the file is closed on every path.
[[nodiscard]] int xing_write_tag(xing_state* xing, const char* path, int vbr_scale);

// 1 and the record filled when the frame holds a Xing header, else 0. `frame` starts at the
// frame's first header byte; up to "Xing" offset + kXingFieldsBytes bytes are read (156 at
// most), so the caller provides that many (zero-filled past the data it has).
int xing_parse(xing_tag_info* info, const uint8_t* frame);
// 1 when "Xing" stands at the offset the frame's version and mode give.
int xing_has_tag(const uint8_t* frame);
// 1 when "Info" stands there: the same header as other encoders write it into a
// constant-bitrate stream's first frame.
int xing_has_info_tag(const uint8_t* frame);
// Byte offset of a playing position given in percent (0..100).
int xing_seek_point(const uint8_t* toc, int file_bytes, float percent);
// Four bytes, most significant first.
void store_be32(uint8_t* dest, int value);
