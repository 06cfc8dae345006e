// Layer III frame driver: side information, the step back into the bit reservoir, and per
// granule the scalefactors, Huffman data and stereo processing, then the antialias
// butterflies, the hybrid filter bank (IMDCT, windowing, overlap-add) and the synthesis of
// each time slot; also the decoder's view of the frame for the analyzer
// (ISO/IEC 11172-3 2.4.3.4).
#pragma once

#include <cstdint>

#include "decoder/dec_header.h"
#include "decoder/dec_side_info.h"

struct dec_state;

// Decodes the frame state->frame whose body is in the current frame buffer; appends its PCM
// to `out` at *out_bytes and returns the clipped samples. A frame whose side information is
// refused, a granule whose Huffman data overrun, and, once a frame has been decoded, a frame
// whose reservoir is missing give silence of their length (state->concealed_samples); at
// the stream's start a frame whose reservoir is missing gives no samples.
int dec_layer3_frame(dec_state* state, int16_t* out, int* out_bytes);
// Silence of the length of the frame state->frame through the filter bank and the
// synthesis, as for a frame that cannot be decoded: appended to `out` like a frame's PCM.
// The observer's record shows its granules as silenced, with nothing decoded.
int dec_layer3_silence(dec_state* state, int16_t* out, int* out_bytes);
void dec_antialias(double spectrum[576], const dec_granule_info* gi);
// IMDCT, windowing and overlap-add of one channel's granule, with that channel's overlap
// blocks in the state.
void dec_hybrid(dec_state* state, const double spectrum[576], double out[18][32], int channel,
                const dec_granule_info* gi);
// One subband's transform with overlap-add: 18 lines in, 18 output slots written at
// out[0], out[32], ... (one column of the [18][32] block), 18 new overlap values.
void dec_imdct_36(const double in[18], const double prev[18], double next[18], const double window[36], double* out);
void dec_imdct_12(const double in[18], const double prev[18], double next[18], const double window[36], double* out);
