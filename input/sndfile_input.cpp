// The libsndfile back-end of the audio input layer (velk): every format the library opens,
// headerless 16-bit PCM in the machine's byte order, float sources at 16-bit scale, and
// MP3 input through the decoder. Standard input and other inputs that cannot seek are
// read through the library's virtual I/O over a replay stream, so that the bytes its
// format probe reads are not lost.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/audio_input.h"
#include "input/binary_stdio.h"
#include "input/byte_order_io.h"
#include "input/input_backend.h"
#include "input/mp3_input.h"
#include "input/replay_stream.h"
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
  bool opening = false;
  int64_t noted_position = -1;  // a seek beyond the read-ahead, or -1
};

}  // namespace

struct input_backend_state {
  SNDFILE* sound_file = nullptr;
  SF_INFO sf_info{};
  uint32_t sample_count = kUnknownSampleCount;
  // Float and double samples are converted here: the library hands them to 16-bit reads
  // unscaled, which would make every sample 0 or +-1.
  bool float_samples = false;
  stream_device device;
  replay_stream_state replay;  // under the device: the bytes the library's probe reads again
  double float_buffer[2 * kMaxFrameSamples] = {};  // one read of float samples
};

void input_backend_state_deleter::operator()(input_backend_state* state) const { delete state; }

namespace {

sf_count_t device_length(void*) { return SF_COUNT_MAX; }  // unknown: read to the end

sf_count_t device_tell(void* user) {
  const stream_device& d = *static_cast<stream_device*>(user);
  return d.noted_position >= 0 ? d.noted_position : static_cast<sf_count_t>(std::ftell(d.stream));
}

sf_count_t device_read(void* buffer, sf_count_t count, void* user) {
  const stream_device& d = *static_cast<stream_device*>(user);
  if (d.noted_position >= 0 || count <= 0) return 0;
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
  d.noted_position = -1;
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
  if (std::strcmp(path, "-") == 0) {
    if (stdin_is_open()) {
      set_binary_mode(stdin);
      file = stdin;
    }
  } else {
    file = std::fopen(path, "rb");
  }
  if (file == nullptr) {
    std::fprintf(stderr, "Could not find \"%s\".\n", path);
    std::exit(1);
  }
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

void open_device(input_backend_state& b, const char* path) {
  FILE* source = nullptr;
  if (std::strcmp(path, "-") == 0) {
    if (stdin_is_open()) {
      set_binary_mode(stdin);
      source = stdin;
    }
  } else {
    source = std::fopen(path, "rb");
  }
  if (source == nullptr) {
    std::fprintf(stderr, "Could not open sound file \"%s\".\n", path);
    std::exit(1);
  }
  b.device = stream_device{};
  b.device.stream = replay_stream_open(&b.replay, source);
  b.device.opening = true;
}

// libsndfile reports an AIFF rate it cannot hold in an int by stand-ins: 1 for any rate
// below 2 Hz (0 among them) and 0x4000000 or 800000000 for rates too large (infinity
// among them). No real recording has those rates; like a rate below 1 Hz from any format
// they are refused, as the built-in reader refuses the header's own value.
void refuse_impossible_rate(const SF_INFO& sf_info, const char* path) {
  const int rate = sf_info.samplerate;
  const bool aiff = (sf_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
  if (rate < 1 || (aiff && (rate == 1 || rate == 0x4000000 || rate == 800000000))) {
    std::fprintf(stderr, "Sample rate of %.10g Hz in \"%s\" is not supported.\n", static_cast<double>(rate), path);
    std::exit(1);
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
  if (b.device.stream != nullptr) {
    b.device.opening = false;
    replay_stream_stop_keeping(&b.replay);
  }
  if (b.sound_file == nullptr) {
    sf_perror(nullptr);
    std::fprintf(stderr, "Could not open sound file \"%s\".\n", path);
    std::exit(1);
  }
  refuse_impossible_rate(b.sf_info, path);
  const int subtype = b.sf_info.format & SF_FORMAT_SUBMASK;
  b.float_samples = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  b.sample_count = clamp_frames(b.sf_info.frames);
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

int read_float_samples(input_backend_state& b, int16_t* buffer, int request) {
  assert(request >= 0 && request <= 2 * kMaxFrameSamples);
  const sf_count_t got = sf_read_double(b.sound_file, b.float_buffer, request);
  const int values = got > 0 ? static_cast<int>(got) : 0;
  for (int i = 0; i < values; ++i) buffer[i] = float_to_16_bit(b.float_buffer[i]);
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
  if (b.float_samples) {
    values = read_float_samples(b, buffer, request);
  } else {
    const sf_count_t got = sf_read_short(b.sound_file, buffer, request);
    values = got > 0 ? static_cast<int>(got) : 0;
  }
  // Current libsndfile already scales 8-bit sources to 16 bits.
  for (int i = values; i < fill_count; ++i) buffer[i] = 0;
  return values;
}

void input_backend_close(input_state* in) {
  if (in->input_kind == INPUT_MP3) {
    const int result = in->mp3_file != nullptr ? std::fclose(in->mp3_file) : 0;
    in->mp3_file = nullptr;
    if (result != 0) {
      std::fprintf(stderr, "Could not close audio input file\n");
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
