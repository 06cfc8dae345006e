// Checks on one MP3 frame's own bytes beyond its header, for the unit that finds the frames
// of damaged input: the CRC-16 over the header and the side information (ISO/IEC 11172-3
// 2.4.3.1), the Xing or Info frame that carries no audio, and where the frame's main data
// end, read from its side information (11172-3 2.4.1.7, 13818-3 2.4.1.7). Reads nothing
// outside [frame, frame + length) and allocates nothing.
#pragma once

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

// True when the frame carries no audio but a Xing or Info header, where the encoders that
// write one put it (behind the side information, no CRC): players skip such a frame. The
// same test as the first-frame read's: the tag's text at that offset, whatever the
// protection bit says; a frame too short to hold the text is no such frame.
bool mp3_is_xing_frame(const uint8_t* frame, int length);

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
};
[[nodiscard]] mp3_main_data mp3_frame_main_data(const uint8_t* frame, int length);
