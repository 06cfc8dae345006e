// Polyphase synthesis: 32 subband samples of one time slot into 32 PCM samples of one
// channel, through a 64-point matrixing DCT into two 16-position ring buffers per channel
// (in dec_state) and a 544-entry window table, scaled to 16 bits, cut toward zero and
// clipped (ISO/IEC 11172-3 2.4.3.2, Annex A synthesis subband filter).
#pragma once

#include <cstdint>

struct dec_state;

constexpr int kDecSynthWindow = 544;  // 17 rows of 32: every coefficient twice per row
// Output scale of the synthesis: full scale maps to 32767.
constexpr long kDecSynthScale = 32767;

struct dec_synth_table_set {
  double window[kDecSynthWindow];
  // 1 / (2 cos(pi (2k + 1) / N)) for N = 64, 32, 16, 8, 4: the butterfly factors of the DCT.
  double cos64[16];
  double cos32[8];
  double cos16[4];
  double cos8[2];
  double cos4[1];
  // The matrixing as a table: rows 0..15 give V_0..V_15, rows 16..32 give -V_32..-V_48.
  double matrix[33][32];
};

void dec_init_synth_tables(dec_synth_table_set* tables, long scale);
// The tables of every decoder, built on first use (safe from several threads) with the
// scale kDecSynthScale, and never written afterwards.
const dec_synth_table_set& dec_synth_tables();

// out1[16 j] = V_j (j = 0..15) and out0[16 j] = -V_(32 + j) (j = 0..16), with
// V_i = sum_k bands[k] cos((16 + i)(2k + 1) pi / 64).
void dec_synth_dct(double* out0, double* out1, const double bands[32]);
// One step into the interleaved two-channel output at byte offset *out_bytes (channel 1 one
// sample further); adds 128 to *out_bytes and returns the clipped samples.
int dec_synth_channel(dec_state* state, const double bands[32], int channel, int16_t* out, int* out_bytes);
// One step of a one-channel stream: 32 samples at *out_bytes, which grows by 64.
int dec_synth_mono(dec_state* state, const double bands[32], int16_t* out, int* out_bytes);
