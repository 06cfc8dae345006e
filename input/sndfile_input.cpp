// The libsndfile back-end of the audio input layer (velk): every format the library opens,
// headerless 16-bit PCM in the machine's byte order, float sources at 16-bit scale, and
// MP3 input through the decoder. Standard input and other inputs that cannot seek are
// read through the library's virtual I/O over a replay stream, so that the bytes its
// format probe reads are not lost; so are the samples of a WAV that announced none, held
// back from the chunks that end it.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/audio_input.h"
#include "input/binary_stdio.h"
#include "input/byte_order_io.h"
#include "input/empty_wav_data.h"
#include "input/held_tail.h"
#include "input/input_backend.h"
#include "input/mp3_input.h"
#include "input/replay_stream.h"
#include "input/system_reason.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"

namespace {

// While a stream is opened the library may seek beyond what has been read, above all past
// a WAV's or AIFF's sample data to look for chunks after it, and back. Up to this many
// bytes from the start are read ahead (and kept) for that; a seek further is only noted,
// and reads there find the end of the input, as libsndfile's own pipe reading does.
constexpr int64_t kOpenReadAheadBytes = int64_t{16} << 20;
constexpr size_t kReadAheadBlockBytes = 4096;

// The stream libsndfile reads through its virtual I/O (standard input, a pipe): not used
// for named regular files, which the library opens itself.
struct stream_device {
  FILE* stream = nullptr;
  bool seekable = false;  // a regular file looked at again: seeks go straight to the file
  int64_t length = -1;    // the file's length as the library is told it; -1: no known end
  bool opening = false;
  int64_t noted_position = -1;  // a seek beyond the read-ahead, or -1
  // The samples of a WAV that announced none are read through this tail (owned by the
  // back-end's record), from their first byte on: the device then stays where it is.
  held_tail_state* tail = nullptr;
};

}  // namespace

struct input_backend_state {
  SNDFILE* sound_file = nullptr;
  SF_INFO sf_info{};
  uint32_t sample_count = kUnknownSampleCount;
  // Float and double samples are converted here: the library hands them to 16-bit reads
  // unscaled, which would make every sample 0 or +-1.
  bool float_samples = false;
  bool streamed = false;  // a WAV without a known length, read as its samples to the end
  // A WAV whose "data" chunk announced no samples and only chunks follow: none are read
  // (the library reads such a file to its end when its RIFF length is 8).
  bool chunks_only = false;
  stream_device device;
  // Standard input that is a file: where it stood when it was opened (the device counts from
  // there), so that the file can be searched from its end; -1 otherwise.
  int64_t stdin_file_origin = -1;
  held_tail_state tail;
  replay_stream_state replay;  // under the device: the bytes the library's probe reads again
  double float_buffer[2 * kMaxFrameSamples] = {};  // one read of float samples
};

void input_backend_state_deleter::operator()(input_backend_state* state) const { delete state; }

namespace {

// Unknown unless told: read to the end.
sf_count_t device_length(void* user) {
  const stream_device& d = *static_cast<stream_device*>(user);
  return d.length >= 0 ? d.length : SF_COUNT_MAX;
}

sf_count_t device_tell(void* user) {
  const stream_device& d = *static_cast<stream_device*>(user);
  if (d.noted_position >= 0) return d.noted_position;
  const sf_count_t at = static_cast<sf_count_t>(ftello(d.stream));
  return d.tail == nullptr || at < 0 ? at : at - static_cast<sf_count_t>(held_tail_pending(d.tail));
}

sf_count_t device_read(void* buffer, sf_count_t count, void* user) {
  stream_device& d = *static_cast<stream_device*>(user);
  if (d.noted_position >= 0 || count <= 0) return 0;
  if (d.tail != nullptr) {
    return static_cast<sf_count_t>(held_tail_read(d.tail, d.stream, static_cast<unsigned char*>(buffer),
                                                  static_cast<size_t>(count)));
  }
  return static_cast<sf_count_t>(std::fread(buffer, 1, static_cast<size_t>(count), d.stream));
}

// Back within the kept bytes, or forward by reading; the end of the input is unknown.
sf_count_t device_seek(sf_count_t offset, int whence, void* user) {
  stream_device& d = *static_cast<stream_device*>(user);
  const int64_t here = device_tell(user);
  int64_t target;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR && here >= 0) {
    target = offset > 0 && here > INT64_MAX - offset ? INT64_MAX : here + offset;
  } else {
    return -1;
  }
  if (target < 0) return -1;
  // Behind the tail the stream only goes on: the library may ask for where it stands.
  if (d.tail != nullptr) return target == here ? target : -1;
  d.noted_position = -1;
  if (d.seekable) return fseeko(d.stream, static_cast<off_t>(target), SEEK_SET) == 0 ? target : -1;
  const int64_t at = std::ftell(d.stream);
  if (at < 0) return -1;
  if (target <= at) return std::fseek(d.stream, static_cast<long>(target), SEEK_SET) == 0 ? target : -1;
  if (d.opening && target > kOpenReadAheadBytes) {
    d.noted_position = target;
    return target;
  }
  char scratch[kReadAheadBlockBytes];
  for (int64_t left = target - at; left > 0;) {
    const size_t want = left < static_cast<int64_t>(kReadAheadBlockBytes) ? static_cast<size_t>(left) : kReadAheadBlockBytes;
    const size_t got = std::fread(scratch, 1, want, d.stream);
    left -= static_cast<int64_t>(got);
    if (got < want) break;
  }
  return std::ftell(d.stream);
}

constexpr SF_VIRTUAL_IO kDeviceFunctions = {device_length, device_seek, device_read, nullptr, device_tell};

SNDFILE* open_with_library(input_backend_state& b, const char* path) {
  if (b.device.stream == nullptr) return sf_open(path, SFM_READ, &b.sf_info);
  b.device.noted_position = -1;
  SF_VIRTUAL_IO functions = kDeviceFunctions;  // the library copies them
  return sf_open_virtual(&functions, SFM_READ, &b.sf_info, &b.device);
}

// Regular files and block devices can seek: the library opens them by name. Anything
// else (standard input, a pipe, a terminal) goes through the device.
bool needs_device(const char* path) {
  if (std::strcmp(path, "-") == 0) return true;
  struct stat st {};
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
}

// Standard input that is not open at all cannot be read, and whatever file is opened next
// would take its place.
bool stdin_is_open() { return fcntl(STDIN_FILENO, F_GETFD) != -1; }

uint32_t clamp_frames(sf_count_t frames) {
  if (frames < 0 || frames >= static_cast<sf_count_t>(kUnknownSampleCount)) return kUnknownSampleCount;
  return static_cast<uint32_t>(frames);
}

// Headerless input is read as 16-bit PCM in the machine's byte order with the rate and
// channel count of the command line.
SNDFILE* open_headerless(input_backend_state& b, const char* path, int rate, int channels) {
  b.sf_info = SF_INFO{};
  b.sf_info.samplerate = rate;
  b.sf_info.channels = channels;
  b.sf_info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 |
                     (probe_byte_order() == 2 ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
  return open_with_library(b, path);
}

void open_mp3(input_state* in, const char* path) {
  FILE* file = nullptr;
  int error = 0;  // none for a standard input left closed
  if (std::strcmp(path, "-") == 0) {
    if (stdin_is_open()) {
      set_binary_mode(stdin);
      file = stdin;
    }
  } else {
    file = std::fopen(path, "rb");
    error = errno;
  }
  if (file == nullptr) exit_input_not_opened(path, error);
  in->mp3_file = file;
  if (input_mp3_open(&in->mp3, file, &in->mp3_channels, &in->mp3_sample_rate, &in->mp3_bitrate, &in->total_samples) == -1) {
    std::fprintf(stderr, "Error reading headers in mp3 input file %s.\n", path);
    std::exit(1);
  }
  input_backend_state& b = *in->backend;
  b.sf_info.channels = in->mp3_channels;
  b.sf_info.samplerate = in->mp3_sample_rate;
  b.sample_count = in->total_samples;
}

// libsndfile tells of a named file the system would not open only as "System error.", and
// keeps the system's reason to itself: it is learnt by opening the file once more, for
// reading and without waiting (the name may by now lead to a pipe), and closing it at once.
// 0 when the file opens now.
int reason_not_opened(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

void open_device(input_backend_state& b, const char* path) {
  FILE* source = nullptr;
  int error = 0;  // none for a standard input left closed
  if (std::strcmp(path, "-") == 0) {
    if (stdin_is_open()) {
      set_binary_mode(stdin);
      source = stdin;
    }
  } else {
    source = std::fopen(path, "rb");
    error = errno;
  }
  if (source == nullptr) {
    std::fprintf(stderr, "Could not open sound file \"%s\"%s.\n", path, system_reason(error).c_str());
    std::exit(1);
  }
  b.device = stream_device{};
  struct stat st {};
  if (source == stdin && fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    b.stdin_file_origin = static_cast<int64_t>(lseek(STDIN_FILENO, 0, SEEK_CUR));
  }
  b.device.stream = replay_stream_open(&b.replay, source);
  b.device.opening = true;
}

// libsndfile reports an AIFF rate it cannot hold in an int by stand-ins (a negative one it
// refuses itself): 1 for any rate below 2 Hz (0 among them), 800000000 for 2^30 Hz or more and
// 0x4000000 for rates far beyond (infinity and not-a-number among them). None of them is
// the file's own rate, so the refusal says in words what is wrong rather than quote it.
void refuse_impossible_rate(const SF_INFO& sf_info, const char* path) {
  const int rate = sf_info.samplerate;
  const bool aiff = (sf_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
  const char* fault = nullptr;
  if (aiff) {
    if (rate == 1) fault = "its sample rate is below 2 Hz";
    if (rate == 800000000) fault = "its sample rate is 2^30 Hz or more";
    if (rate == 0x4000000) fault = "its sample rate is far too large or not a number";
  }
  if (fault != nullptr) {
    std::fprintf(stderr, "Cannot read the AIFF header of \"%s\": %s.\n", path, fault);
    std::exit(1);
  }
  if (rate < 1) {
    std::fprintf(stderr, "Sample rate of %.10g Hz in \"%s\" is not supported.\n", static_cast<double>(rate), path);
    std::exit(1);
  }
}

// Bytes per sample of the subtypes whose data length gives the sample count directly; 0 for
// coded subtypes.
int sample_bytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

bool is_wav(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
}

bool is_wav_or_aiff(int format) { return is_wav(format) || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF; }

// A WAV or AIFF header as it stands, before the library fits its data length to the file:
// the sample frames its data chunk announces and the byte where the samples start.
struct header_view {
  sf_count_t frames = -1;  // -1: not known
  int64_t data_offset = -1;
};

// Opens a named file once more through a device, told the file's length (`length`) or no
// end at all (-1), and notes the frames the library reports and where it then stands: at
// the first sample.
header_view open_named_again(const char* path, int64_t length) {
  header_view view;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return view;
  stream_device device;
  device.stream = file;
  device.seekable = true;
  device.length = length;
  SF_VIRTUAL_IO functions = kDeviceFunctions;
  SF_INFO info{};
  SNDFILE* again = sf_open_virtual(&functions, SFM_READ, &info, &device);
  if (again != nullptr) {
    view.frames = info.frames;
    view.data_offset = static_cast<int64_t>(ftello(file));
    sf_close(again);
  }
  std::fclose(file);
  return view;
}

// The library hides where a named file's samples start, fits a data length that runs past
// the end of the file to the file, and reads a WAV to its end only up to 2^32 bytes: the
// header's own claims come from opening the file again through a device, once with its
// length (the start of the samples) and once without an end (the frames announced).
header_view view_named_header(const char* path, int64_t size) {
  header_view view;
  view.data_offset = open_named_again(path, size).data_offset;
  view.frames = open_named_again(path, -1).frames;
  return view;
}

// Streaming writers that cannot know the length put 0xFFFFFFFF in the "data" length (the
// library adds the pad byte of an odd length): such a WAV is read to its end.
bool streamed_wav(const SF_INFO& info, const header_view& view) {
  const int64_t block = static_cast<int64_t>(sample_bytes(info.format)) * info.channels;
  if (!is_wav(info.format) || block <= 0 || view.frames < 0) return false;
  const int64_t data_bytes = view.frames * block;
  return data_bytes > int64_t{0xFFFFFFFF} - block && data_bytes <= int64_t{0x100000000};
}

// Reads up to `count` bytes of the input from `offset`, returning how many it read: a named
// file is opened once more; through the device, which keeps every byte while the input is
// opened, the bytes are read there and the device left where it stood.
size_t read_input_bytes(input_backend_state& b, const char* path, int64_t offset, unsigned char* bytes, size_t count) {
  if (b.device.stream == nullptr) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    const size_t got = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 ? std::fread(bytes, 1, count, file) : 0;
    std::fclose(file);
    return got;
  }
  FILE* device = b.device.stream;
  const off_t here = ftello(device);
  if (here < 0 || fseeko(device, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
  const size_t got = std::fread(bytes, 1, count, device);
  if (fseeko(device, here, SEEK_SET) != 0) return 0;
  return got;
}

// What follows the first sample byte the library found, when it is a "data" chunk of
// length 0 that stands in front of it with bytes after it (see input/empty_wav_data.h).
enum class after_empty_data { not_empty, chunks_only, samples };

// A named file, or standard input that is a file, searched from its end for where the
// samples at `data_offset` end; not found for a pipe.
file_samples_end search_file_from_its_end(const input_backend_state& b, const char* path, int64_t data_offset) {
  struct stat st {};
  if (b.device.stream == nullptr) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    file_samples_end end;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && data_offset <= st.st_size) {
      end = file_samples_before_chunks(fd, static_cast<uint64_t>(data_offset), static_cast<uint64_t>(st.st_size));
    }
    close(fd);
    return end;
  }
  if (b.stdin_file_origin < 0 || fstat(STDIN_FILENO, &st) != 0) return {};
  const int64_t begin = b.stdin_file_origin + data_offset;
  if (begin > st.st_size) return {};
  return file_samples_before_chunks(STDIN_FILENO, static_cast<uint64_t>(begin), static_cast<uint64_t>(st.st_size));
}

after_empty_data look_after_empty_data(input_backend_state& b, const char* path, int64_t data_offset,
                                       file_samples_end* in_file) {
  constexpr size_t kChunkHeaderBytes = 8;  // "data" and its length
  if (data_offset < static_cast<int64_t>(kChunkHeaderBytes)) return after_empty_data::not_empty;
  std::vector<unsigned char> bytes(kChunkHeaderBytes + kTrailingChunkWindowBytes + 1);
  const size_t got =
      read_input_bytes(b, path, data_offset - static_cast<int64_t>(kChunkHeaderBytes), bytes.data(), bytes.size());
  if (got <= kChunkHeaderBytes || std::memcmp(bytes.data(), "data", 4) != 0 ||
      (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0) {
    return after_empty_data::not_empty;
  }
  *in_file = search_file_from_its_end(b, path, data_offset);
  std::vector<uint8_t> marks;
  const bool samples = in_file->found
                           ? in_file->sample_bytes > 0
                           : wav_samples_follow_empty_data(bytes.data() + kChunkHeaderBytes, got - kChunkHeaderBytes, &marks);
  return samples ? after_empty_data::samples : after_empty_data::chunks_only;
}

// A named file whose samples end in front of chunks is read through a device too, so that
// the same held-back tail serves it as a pipe. False when the file does not open again.
bool read_named_through_device(input_backend_state& b, const char* path) {
  if (b.device.stream != nullptr) return true;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  b.device = stream_device{};
  b.device.stream = file;
  b.device.seekable = true;
  return true;
}

// A streamed WAV is opened again as headerless samples of its format from its first
// sample, so that nothing limits the reading but the end of the input.
SNDFILE* reopen_streamed_wav(input_backend_state& b, const char* path, int64_t data_offset) {
  const SF_INFO wav = b.sf_info;
  sf_close(b.sound_file);
  b.sound_file = nullptr;
  b.sf_info = SF_INFO{};
  b.sf_info.samplerate = wav.samplerate;
  b.sf_info.channels = wav.channels;
  const int endian = (wav.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE;
  b.sf_info.format = SF_FORMAT_RAW | (wav.format & SF_FORMAT_SUBMASK) | endian;
  if (b.device.stream != nullptr && std::fseek(b.device.stream, 0, SEEK_SET) != 0) return nullptr;
  SNDFILE* raw = open_with_library(b, path);
  if (raw == nullptr) return nullptr;
  sf_count_t offset = data_offset;
  // The command only moves the start; the seek takes the reading there.
  if (sf_command(raw, SFC_SET_RAW_START_OFFSET, &offset, sizeof offset) != 0 || sf_seek(raw, 0, SEEK_SET) != 0) {
    sf_close(raw);
    return nullptr;
  }
  return raw;
}

// What the header of a WAV or AIFF opened by the library says beyond what the library
// reports: a data start past the end of the file is refused, a streamed WAV (its length
// 0xFFFFFFFF, or 0 with samples after it) is opened again to be read to its end (with 0,
// to the chunks that end it), one of length 0 with only chunks after it has no samples, and
// the samples announced are kept for the warnings at the end.
void check_wav_or_aiff(input_state* in, const char* path) {
  input_backend_state& b = *in->backend;
  if (!is_wav_or_aiff(b.sf_info.format)) return;
  header_view view;
  struct stat st {};
  const bool named = b.device.stream == nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (named) {
    view = view_named_header(path, static_cast<int64_t>(st.st_size));
  } else if (b.device.stream != nullptr) {
    // Through the device the library already sees no end, and stands at the first sample.
    view.frames = b.sf_info.frames;
    view.data_offset = device_tell(&b.device);
  }
  // The library takes an AIFF whose "SSND" offset lies beyond the file for one without
  // samples; a WAV's samples always start inside its "data" chunk.
  if (named && !is_wav(b.sf_info.format) && view.data_offset > static_cast<int64_t>(st.st_size)) {
    std::fprintf(stderr, "Cannot read the AIFF header of \"%s\": its \"SSND\" offset points past the end of the file.\n",
                 path);
    std::exit(1);
  }
  file_samples_end in_file;
  const after_empty_data after = is_wav(b.sf_info.format) && view.data_offset >= 0
                                     ? look_after_empty_data(b, path, view.data_offset, &in_file)
                                     : after_empty_data::not_empty;
  const bool empty_data = after == after_empty_data::samples;
  b.chunks_only = after == after_empty_data::chunks_only;
  if (view.data_offset >= 0 && (streamed_wav(b.sf_info, view) || empty_data)) {
    if (empty_data && !read_named_through_device(b, path)) {
      sf_close(b.sound_file);
      b.sound_file = nullptr;
      return;
    }
    b.sound_file = reopen_streamed_wav(b, path, view.data_offset);
    b.streamed = true;
    in->empty_data_read_to_end = empty_data;
    if (empty_data && b.sound_file != nullptr) {
      // The reopened file stands at the first sample: from here on the tail reads.
      if (in_file.found) {
        held_tail_start_known(&b.tail, in_file);
      } else {
        held_tail_start(&b.tail);
      }
      b.device.tail = &b.tail;
    }
    return;
  }
  const int64_t block = static_cast<int64_t>(sample_bytes(b.sf_info.format)) * b.sf_info.channels;
  if (block > 0 && view.frames >= 0 && view.frames * block <= int64_t{0xFFFFFFFF}) {
    in->announced_samples = static_cast<uint32_t>(view.frames);
  }
}

void open_sound_file(input_state* in, const char* path, int rate, int channels) {
  input_backend_state& b = *in->backend;
  if (needs_device(path)) open_device(b, path);
  if (in->input_kind == INPUT_RAW_PCM) {
    b.sound_file = open_headerless(b, path, rate, channels);
  } else {
    b.sf_info = SF_INFO{};
    b.sound_file = open_with_library(b, path);
    if (b.sound_file == nullptr && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
      // The probe's bytes are samples: read them again from the first one.
      if (b.device.stream != nullptr) (void)std::fseek(b.device.stream, 0, SEEK_SET);
      b.sound_file = open_headerless(b, path, rate, channels);
      if (b.sound_file != nullptr) {
        in->input_kind = INPUT_RAW_PCM;
        std::fputs("Assuming raw pcm input file\n", stderr);
      }
    }
  }
  if (b.sound_file != nullptr) {
    refuse_impossible_rate(b.sf_info, path);
    check_wav_or_aiff(in, path);
  }
  if (b.device.stream != nullptr) {
    b.device.opening = false;
    replay_stream_stop_keeping(&b.replay);
  }
  if (b.sound_file == nullptr) {
    const bool system_refused = sf_error(nullptr) == SF_ERR_SYSTEM && b.device.stream == nullptr;
    sf_perror(nullptr);
    const int error = system_refused ? reason_not_opened(path) : 0;
    std::fprintf(stderr, "Could not open sound file \"%s\"%s.\n", path, system_reason(error).c_str());
    std::exit(1);
  }
  const int subtype = b.sf_info.format & SF_FORMAT_SUBMASK;
  b.float_samples = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  // A streamed WAV's length is unknown; a named file's size gives the estimate.
  b.sample_count = b.streamed ? kUnknownSampleCount : b.chunks_only ? 0 : clamp_frames(b.sf_info.frames);
}

// Without a count from the library, the size of a regular file gives an estimate; the
// size of a pipe or of standard input says nothing.
void estimate_sample_count(input_state* in, const char* path) {
  input_backend_state& b = *in->backend;
  struct stat st {};
  if (b.sample_count != kUnknownSampleCount || std::strcmp(path, "-") == 0 || stat(path, &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return;
  }
  const double size = static_cast<double>(st.st_size);
  if (in->input_kind == INPUT_MP3) {
    if (in->mp3_bitrate <= 0) return;  // nothing to divide by
    const float seconds = static_cast<float>(size * 8 / (in->mp3_bitrate * 1000.0));
    const double estimate = b.sf_info.samplerate * static_cast<double>(seconds);
    if (estimate < kUnknownSampleCount) b.sample_count = static_cast<uint32_t>(estimate);
  } else if (b.sf_info.channels > 0) {
    const double estimate = size / (2.0 * b.sf_info.channels);
    if (estimate < kUnknownSampleCount) b.sample_count = static_cast<uint32_t>(estimate);
  }
}

// libsndfile's own float-to-16-bit conversion with clipping: scaled to the 32-bit range,
// rounded, then the top 16 bits. A float file thus gives the samples that a 24- or 32-bit
// file of the same sound gives.
int16_t float_to_16_bit(double x) {
  if (std::isnan(x)) return 0;
  const double scaled = x * 2147483648.0;
  if (scaled >= 2147483647.0) return 32767;
  if (scaled <= -2147483648.0) return -32768;
  return static_cast<int16_t>(std::floor(std::nearbyint(scaled) / 65536.0));
}

// Keeps in *clipped_peak the largest magnitude beyond full scale (1.0) met so far, and
// counts in *nan_count the samples that are not numbers.
int read_float_samples(input_backend_state& b, int16_t* buffer, int request, double* clipped_peak, uint64_t* nan_count) {
  assert(request >= 0 && request <= 2 * kMaxFrameSamples);
  const sf_count_t got = sf_read_double(b.sound_file, b.float_buffer, request);
  const int values = got > 0 ? static_cast<int>(got) : 0;
  for (int i = 0; i < values; ++i) {
    const double x = b.float_buffer[i];
    buffer[i] = float_to_16_bit(x);
    if (std::isnan(x)) ++*nan_count;
    if (std::fabs(x) > 1.0 && std::fabs(x) > *clipped_peak) *clipped_peak = std::fabs(x);
  }
  return values;
}

}  // namespace

FILE* input_backend_open(input_state* in, const char* path, int default_rate_hz, int default_channels) {
  in->backend.reset(new input_backend_state{});
  in->mp3_bitrate = 0;
  if (in->input_kind == INPUT_MP3) {
    open_mp3(in, path);
  } else {
    open_sound_file(in, path, default_rate_hz, default_channels);
  }
  estimate_sample_count(in, path);
  return in->input_kind == INPUT_MP3 ? in->mp3_file : nullptr;
}

int input_backend_read_pcm(input_state* in, int16_t* buffer, int fill_count, int request) {
  input_backend_state& b = *in->backend;
  int values;
  if (b.chunks_only) {
    values = 0;
  } else if (b.float_samples) {
    values = read_float_samples(b, buffer, request, &in->clipped_float_peak, &in->nan_float_samples);
  } else {
    const sf_count_t got = sf_read_short(b.sound_file, buffer, request);
    values = got > 0 ? static_cast<int>(got) : 0;
  }
  if (b.device.tail != nullptr) in->empty_data_ended_at_chunks = held_tail_ended_at_chunks(b.device.tail);
  // Current libsndfile already scales 8-bit sources to 16 bits.
  for (int i = values; i < fill_count; ++i) buffer[i] = 0;
  return values;
}

void input_backend_close(input_state* in) {
  if (in->input_kind == INPUT_MP3) {
    errno = 0;
    const int result = in->mp3_file != nullptr ? std::fclose(in->mp3_file) : 0;
    const int error = errno;
    in->mp3_file = nullptr;
    if (result != 0) {
      std::fprintf(stderr, "Could not close audio input file%s\n", system_reason(error).c_str());
      std::exit(2);
    }
    return;
  }
  input_backend_state& b = *in->backend;
  if (b.sound_file != nullptr) {
    int result = sf_close(b.sound_file);
    b.sound_file = nullptr;
    if (b.device.stream != nullptr) {
      if (std::fclose(b.device.stream) != 0) result = -1;
      b.device = stream_device{};
    }
    if (result != 0) {
      std::fprintf(stderr, "Could not close sound file \n");
      std::exit(2);
    }
  }
}

uint32_t input_get_sample_count(const input_state* in) { return in->backend->sample_count; }
int input_get_sample_rate(const input_state* in) { return in->backend->sf_info.samplerate; }
int input_get_channels(const input_state* in) { return in->backend->sf_info.channels; }

void input_backend_print_banner(FILE* out) {
  std::fprintf(out, "Input handled by libsndfile (%s)\n", VELK_SNDFILE_URL);
}

void input_backend_warn_raw() {
  std::fprintf(stderr, "WARNING: libsndfile may ignore -r and perform fseek's on the input.\n");
  std::fprintf(stderr, "Compile without libsndfile if this is a problem.\n");
}
