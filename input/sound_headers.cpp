#include "input/sound_headers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "input/byte_order_io.h"
#include "input/empty_wav_data.h"
#include "layer3/encoder_settings.h"

namespace {

// Chunk identifiers and form types, as 32-bit big-endian values.
constexpr uint32_t kWaveTag = 0x57415645;  // "WAVE"
constexpr uint32_t kFmtTag = 0x666D7420;   // "fmt "
constexpr uint32_t kDataTag = 0x64617461;  // "data"
constexpr uint32_t kAiffTag = 0x41494646;  // "AIFF"
constexpr uint32_t kAifcTag = 0x41494643;  // "AIFC"
constexpr uint32_t kCommTag = 0x434F4D4D;  // "COMM"
constexpr uint32_t kSsndTag = 0x53534E44;  // "SSND"
// AIFF-C compression types of 16-bit PCM: big-endian and little-endian ("sowt" is "twos"
// backwards, as its bytes are).
constexpr uint32_t kAifcNone = 0x4E4F4E45;  // "NONE"
constexpr uint32_t kAifcSowt = 0x736F7774;  // "sowt"

// Bytes of the "fmt " fields read: tag, channels, rate, byte rate, block align, bits.
constexpr uint32_t kWavFmtFieldBytes = 16;
// The extensible format carries its real format in a sub-format GUID whose first two bytes
// are the format tag: after the size of the extension, the valid bits and the channel mask.
constexpr uint32_t kWavExtensibleBytes = 40;
constexpr uint32_t kWavSubFormatTagBytes = 26;  // the 16 fields, 8 bytes, the tag's 2
constexpr int kWavFormatPcm = 0x0001;
constexpr int kWavFormatExtensible = 0xFFFE;
// Bytes of the "COMM" fields read: channels, frames, sample size, 80-bit rate, and in
// AIFF-C the compression type after them.
constexpr int32_t kAiffCommFieldBytes = 18;
constexpr int32_t kAifcCommFieldBytes = 22;
// Streaming writers put this in the "data" length when they cannot know it.
constexpr uint32_t kWavUnknownDataLength = 0xFFFFFFFFu;
constexpr int kSupportedBits = 16;
constexpr int kSkipBlockBytes = 1024;

constexpr sound_header kNoHeader = {INPUT_RAW_PCM, HEADER_USABLE, 0, 0.0, 0, 0, kUnknownSampleCount, false, 0, false,
                                    false, file_samples_end{}};

sound_header container(int kind, bool little_endian) {
  sound_header h = kNoHeader;
  h.kind = kind;
  h.little_endian = little_endian;
  return h;
}

sound_header refused(sound_header h, header_fault fault, int value = 0) {
  h.fault = fault;
  h.fault_value = value;
  return h;
}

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

// True when no byte follows: the chunks ended cleanly, rather than inside one.
bool input_ended(FILE* stream) {
  const int c = std::fgetc(stream);
  if (c == EOF) return true;
  std::ungetc(c, stream);
  return false;
}

// Chunks of odd length are followed by a pad byte that their length does not count.
uint64_t padded(uint64_t length) { return length + (length & 1); }

uint32_t read_tag(FILE* stream) { return static_cast<uint32_t>(io_read_s32_be(stream)); }

// Whether samples follow a "data" chunk of length 0 (see input/empty_wav_data.h): the bytes
// after it are looked at as far as the window reaches, and put back (a pipe's by the replay
// stream, which keeps them while the header is read); where they cannot be, the chunk stays
// empty.
bool samples_follow_empty_data(FILE* stream) {
  std::vector<unsigned char> next(kTrailingChunkWindowBytes + 1);
  const size_t got = std::fread(next.data(), 1, next.size(), stream);
  if (got == 0 || std::fseek(stream, -static_cast<long>(got), SEEK_CUR) != 0) return false;
  std::vector<uint8_t> marks;
  return wav_samples_follow_empty_data(next.data(), got, &marks);
}

// A stream that is a file is searched from its end, for a chain of chunks of any length; a
// pipe (the replay stream over it has no descriptor) is not.
file_samples_end file_samples_after_empty_data(FILE* stream) {
  const int fd = fileno(stream);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const off_t at = ftello(stream);
  if (at < 0 || at > st.st_size) return {};
  return file_samples_before_chunks(fd, static_cast<uint64_t>(at), static_cast<uint64_t>(st.st_size));
}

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
  const sound_header wav = container(INPUT_WAV, true);
  (void)io_read_s32_be(stream);  // RIFF length: the chunks tell their own
  const uint32_t form = read_tag(stream);
  if (std::feof(stream)) return refused(wav, HEADER_TRUNCATED);
  if (form != kWaveTag) return refused(wav, HEADER_RIFF_NOT_WAVE);

  int channels = 0, bits = 0;
  int format = kWavFormatPcm;  // a "data" chunk before any "fmt " is refused by its bits
  bool extensible = false;
  int32_t rate = 0;
  uint32_t data_length = 0;
  bool data_found = false;
  for (int chunk = 0; chunk < kMaxWavChunks && !data_found; ++chunk) {
    if (input_ended(stream)) return refused(wav, HEADER_NO_DATA);
    const uint32_t id = read_tag(stream);
    const uint32_t length = static_cast<uint32_t>(io_read_s32_le(stream));
    if (std::feof(stream)) return refused(wav, HEADER_TRUNCATED);
    if (id == kFmtTag) {
      if (length < kWavFmtFieldBytes) return refused(wav, HEADER_FMT_TOO_SHORT);
      format = io_read_s16_le(stream) & 0xFFFF;
      channels = io_read_s16_le(stream);
      rate = io_read_s32_le(stream);
      (void)io_read_s32_le(stream);  // bytes per second
      (void)io_read_s16_le(stream);  // block align
      bits = io_read_s16_le(stream);
      uint32_t fields = kWavFmtFieldBytes;
      extensible = format == kWavFormatExtensible && length >= kWavExtensibleBytes;
      if (extensible) {
        (void)io_read_s16_le(stream);  // size of the extension
        (void)io_read_s16_le(stream);  // valid bits per sample
        (void)io_read_s32_le(stream);  // channel mask
        format = io_read_s16_le(stream) & 0xFFFF;
        fields = kWavSubFormatTagBytes;
      }
      if (std::feof(stream) || !skip_bytes(stream, padded(length) - fields)) {
        return refused(wav, HEADER_TRUNCATED);
      }
    } else if (id == kDataTag) {
      data_length = length;
      data_found = true;
    } else if (!skip_bytes(stream, padded(length))) {
      return refused(wav, HEADER_TRUNCATED);
    }
  }
  if (!data_found) return refused(wav, HEADER_NO_DATA, kMaxWavChunks);

  // Coded samples (A-law, mu-law, ADPCM, float) read as 16-bit PCM would be noise.
  if (format != kWavFormatPcm) {
    sound_header h = refused(wav, HEADER_WAV_NOT_PCM, format);
    h.extensible = extensible;
    return h;
  }
  if (bits != kSupportedBits) return refused(wav, HEADER_WAV_SAMPLE_SIZE, bits);
  sound_header h = check_layout(wav, channels, rate);
  if (h.fault != HEADER_USABLE || data_length == kWavUnknownDataLength) return h;
  if (data_length == 0) {
    const file_samples_end in_file = file_samples_after_empty_data(stream);
    if (in_file.found ? in_file.sample_bytes > 0 : samples_follow_empty_data(stream)) {
      h.empty_data_read_to_end = true;
      h.empty_data_end = in_file;
      return h;
    }
  }
  h.total_samples = data_length / (2u * static_cast<uint32_t>(h.channels));
  return h;
}

sound_header aiff_read_header(FILE* stream) {
  sound_header aiff = container(INPUT_AIFF, false);
  int64_t remaining = io_read_s32_be(stream);
  const uint32_t form = read_tag(stream);
  if (std::feof(stream)) return refused(aiff, HEADER_TRUNCATED);
  const bool aifc = form == kAifcTag;
  if (form != kAiffTag && !aifc) return refused(aiff, HEADER_FORM_NOT_AIFF);

  int channels = 0, bits = 0;
  int32_t frames = 0, offset = 0, block_size = 0;
  float rate = 0;
  uint32_t compression = kAifcNone;
  bool data_found = false;
  // Every pass reads at least eight bytes or ends the walk, so the input's end ends it.
  while (remaining > 0 && !data_found) {
    remaining -= 4;
    if (input_ended(stream)) return refused(aiff, HEADER_NO_DATA);
    const uint32_t id = read_tag(stream);
    const int32_t length = io_read_s32_be(stream);
    if (std::feof(stream)) return refused(aiff, HEADER_TRUNCATED);
    if (id == kSsndTag) {
      offset = io_read_s32_be(stream);
      block_size = io_read_s32_be(stream);
      if (std::feof(stream)) return refused(aiff, HEADER_TRUNCATED);
      if (offset > 0 && !skip_bytes(stream, static_cast<uint64_t>(offset))) return refused(aiff, HEADER_TRUNCATED);
      data_found = true;
      continue;
    }
    if (length < 0) return refused(aiff, HEADER_TRUNCATED);  // 2 GiB or more: beyond any FORM
    remaining -= static_cast<int64_t>(padded(static_cast<uint64_t>(length)));
    if (id == kCommTag) {
      const int32_t field_bytes = aifc ? kAifcCommFieldBytes : kAiffCommFieldBytes;
      if (length < field_bytes) return refused(aiff, HEADER_COMM_TOO_SHORT);
      channels = io_read_s16_be(stream);
      frames = io_read_s32_be(stream);
      bits = io_read_s16_be(stream);
      rate = to_single(io_read_f80_be(stream));
      if (aifc) compression = read_tag(stream);
      if (std::feof(stream) ||
          !skip_bytes(stream, padded(static_cast<uint64_t>(length)) - static_cast<uint64_t>(field_bytes))) {
        return refused(aiff, HEADER_TRUNCATED);
      }
    } else if (!skip_bytes(stream, padded(static_cast<uint64_t>(length)))) {
      return refused(aiff, HEADER_TRUNCATED);
    }
  }
  if (!data_found) return refused(aiff, HEADER_NO_DATA);

  // Compressed AIFF-C data may declare 16-bit samples: the compression is checked first.
  if (compression != kAifcNone && compression != kAifcSowt) {
    aiff.compression = compression;
    return refused(aiff, HEADER_AIFC_COMPRESSION);
  }
  aiff.little_endian = compression == kAifcSowt;
  if (bits != kSupportedBits) return refused(aiff, HEADER_AIFF_SAMPLE_SIZE, bits);
  if (channels != 1 && channels != 2) return refused(aiff, HEADER_NOT_MONO_OR_STEREO);
  if (block_size != 0) return refused(aiff, HEADER_BLOCK_SIZE);
  if (offset != 0) return refused(aiff, HEADER_BLOCK_OFFSET);
  sound_header h = check_layout(aiff, channels, rate);
  if (h.fault == HEADER_USABLE) h.total_samples = static_cast<uint32_t>(frames);
  return h;
}

sound_header read_sound_header(FILE* stream) {
  const uint32_t tag = read_tag(stream);
  if (tag == kRiffTag) return wav_read_header(stream);
  if (tag == kRifxTag) return refused(container(INPUT_WAV, false), HEADER_RIFX);
  if (tag == kRf64Tag) return refused(container(INPUT_WAV, true), HEADER_RF64);
  if (tag == kFormTag) return aiff_read_header(stream);
  return kNoHeader;
}
