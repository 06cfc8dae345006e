#include "bitstream/xing_header.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "layer3/encoder_settings.h"
#include "layer3/versions.h"

namespace {

constexpr int kVersionCodes = 2;         // 0 MPEG-1, 1 MPEG-2
constexpr int kSampleRateIndexes = 4;    // 3 is reserved
constexpr int kFrameHeaderBytes = 4;
constexpr int kEncoderTextBytes = 20;
// Header bytes and text after "Xing": flags, frames, bytes, TOC, scale, encoder text.
constexpr int kXingPayloadBytes = 4 + 4 + 4 + 4 + kXingTocEntries + 4 + kEncoderTextBytes;
constexpr int kFirstPositionCapacity = 100;
constexpr int kAllFlags = kXingFramesFlag | kXingBytesFlag | kXingTocFlag | kXingScaleFlag;
constexpr uint8_t kSampleRateBitsMask = 0x0C;
constexpr char kXingText[4] = {'X', 'i', 'n', 'g'};
constexpr char kInfoText[4] = {'I', 'n', 'f', 'o'};

// Side information bytes, [version code][0 two channels, 1 mono] (11172-3 2.4.1.7, 13818-3).
constexpr int xing_side_info_bytes[kVersionCodes][2] = {{32, 17}, {17, 9}};
// The header frame is a Layer III frame of 64 kbps without padding: 144 x 64000 / rate bytes
// for MPEG-1 at 44.1, 48 and 32 kHz and 72 x 64000 / rate for MPEG-2 at the halved rates,
// the same sizes. 64 kbps leaves room for the header in every case (the smallest, 192 bytes,
// against 21 + 140 for MPEG-2 stereo and 36 + 140 for MPEG-1 stereo), where 48 kbps would
// not (156 bytes at 22.05 kHz).
constexpr int xing_frame_sizes[3] = {208, 192, 288};
// Byte 1 of the header frame: sync, the version, Layer III, no CRC ([version code]).
constexpr uint8_t xing_header_byte1[kVersionCodes] = {0xFB, 0xF3};
// Byte 2 of the header frame: 64 kbps in the bitrate index nibble, index 5 for MPEG-1 and 8
// for MPEG-2 (11172-3 2.4.2.3, 13818-3 2.4.2.3), [version code].
constexpr uint8_t xing_bitrate_bits[kVersionCodes] = {0x50, 0x80};
// Sample rates of the sample-rate index, MPEG-1 (halved for MPEG-2); 99999 marks index 3.
constexpr int xing_samplerates[kSampleRateIndexes] = {44100, 48000, 32000, 99999};

static_assert(36 + kXingPayloadBytes <= kXingMaxFrameBytes, "the header fits the largest frame");

int read_be32(const uint8_t* p) {
  const uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return static_cast<int>(v);
}

// "Xing" offset of a frame from its header bytes, as the header writer placed it.
int tag_offset_of(const uint8_t* frame) {
  const int mpeg1 = (frame[1] >> 3) & 1;
  const bool mono = ((frame[3] >> 6) & 3) == 3;
  return xing_side_info_bytes[mpeg1 ? 0 : 1][mono ? 1 : 0] + kFrameHeaderBytes;
}

void release_positions(xing_state* xing) {
  std::vector<int>().swap(xing->positions);
  xing->position_count = 0;
  xing->position_capacity = 0;
}

// The header frame's four header bytes, from those of the first audio frame: its sample rate
// and its mode byte (mode, mode extension, copyright, original, emphasis).
void put_frame_header(const xing_state* xing, const uint8_t* audio_header, uint8_t* dest) {
  dest[0] = 0xFF;
  dest[1] = xing_header_byte1[xing->version_code];
  dest[2] = static_cast<uint8_t>((audio_header[2] & kSampleRateBitsMask) | xing_bitrate_bits[xing->version_code]);
  dest[3] = audio_header[3];
}

// Composes the header frame in xing->image from the first audio frame's header bytes.
void compose_image(xing_state* xing, const uint8_t* audio_header, long long file_bytes, int vbr_scale) {
  uint8_t* img = xing->image;
  put_frame_header(xing, audio_header, img);

  uint8_t toc[kXingTocEntries] = {};
  const int count = xing->position_count;
  for (int i = 1; i < kXingTocEntries; ++i) {
    const int j = static_cast<int>(static_cast<long long>(i) * count / 100);
    // 64-bit products: a file of more than 8 MB would overflow 256 x position in 32 bits.
    const long long entry = 256LL * xing->positions[j] / file_bytes;
    toc[i] = static_cast<uint8_t>(entry > 255 ? 255 : entry < 0 ? 0 : entry);
  }

  uint8_t* p = img + xing->tag_offset;
  std::memcpy(p, kXingText, 4);
  store_be32(p + 4, kAllFlags);
  store_be32(p + 8, count);
  store_be32(p + 12, static_cast<int>(static_cast<uint32_t>(file_bytes)));
  std::memcpy(p + 16, toc, kXingTocEntries);
  store_be32(p + 16 + kXingTocEntries, vbr_scale);
  char text[kEncoderTextBytes + 1] = {};
  std::snprintf(text, sizeof text, "VELK%s", encoder_version_string());
  std::memcpy(p + 20 + kXingTocEntries, text, kEncoderTextBytes);
}

}  // namespace

void store_be32(uint8_t* dest, int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  dest[0] = static_cast<uint8_t>(v >> 24);
  dest[1] = static_cast<uint8_t>(v >> 16);
  dest[2] = static_cast<uint8_t>(v >> 8);
  dest[3] = static_cast<uint8_t>(v);
}

codec_status xing_reserve_frame(xing_state* xing, bit_buffer* bs, const frame_header* header) {
  codec_status status;
  release_positions(xing);
  xing->positions_lost = false;
  std::memset(xing->image, 0, sizeof xing->image);
  const frame_header& h = *header;
  if (!VELK_CHECK(&status, h.version_id == 0 || h.version_id == 1, "Xing header for an unknown MPEG version")) {
    return status;
  }
  // The header's version code counts the other way round: 0 MPEG-1, 1 MPEG-2.
  xing->version_code = 1 - h.version_id;
  xing->tag_offset = xing_side_info_bytes[xing->version_code][h.mode == MODE_MONO ? 1 : 0] + kFrameHeaderBytes;
  if (h.samplerate_index < 0 || h.samplerate_index > 2) {
    codec_fail(&status, CODEC_ILLEGAL_SAMPLERATE_INDEX, h.samplerate_index);
    return status;
  }
  xing->frame_size = xing_frame_sizes[h.samplerate_index];
  if (xing->frame_size < xing->tag_offset + kXingPayloadBytes) {
    codec_fail(&status, CODEC_XING_FRAME_TOO_SHORT, xing->frame_size);
    return status;
  }
  // The header bytes an audio frame of the stream would have; no frame has decided its mode
  // extension yet (xing_match_first_frame puts the first one's in).
  const uint8_t audio_header[kFrameHeaderBytes] = {
      0xFF, 0, static_cast<uint8_t>((h.samplerate_index & 3) << 2),
      static_cast<uint8_t>(((h.mode & 3) << 6) | ((h.copyright & 1) << 3) | ((h.original & 1) << 2) | (h.emphasis & 3))};
  uint8_t frame_header_bytes[kFrameHeaderBytes];
  put_frame_header(xing, audio_header, frame_header_bytes);
  // Header, then zero side information (no main data: every granule decodes as silence) and
  // a zero payload.
  for (int i = 0; i < xing->frame_size; ++i) bs_put_bits(bs, i < kFrameHeaderBytes ? frame_header_bytes[i] : 0, 8);
  return status;
}

void xing_match_first_frame(const xing_state* xing, uint8_t* stream, int count) {
  const int audio = xing->frame_size;
  if (audio <= 0 || count < audio + kFrameHeaderBytes || stream[audio] != 0xFF) return;
  put_frame_header(xing, stream + audio, stream);
}

void xing_add_frame_pos(xing_state* xing, int bytes) {
  if (xing->positions_lost) return;
  if (xing->position_count == xing->position_capacity) {
    const int capacity = xing->position_capacity == 0 ? kFirstPositionCapacity : 2 * xing->position_capacity;
    try {
      xing->positions.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
      xing->positions_lost = true;
      release_positions(xing);
      return;
    }
    xing->position_capacity = capacity;
  }
  xing->positions[static_cast<size_t>(xing->position_count++)] = bytes;
}

int xing_write_tag(xing_state* xing, const char* path, int vbr_scale) {
  if (xing->position_count == 0 || xing->positions_lost || path == nullptr) return -1;
  FILE* file = std::fopen(path, "rb+");
  if (file == nullptr) return -1;

  std::memset(xing->image, 0, sizeof xing->image);
  long long file_bytes = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) file_bytes = std::ftell(file);
  bool ok = file_bytes > 0;
  // A file that ends before the first audio frame's header leaves zeros in its place.
  uint8_t audio_header[kFrameHeaderBytes] = {};
  if (ok && std::fseek(file, xing->frame_size, SEEK_SET) == 0) {
    if (std::fread(audio_header, 1, kFrameHeaderBytes, file) < static_cast<size_t>(kFrameHeaderBytes)) std::clearerr(file);
  }
  if (ok) ok = std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    compose_image(xing, audio_header, file_bytes, vbr_scale);
    const size_t size = static_cast<size_t>(xing->frame_size);
    ok = std::fwrite(xing->image, 1, size, file) == size;
  }
  // The close flushes the rewrite, so its failure is a failed write too.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) return -1;
  release_positions(xing);
  return 0;
}

int xing_has_tag(const uint8_t* frame) {
  return std::memcmp(frame + tag_offset_of(frame), kXingText, 4) == 0 ? 1 : 0;
}

int xing_has_info_tag(const uint8_t* frame) {
  return std::memcmp(frame + tag_offset_of(frame), kInfoText, 4) == 0 ? 1 : 0;
}

int xing_parse(xing_tag_info* info, const uint8_t* frame) {
  info->flags = 0;
  if (!xing_has_tag(frame)) return 0;
  const int mpeg1 = (frame[1] >> 3) & 1;
  const int samplerate_index = (frame[2] >> 2) & 3;
  info->is_mpeg1 = mpeg1;
  info->samplerate = xing_samplerates[samplerate_index];
  if (!mpeg1) info->samplerate /= 2;

  const uint8_t* p = frame + tag_offset_of(frame) + 4;
  info->flags = read_be32(p);
  p += 4;
  if (info->flags & kXingFramesFlag) {
    info->frames = read_be32(p);
    p += 4;
  }
  if (info->flags & kXingBytesFlag) {
    info->bytes = read_be32(p);
    p += 4;
  }
  if (info->flags & kXingTocFlag) {
    std::memcpy(info->toc, p, kXingTocEntries);
    p += kXingTocEntries;
  }
  info->vbr_scale = -1;
  if (info->flags & kXingScaleFlag) info->vbr_scale = read_be32(p);
  return 1;
}

int xing_seek_point(const uint8_t* toc, int file_bytes, float percent) {
  double p = percent;
  if (!(p >= 0)) p = 0;  // NaN counts as the start
  if (p > 100) p = 100;
  int a = static_cast<int>(p);
  if (a > 99) a = 99;
  const double fa = toc[a];
  const double fb = a <= 98 ? toc[a + 1] : 256;
  return static_cast<int>((fa + (p - a) * (fb - fa)) * file_bytes / 256.0);
}
