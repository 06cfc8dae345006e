/*
 * Builds the synthesis tables once and runs the polyphase synthesis of one time slot.
 * dec_synth_dct writes 33 matrixed values into a channel's two ring rows, and dec_synth_channel
 * windows 16 ring positions into 32 clipped samples. Channel 0 moves state->synth_offset one
 * position back and channel 1 takes the offset channel 0 left, so within a slot channel 0 must run
 * first. dec_synth_mono runs channel 0 into a scratch block and keeps only its samples.
 */
#include "decoder/dec_synth.h"
#include "layer3/layer3_constants.h"

#include <cmath>
#include <memory>

#include "decoder/dec_header.h"
#include "decoder/dec_interface.h"

namespace {

void butterfly_factors(double* table, int n) {
  // There are n / 4 factors for each size, for example 16 for n = 64.
  for (int k = 0; k < n / 4; ++k) table[k] = 1.0 / (2.0 * std::cos(kPi * (2 * k + 1) / n));
}

// Writes one sample: clipped to 16 bits, otherwise cut toward zero. A value that is not a
// number (only from corrupt data) writes 0.
int write_sample(int16_t* dest, double sum) {
  if (sum > 32767.0) {
    *dest = 32767;
    return 1;
  }
  if (sum < -32768.0) {
    *dest = -32768;
    return 1;
  }
  *dest = sum == sum ? static_cast<int16_t>(static_cast<int>(sum)) : 0;
  return 0;
}

}  // namespace

void dec_init_synth_tables(dec_synth_table_set* t, long scale) {
  butterfly_factors(t->cos64, 64);
  butterfly_factors(t->cos32, 32);
  butterfly_factors(t->cos16, 16);
  butterfly_factors(t->cos8, 8);
  butterfly_factors(t->cos4, 4);
  for (int k = 0; k < 32; ++k) {
    for (int j = 0; j < 16; ++j) t->matrix[j][k] = std::cos((16 + j) * (2 * k + 1) * kPi / 64.0);
    for (int j = 0; j <= 16; ++j) t->matrix[16 + j][k] = -std::cos((48 + j) * (2 * k + 1) * kPi / 64.0);
  }
  // value(i) for i = 0..511: the base window mirrored, the sign starting negative and
  // turning every 64 values.
  for (int r = 0; r <= 16; ++r) {
    // Entry i = 32c + r, with r in 0..16 and c in 0..15, covers 0..512. Past 256 the index
    // mirrors, so i = 300 reads base entry 212. Each value goes into columns c and c + 16 of row
    // r, and the scale 32767 gives a factor of about 0.5.
    for (int c = 0; c < 16; ++c) {
      const int i = 32 * c + r;
      const int j = i <= 256 ? i : 512 - i;
      const double sign = (i / 64) % 2 == 0 ? -1.0 : 1.0;
      const double value = dec_synth_window_base[j] * static_cast<double>(scale) / 65536.0 * sign;
      t->window[32 * r + c] = value;
      t->window[32 * r + c + 16] = value;
    }
  }
}

const dec_synth_table_set& dec_synth_tables() {
  // A function-local static is initialised once, and other threads wait for it.
  static const std::unique_ptr<const dec_synth_table_set> tables = [] {
    auto built = std::make_unique<dec_synth_table_set>();
    dec_init_synth_tables(built.get(), kDecSynthScale);
    return std::unique_ptr<const dec_synth_table_set>(std::move(built));
  }();
  return *tables;
}

void dec_synth_dct(double* out0, double* out1, const double bands[32]) {
  const double(*matrix)[32] = dec_synth_tables().matrix;
  for (int j = 0; j < 33; ++j) {
    double v = 0.0;
    for (int k = 0; k < 32; ++k) v += matrix[j][k] * bands[k];
    if (j < 16) {
      out1[16 * j] = v;
    } else {
      out0[16 * (j - 16)] = v;
    }
  }
}

int dec_synth_channel(dec_state* st, const double bands[32], int channel, int16_t* out, int* out_bytes) {
  int16_t* samples = out + *out_bytes / 2 + channel;
  double(*ring)[kDecSynthRing] = st->synth_ring[channel];
  // Channel 0 steps back with wraparound (offset 0 becomes 15); channel 1 reuses channel 0's
  // position.
  const int p = channel == 0 ? (st->synth_offset - 1) & 15 : st->synth_offset;
  const double* b;
  int q;
  // In both branches b is the ring that received V_0..V_15, and q is the odd position of the
  // newest column in it. For example, p = 4 writes ring[0] at 4 and ring[1] at 5, then reads
  // ring[1] with q = 5.
  if (p & 1) {
    b = ring[0];
    q = p;
    dec_synth_dct(ring[1] + ((p + 1) & 15), ring[0] + p, bands);
  } else {
    b = ring[1];
    q = p + 1;
    dec_synth_dct(ring[0] + p, ring[1] + p + 1, bands);
  }
  st->synth_offset = p;

  const double* w = dec_synth_tables().window + 16 - q;
  int clipped = 0;
  // First 16 samples: even window positions add and odd ones subtract.
  for (int j = 0; j < 16; ++j) {
    double sum = 0.0;
    for (int k = 0; k < 16; k += 2) sum += w[k] * b[k] - w[k + 1] * b[k + 1];
    clipped += write_sample(samples, sum);
    // Samples go into every second slot, interleaved with the other channel.
    samples += 2;
    b += 16;
    w += 32;
  }
  {
    // Sample 16 uses only the even positions. The window pointer then turns so that the last 15
    // samples read the window backwards, negated.
    double sum = 0.0;
    for (int k = 0; k < 16; k += 2) sum += w[k] * b[k];
    clipped += write_sample(samples, sum);
    samples += 2;
    b -= 16;
    w -= 32;
    w += 2 * q;
  }
  for (int j = 0; j < 15; ++j) {
    double sum = 0.0;
    for (int k = 0; k < 16; ++k) sum += w[-1 - k] * b[k];
    clipped += write_sample(samples, -sum);
    samples += 2;
    b -= 16;
    w -= 32;
  }
  *out_bytes += 128;
  return clipped;
}

int dec_synth_mono(dec_state* st, const double bands[32], int16_t* out, int* out_bytes) {
  int16_t pair[64];
  int offset = 0;
  const int clipped = dec_synth_channel(st, bands, 0, pair, &offset);
  int16_t* dest = out + *out_bytes / 2;
  for (int i = 0; i < 32; ++i) dest[i] = pair[2 * i];
  *out_bytes += 64;
  return clipped;
}
