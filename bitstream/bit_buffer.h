// The output bit buffer of the encoder: bits appended most significant first, filled from
// the top byte downwards, complete bytes copied out after every frame.
#pragma once

#include <cstdint>
#include <memory>

constexpr int kBitBufferBytes = 16384;

struct bit_buffer {
  std::unique_ptr<uint8_t[]> buf;  // kBitBufferBytes, zero-filled by bs_open
  int size;
  uint32_t bit_total;  // bits written since bs_open, never reset
  int byte_index;      // the byte being filled; starts at size - 1 and moves down
  int free_bits;       // bits still free in that byte, 8 = empty
};

extern bit_buffer output_bit_buffer;

void bs_open(bit_buffer* bs);
void bs_alloc(bit_buffer* bs, int size);
void bs_put_bits(bit_buffer* bs, uint32_t value, int n);
// Copies every complete byte in stream order to `dest`; returns their number.
int bs_copy_out(uint8_t* dest, const bit_buffer* bs);
// The number of complete bytes bs_copy_out would copy now.
inline int bs_complete_bytes(const bit_buffer* bs) { return bs->size - 1 - bs->byte_index; }
void bs_rewind(bit_buffer* bs);
void bs_free(bit_buffer* bs);
