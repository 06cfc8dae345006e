#include "builtin_reader/sound_headers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "builtin_reader/byte_order_io.h"
#include "encoder_core/encoder_settings.h"

namespace {

// Chunk identifiers, as 32-bit big-endian values.
constexpr uint32_t kWaveTag = 0x57415645;  // "WAVE"
constexpr uint32_t kFmtTag = 0x666D7420;   // "fmt "
constexpr uint32_t kDataTag = 0x64617461;  // "data"
constexpr uint32_t kAiffTag = 0x41494646;  // "AIFF"
constexpr uint32_t kCommTag = 0x434F4D4D;  // "COMM"
constexpr uint32_t kSsndTag = 0x53534E44;  // "SSND"

// A WAV whose "data" chunk is not among its first chunks is not taken for one.
constexpr int kMaxWavChunks = 20;
// Bytes of the "fmt " fields read: tag, channels, rate, byte rate, block align, bits.
constexpr uint32_t kWavFmtFieldBytes = 16;
// Bytes of the "COMM" fields read: channels, frames, sample size, 80-bit rate.
constexpr int32_t kAiffCommFieldBytes = 18;
// Streaming writers put this in the "data" length when they cannot know it.
constexpr uint32_t kWavUnknownDataLength = 0xFFFFFFFFu;
constexpr int kSupportedBits = 16;
constexpr int kSkipBlockBytes = 1024;

constexpr sound_header kNoHeader = {INPUT_RAW_PCM, HEADER_USABLE, 0, 0.0, 0, 0, kUnknownSampleCount};

// Reads and discards `count` bytes; false when the input ends first.
bool skip_bytes(FILE* stream, uint64_t count) {
  uint8_t scratch[kSkipBlockBytes];
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, kSkipBlockBytes));
    const size_t got = std::fread(scratch, 1, want, stream);
    count -= got;
    if (got < want) return false;
  }
  return true;
}

// Chunks of odd length are followed by a pad byte that their length does not count.
uint64_t padded(uint64_t length) { return length + (length & 1); }

uint32_t read_tag(FILE* stream) { return static_cast<uint32_t>(io_read_s32_be(stream)); }

// Channel count and rate as the rest of the system can take them: the frame buffer holds
// two channels, the sample count divides by the channel count, and the rate must be a
// positive integer number of Hz.
sound_header check_layout(sound_header h, int channels, double rate) {
  h.rate_value = rate;
  if (channels != 1 && channels != 2) {
    h.fault = HEADER_NOT_MONO_OR_STEREO;
  } else if (!(rate >= 1.0 && rate < 2147483648.0)) {
    h.fault = HEADER_SAMPLE_RATE;
  } else {
    h.channels = channels;
    h.sample_rate_hz = static_cast<int>(rate);
  }
  return h;
}

// The 80-bit rate kept in single precision; magnitudes beyond the single range become
// infinities rather than an undefined conversion.
float to_single(double x) {
  if (x > FLT_MAX) return HUGE_VALF;
  if (x < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(x);
}

}  // namespace

sound_header wav_read_header(FILE* stream) {
  (void)io_read_s32_be(stream);  // RIFF length: the chunks tell their own
  if (read_tag(stream) != kWaveTag) return kNoHeader;

  int channels = 0, bits = 0;
  int32_t rate = 0;
  uint32_t data_length = 0;
  bool data_found = false;
  for (int chunk = 0; chunk < kMaxWavChunks && !data_found; ++chunk) {
    const uint32_t id = read_tag(stream);
    const uint32_t length = static_cast<uint32_t>(io_read_s32_le(stream));
    if (std::feof(stream)) return kNoHeader;
    if (id == kFmtTag) {
      if (length < kWavFmtFieldBytes) return kNoHeader;
      (void)io_read_s16_le(stream);  // format tag
      channels = io_read_s16_le(stream);
      rate = io_read_s32_le(stream);
      (void)io_read_s32_le(stream);  // bytes per second
      (void)io_read_s16_le(stream);  // block align
      bits = io_read_s16_le(stream);
      if (std::feof(stream) || !skip_bytes(stream, padded(length) - kWavFmtFieldBytes)) return kNoHeader;
    } else if (id == kDataTag) {
      data_length = length;
      data_found = true;
    } else if (!skip_bytes(stream, padded(length))) {
      return kNoHeader;
    }
  }
  if (!data_found) return kNoHeader;

  sound_header h = kNoHeader;
  h.kind = INPUT_WAV;
  if (bits != kSupportedBits) {
    h.fault = HEADER_WAV_SAMPLE_SIZE;
    h.fault_value = bits;
    return h;
  }
  h = check_layout(h, channels, rate);
  if (h.fault == HEADER_USABLE && data_length != kWavUnknownDataLength) {
    h.total_samples = data_length / (2u * static_cast<uint32_t>(h.channels));
  }
  return h;
}

sound_header aiff_read_header(FILE* stream) {
  int64_t remaining = io_read_s32_be(stream);
  if (read_tag(stream) != kAiffTag) return kNoHeader;

  int channels = 0, bits = 0;
  int32_t frames = 0, offset = 0, block_size = 0;
  float rate = 0;
  bool data_found = false;
  // Every pass reads at least eight bytes or ends the walk, so the input's end ends it.
  while (remaining > 0 && !data_found) {
    remaining -= 4;
    const uint32_t id = read_tag(stream);
    const int32_t length = io_read_s32_be(stream);
    if (std::feof(stream)) return kNoHeader;
    if (id == kSsndTag) {
      offset = io_read_s32_be(stream);
      block_size = io_read_s32_be(stream);
      if (std::feof(stream)) return kNoHeader;
      if (offset > 0 && !skip_bytes(stream, static_cast<uint64_t>(offset))) return kNoHeader;
      data_found = true;
      continue;
    }
    if (length < 0) return kNoHeader;
    remaining -= static_cast<int64_t>(padded(static_cast<uint64_t>(length)));
    if (id == kCommTag) {
      if (length < kAiffCommFieldBytes) return kNoHeader;
      channels = io_read_s16_be(stream);
      frames = io_read_s32_be(stream);
      bits = io_read_s16_be(stream);
      rate = to_single(io_read_f80_be(stream));
      if (std::feof(stream) || !skip_bytes(stream, padded(static_cast<uint64_t>(length)) - kAiffCommFieldBytes)) {
        return kNoHeader;
      }
    } else if (!skip_bytes(stream, padded(static_cast<uint64_t>(length)))) {
      return kNoHeader;
    }
  }
  if (!data_found) return kNoHeader;

  sound_header h = kNoHeader;
  h.kind = INPUT_AIFF;
  if (bits != kSupportedBits) {
    h.fault = HEADER_AIFF_SAMPLE_SIZE;
    h.fault_value = bits;
  } else if (channels != 1 && channels != 2) {
    h.fault = HEADER_NOT_MONO_OR_STEREO;
  } else if (block_size != 0) {
    h.fault = HEADER_BLOCK_SIZE;
  } else if (offset != 0) {
    h.fault = HEADER_BLOCK_OFFSET;
  } else {
    h = check_layout(h, channels, rate);
    if (h.fault == HEADER_USABLE) h.total_samples = static_cast<uint32_t>(frames);
  }
  return h;
}

sound_header read_sound_header(FILE* stream) {
  const uint32_t tag = read_tag(stream);
  if (tag == kRiffTag) return wav_read_header(stream);
  if (tag == kFormTag) return aiff_read_header(stream);
  return kNoHeader;
}
