// Checks on one MP3 frame's own bytes beyond its header: its CRC, the Xing or Info frame,
// and the end of its main data. The side information is walked with the field widths the
// formatter writes and the decoder reads, so a width lives in one place.
#include "input/mp3_frame_checks.h"

#include <algorithm>
#include <cstring>

#include "bitstream/l3_formatter.h"
#include "bitstream/xing_header.h"
#include "decoder/dec_header.h"
#include "decoder/dec_side_info.h"
#include "decoder/dec_sync.h"
#include "layer3/layer3_constants.h"

namespace {

constexpr int kBitsPerByte = 8;
constexpr int kCrcBytes = kDecCrcBits / kBitsPerByte;
// The header's bits the CRC covers: bitrate_index to emphasis, behind sync, version, layer
// and protection bit.
constexpr int kCrcHeaderBits = kHeaderBits - (kSyncwordBits + kIdBits + kLayerBits + kProtectionBits);
static_assert(kCrcHeaderBits == 16, "the CRC covers the header's last two bytes");

// A granule's block fields take as many bits with window switching as without.
constexpr int kSwitchedBlockBits =
    kBlockTypeBits + kMixedBlockFlagBits + 2 * kTableSelectBits + kShortWindows * kSubblockGainBits;
constexpr int kRegionBlockBits = 3 * kTableSelectBits + kRegion0CountBits + kRegion1CountBits;
static_assert(kSwitchedBlockBits == kRegionBlockBits, "both forms of a granule's side information are one width");

// Side-information bits of one granule of one channel: 59 (MPEG-1) or 63 (MPEG-2 and 2.5).
constexpr int granule_bits(bool lsf) {
  return kPart23LengthBits + kBigValuesBits + kGlobalGainBits +
         (lsf ? kScalefacCompressBitsMpeg2 : kScalefacCompressBitsMpeg1) + kWindowSwitchingFlagBits +
         kRegionBlockBits + (lsf ? 0 : kPreflagBits) + kScalefacScaleBits + kCount1TableSelectBits;
}

constexpr int granules_of(bool lsf) { return lsf ? 1 : kMaxGranules; }

// Bits in front of the granules: main_data_begin, private bits and (MPEG-1) scfsi.
constexpr int private_bits(bool lsf, int channels) {
  if (lsf) return channels == 1 ? kPrivateBitsMpeg2Mono : kPrivateBitsMpeg2Stereo;
  return channels == 1 ? kPrivateBitsMpeg1Mono : kPrivateBitsMpeg1Stereo;
}
constexpr int main_data_begin_bits(bool lsf) { return lsf ? kMainDataBeginBitsMpeg2 : kMainDataBeginBitsMpeg1; }
constexpr int scfsi_bits(bool lsf, int channels) { return lsf ? 0 : channels * kScfsiGroups * kScfsiBits; }

constexpr int side_info_bits(bool lsf, int channels) {
  return main_data_begin_bits(lsf) + private_bits(lsf, channels) + scfsi_bits(lsf, channels) +
         granules_of(lsf) * channels * granule_bits(lsf);
}
// The walk below and dec_side_info_bytes must describe the same layout.
static_assert(side_info_bits(false, 1) == 17 * kBitsPerByte && side_info_bits(false, 2) == 32 * kBitsPerByte &&
                  side_info_bits(true, 1) == 9 * kBitsPerByte && side_info_bits(true, 2) == 17 * kBitsPerByte,
              "side-information widths add up to the side-information bytes");

// The tags' texts, and where a VBRI tag stands: behind the header and 32 bytes.
constexpr int kInfoTextBytes = 4;
constexpr int kVbriAt = kDecHeaderBytes + 32;

// Where the parts of a frame lie, from its header.
struct frame_layout {
  bool lsf;
  int channels;
  bool crc_present;
  int side_info_offset;  // bytes from the frame's start
  int side_info_bytes;
};

// False when the frame holds no header the decoder decodes.
bool read_layout(const uint8_t* frame, int length, frame_layout* layout) {
  if (frame == nullptr || length < kDecHeaderBytes) return false;
  const uint32_t word = dec_header_word(frame);
  if (dec_frame_bytes(word) == 0) return false;
  dec_frame_info info{};
  dec_messages messages{};
  if (dec_parse_header(&info, word, &messages) != kDecHeaderParsed) return false;
  layout->lsf = info.lsf != 0;
  layout->channels = info.channels;
  layout->crc_present = info.crc_present != 0;
  layout->side_info_offset = kDecHeaderBytes + (layout->crc_present ? kCrcBytes : 0);
  layout->side_info_bytes = dec_side_info_bytes(info.lsf, info.channels);
  return true;
}

}  // namespace

bool mp3_frame_crc_matches(const uint8_t* frame, int length) {
  frame_layout f{};
  if (!read_layout(frame, length, &f)) return false;
  if (!f.crc_present) return true;
  const int covered_end = f.side_info_offset + f.side_info_bytes;
  if (length < covered_end) return false;
  uint16_t crc = crc_update(kCrcInitial, dec_header_word(frame), kCrcHeaderBits);
  for (int i = f.side_info_offset; i < covered_end; ++i) crc = crc_update(crc, frame[i], kBitsPerByte);
  const int stored = frame[kDecHeaderBytes] << kBitsPerByte | frame[kDecHeaderBytes + 1];
  return crc == stored;
}

bool mp3_read_info_frame(const uint8_t* frame, int length, mp3_info_frame* info) {
  frame_layout f{};
  if (!read_layout(frame, length, &f)) return false;
  const auto text_at = [&](int at, const char* text) {
    return at + kInfoTextBytes <= length && std::memcmp(frame + at, text, kInfoTextBytes) == 0;
  };
  const auto be = [&](int at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << kBitsPerByte | frame[at + i];
    return v;
  };
  mp3_info_frame found{};
  // Writers put the Xing and Info tags behind the side information the header's version
  // and mode give, and some behind the CRC's two bytes as well; those that get the mode
  // wrong put them behind another side information's length.
  for (int side_info : {side_info_bits(f.lsf, f.channels) / kBitsPerByte, side_info_bits(false, 2) / kBitsPerByte,
                        side_info_bits(false, 1) / kBitsPerByte, side_info_bits(true, 1) / kBitsPerByte}) {
    for (int crc : {0, kCrcBytes}) {
      const int at = kDecHeaderBytes + crc + side_info;
      const bool xing = text_at(at, "Xing");
      if (!xing && !text_at(at, "Info")) continue;
      found.kind = xing ? MP3_INFO_XING : MP3_INFO_INFO;
      int field = at + kInfoTextBytes;
      if (field + 4 > length) break;
      const uint32_t flags = be(field, 4);
      field += 4;
      if ((flags & kXingFramesFlag) && field + 4 <= length) {
        found.has_frames = true;
        found.frames = be(field, 4);
        field += 4;
      }
      if ((flags & kXingBytesFlag) && field + 4 <= length) {
        found.has_bytes = true;
        found.bytes = be(field, 4);
        field += 4;
      }
      if ((flags & kXingTocFlag) && field + kMp3TocEntries <= length) {
        found.has_toc = true;
        std::memcpy(found.toc, frame + field, kMp3TocEntries);
      }
      break;
    }
    if (found.kind != MP3_INFO_NONE) break;
  }
  if (found.kind == MP3_INFO_NONE && text_at(kVbriAt, "VBRI")) {
    // "VBRI", version, delay and quality of 2 bytes each, then the bytes and the frames.
    found.kind = MP3_INFO_VBRI;
    const int bytes_at = kVbriAt + kInfoTextBytes + 6;
    if (bytes_at + 8 <= length) {
      found.has_bytes = true;
      found.bytes = be(bytes_at, 4);
      found.has_frames = true;
      found.frames = be(bytes_at + 4, 4);
    }
  }
  if (found.kind == MP3_INFO_NONE) return false;
  if (info != nullptr) *info = found;
  return true;
}

double mp3_info_frame_position(const mp3_info_frame& info, long long info_at, long long at) {
  if (!info.has_toc || !info.has_frames || !info.has_bytes || info.frames == 0 || info.bytes == 0) return -1;
  // The entries are truncated: the frame they name starts half a step on, on average.
  const double rel = static_cast<double>(at - info_at) * 256.0 / info.bytes;
  const auto entry = [&](int i) { return i < kMp3TocEntries ? info.toc[i] + 0.5 : 256.0; };
  if (rel <= entry(0)) return 0;
  for (int i = 0; i < kMp3TocEntries; ++i) {
    const double lo = entry(i);
    const double hi = entry(i + 1);
    if (hi < lo) return -1;  // a table that goes back is not one
    if (rel < hi || i + 1 == kMp3TocEntries) {
      const double percent = hi > lo ? i + std::min(1.0, (rel - lo) / (hi - lo)) : i;
      return percent / kMp3TocEntries * info.frames;
    }
  }
  return -1;
}

mp3_main_data mp3_frame_main_data(const uint8_t* frame, int length) {
  frame_layout f{};
  if (!read_layout(frame, length, &f)) return {0, 0, 0, 0};
  dec_bit_reader br{};
  dec_set_bit_buffer(&br, frame, f.side_info_offset, length);
  const int main_data_begin = dec_get_bits(&br, main_data_begin_bits(f.lsf));
  dec_skip_bits(&br, private_bits(f.lsf, f.channels) + scfsi_bits(f.lsf, f.channels));
  int part2_3_bits = 0;
  for (int i = 0; i < granules_of(f.lsf) * f.channels; ++i) {
    part2_3_bits += dec_get_bits(&br, kPart23LengthBits);
    dec_skip_bits(&br, granule_bits(f.lsf) - kPart23LengthBits);
  }
  const int area_bytes = length - f.side_info_offset - f.side_info_bytes;
  const int used_bytes = (part2_3_bits + kBitsPerByte - 1) / kBitsPerByte;
  const int spare_bytes = main_data_begin + area_bytes - used_bytes;
  const int largest_begin = (1 << main_data_begin_bits(f.lsf)) - 1;
  return {main_data_begin, spare_bytes, std::min(spare_bytes, largest_begin), f.side_info_offset + f.side_info_bytes};
}
