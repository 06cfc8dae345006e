// Huffman decoding merged with dequantisation, and the stereo steps: dec_dequantize turns
// one granule's main data into dequantised lines band by band through the band maps and
// records how far the non-zero data reaches; mid/side and intensity stereo (MPEG-1 and
// MPEG-2) act on a two-channel granule (ISO/IEC 11172-3 2.4.3.4; 13818-3 2.4.3.4).
#pragma once

#include "decoder/dec_header.h"
#include "decoder/dec_side_info.h"

// 0, or the bits by which the granule's data ran past its part2_3_length (the caller
// reports "rivlet: Can't rewind stream by %d bits!", puts the bit position back at the
// granule's end and gives the granule as silence).
[[nodiscard]] int dec_dequantize(dec_bit_reader* br, double spectrum[576], const int scalefactors[39],
                                 dec_granule_info* gi, int rate_index, int part2_bits);
void dec_mid_side(double spectrum[2][576]);
// Intensity stereo of one granule; scalefactors and granule info are the second channel's.
void dec_intensity_stereo(double spectrum[2][576], const int scalefactors[39], const dec_granule_info* gi,
                          int rate_index, int ms_stereo, int lsf);
