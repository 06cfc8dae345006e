// Checks on one MP3 frame's own bytes beyond its header, for the unit that finds the frames
// of damaged input: the CRC-16 over the header and the side information (ISO/IEC 11172-3
// 2.4.3.1), the Xing or Info frame that carries no audio, and where the frame's main data
// end, read from its side information (11172-3 2.4.1.7, 13818-3 2.4.1.7). Reads nothing
// outside [frame, frame + length) and allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>

// Every check takes a frame whose header is one dec_frame_bytes accepts, `length` being the
// bytes the caller holds from the header on (the whole frame, or less at the end of the
// input). With any other header, or fewer than the 4 header bytes, it returns a safe value
// instead: false, false, and {0, 0, 0} for the main data.

// True when the frame's CRC-16 matches: the frame at `frame` (`length` bytes, header first)
// whose header says a CRC follows (protection bit 0). The CRC of ISO/IEC 11172-3 2.4.3.1
// (polynomial 0x8005, register 0xFFFF) over the header's last 16 bits and the side
// information (MPEG-1: 17 bytes mono, 32 two channels; MPEG-2/2.5: 9 or 17), compared with
// the 16 bits behind the header. False when `length` is too short to hold them. A header
// without protection: true (nothing to check).
[[nodiscard]] bool mp3_frame_crc_matches(const uint8_t* frame, int length);

// A frame that carries no audio but the counts of the stream it heads, as writers make it:
// a Xing tag (variable bitrate) or an Info tag (constant bitrate) right behind the side
// information, with or without the CRC's two bytes in front of it, or a VBRI tag 32 bytes
// after the header. Told by its content, whatever the header's protection, mode or bitrate
// says: players skip such a frame, and so does MP3 input.
enum mp3_info_kind : int { MP3_INFO_NONE = 0, MP3_INFO_XING = 1, MP3_INFO_INFO = 2, MP3_INFO_VBRI = 3 };
constexpr int kMp3TocEntries = 100;
struct mp3_info_frame {
  int kind;               // mp3_info_kind
  bool has_frames;
  uint32_t frames;        // audio frames of the stream
  bool has_bytes;
  uint32_t bytes;         // the stream's bytes, from the info frame's start
  bool has_toc;           // Xing and Info: entry i says where, in 256ths of `bytes`, the
  uint8_t toc[kMp3TocEntries];  // frame at i percent of the frames stands
};
// True when the frame is such a frame; its fields go to `info` when it is not null. A frame
// too short to hold the tag's text is no such frame; fields the frame cannot hold are absent.
bool mp3_read_info_frame(const uint8_t* frame, int length, mp3_info_frame* info);
inline bool mp3_is_info_frame(const uint8_t* frame, int length) { return mp3_read_info_frame(frame, length, nullptr); }
// Where in the stream's frames (from the frame behind the info frame, counted from 0) the
// byte `at` of the input stands, from the info frame's table of contents, `info_at` being
// where the info frame starts; -1 where the frame has no usable table.
double mp3_info_frame_position(const mp3_info_frame& info, long long info_at, long long at);

// Where a frame's own main data end, read from its side information: main_data_begin, and
// the main-data bytes of the run that are left unused behind the frame's own data
// (main_data_begin + the frame's main-data area - ceil(sum of part2_3_length / 8)). In a
// stream whose main data are packed back to back, the next frame's main_data_begin equals
// spare_bytes; a frame that follows damage is tested that way. spare_bytes may be negative
// for side information that claims more bits than there are. The main-data area is `length`
// less the header, the CRC and the side information; side-information bytes at or beyond
// `length` read as zero.
struct mp3_main_data {
  int main_data_begin;
  int spare_bytes;
  // The next frame's main_data_begin in such a stream: the spare bytes, at most the largest
  // main_data_begin (a writer whose reservoir is full leaves the rest unused).
  int next_begin;
  // Where the main-data area starts: bytes from the frame's start.
  int area_start;
};
[[nodiscard]] mp3_main_data mp3_frame_main_data(const uint8_t* frame, int length);
// Where the own bytes of a frame of `length` end, from its start: its side information, and
// its main data where they reach past it into its main-data area.
inline int mp3_own_end(int length, int spare_bytes, int area_start) {
  return std::max(area_start, length - std::max(spare_bytes, 0));
}
