// Frame header and bit readers: dec_parse_header turns a header word into dec_frame_info
// with the Layer III frame size, and the bounded bit readers read side information,
// scalefactors and Huffman data from the current frame buffer (ISO/IEC 11172-3 2.4.1.3,
// 2.4.2.3; 13818-3 2.4.2.3).
#pragma once

#include <cstdint>
#include <string>

#include "decoder/dec_messages.h"

constexpr int kDecBitrateIndexes = 16;
constexpr int kDecSynthWindowBase = 257;

// Header field widths and positions, first header byte in the top bits of the word.
constexpr uint32_t kDecSyncMask = 0xFFE00000u;   // 11 sync bits
constexpr int kDecHeaderBytes = 4;
constexpr int kDecCrcBits = 16;

// The header of the frame being decoded.
struct dec_frame_info {
  int channels;        // 1 when mode is 3, else 2
  int lsf;             // 1 for MPEG-2 and MPEG-2.5
  int mpeg25;
  int layer;           // 1, 2, 3; 4 = reserved pattern
  int crc_present;
  int bitrate_index;
  int rate_index;      // 0..8, index into dec_sample_rates
  int padding;
  int private_bit;
  int mode;
  int mode_extension;  // joint stereo: bit 1 mid/side, bit 0 intensity
  int copyright;
  int original;
  int emphasis;
  int frame_size;      // Layer III body bytes: frame length less the 4 header bytes
};

extern const int dec_kbps_table[2][3][kDecBitrateIndexes];
extern const int dec_sample_rates[9];
extern const int dec_synth_window_base[kDecSynthWindowBase];

// Results of dec_parse_header beyond the two the parse itself defines.
constexpr int kDecHeaderRefused = 0;     // free format or reserved layer: no frame size
constexpr int kDecHeaderParsed = 1;      // fields written; Layer III frames also have a size
constexpr int kDecHeaderFatal = -1;      // sample-rate bits 3: "Stream error"

// Fills `frame` from the header word; reports a message for each header it does not decode.
// The fatal case reports "Stream error" and returns kDecHeaderFatal: the caller ends the
// stream and the program that owns it ends the process.
[[nodiscard]] int dec_parse_header(dec_frame_info* frame, uint32_t header_word, dec_messages* messages);
// True for a header the decoder decodes: sync, version, Layer III, bitrate 1..14, rate.
bool dec_header_supported(uint32_t header_word);
// Bytes of a Layer III frame, header included: 144000 x kbit/s / rate (72000 for MPEG-2 and
// 2.5), remainder dropped, plus the padding byte. The one formula of the decoder and the sync.
int dec_layer3_frame_bytes(int lsf, int rate_index, int bitrate_index, int padding);

// Bit position in the current frame buffer: byte offset and bit (0 = most significant).
// Bytes at or beyond `end` read as zero, so no read leaves the buffer.
struct dec_bit_reader {
  const uint8_t* buffer;
  int ptr;
  int index;
  int end;
};

void dec_set_bit_buffer(dec_bit_reader* br, const uint8_t* buffer, int byte_offset, int end_offset);
int dec_get_bits(dec_bit_reader* br, int n);       // n 0..17
int dec_get_bits_fast(dec_bit_reader* br, int n);  // n + index at most 16
int dec_get_bit(dec_bit_reader* br);
// Moves the position forward by n bits without reading.
void dec_skip_bits(dec_bit_reader* br, int n);
// The position in bits from the buffer's start, and a return to one taken earlier.
int dec_bit_position(const dec_bit_reader* br);
void dec_set_bit_position(dec_bit_reader* br, int bits);

// Descriptions of a header for a person: three lines, or one.
std::string dec_describe_header_long(const dec_frame_info* frame);
std::string dec_describe_header_short(const dec_frame_info* frame);
