// Frame lengths and streams of Layer III headers: the header word of four bytes, the length
// of the frame a header starts, and the rule that keeps one stream at one version, layer and
// sample rate (ISO/IEC 11172-3 2.4.2.3; 13818-3 2.4.2.3). Where the frames of damaged input
// are is the MP3 input's concern (input/mp3_frames.h).
#pragma once

#include <cstdint>

// The four bytes at `bytes` as a header word, first byte in the top bits.
uint32_t dec_header_word(const uint8_t* bytes);
// Whole frame length in bytes for a header the decoder decodes, else 0.
int dec_frame_bytes(uint32_t header_word);
// True when both headers have the same version, layer and sample rate: frames that can
// follow each other in one stream (the channel mode may change).
bool dec_same_stream(uint32_t a, uint32_t b);
