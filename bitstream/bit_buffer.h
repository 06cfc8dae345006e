// The output bit buffer of the encoder: bits appended most significant first, filled from
// the top byte downwards, complete bytes copied out after every frame (bs_open,
// bs_put_bits, bs_copy_out, bs_rewind, bs_free). The caller owns the record; a storage
// that cannot be allocated and an over-long write are recorded in its fault.
#pragma once

#include <cstdint>
#include <memory>

#include "layer3/codec_status.h"

constexpr int kBitBufferBytes = 16384;
// The most bits one bs_put_bits call takes.
constexpr int kMaxBitsPerWrite = 32;

struct bit_buffer {
  std::unique_ptr<uint8_t[]> buf;  // kBitBufferBytes, zero-filled by bs_open
  int size = 0;
  uint32_t bit_total = 0;  // bits written since bs_open, never reset
  int byte_index = 0;      // the byte being filled; starts at size - 1 and moves down
  int free_bits = 8;       // bits still free in that byte, 8 = empty
  codec_status fault;
};

// Allocates the storage and starts an empty stream; false when the storage cannot be
// allocated (CODEC_BUFFER_ALLOCATION_FAILED in bs->fault).
[[nodiscard]] bool bs_open(bit_buffer* bs);
[[nodiscard]] bool bs_alloc(bit_buffer* bs, int size);
// Appends the n low bits of value; more than kMaxBitsPerWrite bits are an internal error
// and write nothing.
void bs_put_bits(bit_buffer* bs, uint32_t value, int n);
// Copies every complete byte in stream order to `dest`; returns their number.
int bs_copy_out(uint8_t* dest, const bit_buffer* bs);
// The number of complete bytes bs_copy_out would copy now.
inline int bs_complete_bytes(const bit_buffer* bs) { return bs->size - 1 - bs->byte_index; }
void bs_rewind(bit_buffer* bs);
void bs_free(bit_buffer* bs);
