#include "bitstream/bit_buffer.h"

#include <new>

namespace {

// 2^k - 1 for k = 0..8.
constexpr uint32_t kLowMask[9] = {0x0, 0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F, 0x7F, 0xFF};

}  // namespace

bool bs_alloc(bit_buffer* bs, int size) {
  // The storage lives until bs_free at the end of the run; the OR-merging writer relies on
  // the zero fill.
  bs->buf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
  if (bs->buf == nullptr) {
    codec_fail(&bs->fault, CODEC_BUFFER_ALLOCATION_FAILED);
    return false;
  }
  bs->size = size;
  return true;
}

bool bs_open(bit_buffer* bs) {
  if (!bs_alloc(bs, kBitBufferBytes)) return false;
  bs->byte_index = bs->size - 1;
  bs->free_bits = 8;
  bs->bit_total = 0;
  return true;
}

void bs_put_bits(bit_buffer* bs, uint32_t value, int n) {
  // Every caller writes fields of at most 32 bits; a longer one would leave the stream
  // short of what its writer counted, so nothing is written and the run stops.
  if (!VELK_CHECK(&bs->fault, n >= 0 && n <= kMaxBitsPerWrite, "more than 32 bits in one write")) return;
  bs->bit_total += static_cast<uint32_t>(n);
  while (n > 0) {
    const int k = bs->free_bits < n ? bs->free_bits : n;
    n -= k;
    const uint32_t bits = (n >= 32 ? 0 : value >> n) & kLowMask[k];
    bs->buf[bs->byte_index] |= static_cast<uint8_t>(bits << (bs->free_bits - k));
    bs->free_bits -= k;
    if (bs->free_bits == 0) {
      bs->free_bits = 8;
      bs->byte_index -= 1;
      bs->buf[bs->byte_index] = 0;
    }
  }
}

int bs_copy_out(uint8_t* dest, const bit_buffer* bs) {
  int count = 0;
  for (int i = bs->size - 1; i > bs->byte_index; --i) dest[count++] = bs->buf[i];
  return count;
}

void bs_rewind(bit_buffer* bs) {
  if (bs->byte_index + 1 < bs->size) {
    bs->free_bits = 8;
    bs->byte_index = bs->size - 1;
    bs->buf[bs->size - 1] = 0;
  }
}

void bs_free(bit_buffer* bs) {
  bs->buf.reset();
}
