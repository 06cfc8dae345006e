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

SNDFILE* sound_file = nullptr;
SF_INFO sf_info;
uint32_t sample_count = kUnknownSampleCount;
// Float and double samples are converted here: the library hands them to 16-bit reads
// unscaled, which would make every sample 0 or +-1.
bool float_samples = false;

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

stream_device device;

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

SF_VIRTUAL_IO device_functions = {device_length, device_seek, device_read, nullptr, device_tell};

SNDFILE* open_with_library(const char* path) {
  if (device.stream == nullptr) return sf_open(path, SFM_READ, &sf_info);
  device.noted_position = -1;
  return sf_open_virtual(&device_functions, SFM_READ, &sf_info, &device);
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
SNDFILE* open_headerless(const char* path, int rate, int channels) {
  std::memset(&sf_info, 0, sizeof sf_info);
  sf_info.samplerate = rate;
  sf_info.channels = channels;
  sf_info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 |
                   (probe_byte_order() == 2 ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
  return open_with_library(path);
}

void open_mp3(const char* path) {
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
  input_state.mp3_file = file;
  if (input_mp3_open(&input_mp3, file, &input_state.mp3_channels, &input_state.mp3_sample_rate, &input_state.mp3_bitrate,
                     &input_state.total_samples) == -1) {
    std::fprintf(stderr, "Error reading headers in mp3 input file %s.\n", path);
    std::exit(1);
  }
  sf_info.channels = input_state.mp3_channels;
  sf_info.samplerate = input_state.mp3_sample_rate;
  sample_count = input_state.total_samples;
}

void open_device(const char* path) {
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
  device = stream_device{};
  device.stream = replay_stream_open(source);
  device.opening = true;
}

// libsndfile reports an AIFF rate it cannot hold in an int by stand-ins: 1 for any rate
// below 2 Hz (0 among them) and 0x4000000 or 800000000 for rates too large (infinity
// among them). No real recording has those rates; like a rate below 1 Hz from any format
// they are refused, as the built-in reader refuses the header's own value.
void refuse_impossible_rate(const char* path) {
  const int rate = sf_info.samplerate;
  const bool aiff = (sf_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
  if (rate < 1 || (aiff && (rate == 1 || rate == 0x4000000 || rate == 800000000))) {
    std::fprintf(stderr, "Sample rate of %.10g Hz in \"%s\" is not supported.\n", static_cast<double>(rate), path);
    std::exit(1);
  }
}

void open_sound_file(const char* path, int rate, int channels) {
  if (needs_device(path)) open_device(path);
  if (settings.input_kind == INPUT_RAW_PCM) {
    sound_file = open_headerless(path, rate, channels);
  } else {
    std::memset(&sf_info, 0, sizeof sf_info);
    sound_file = open_with_library(path);
    if (sound_file == nullptr && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
      // The probe's bytes are samples: read them again from the first one.
      if (device.stream != nullptr) (void)std::fseek(device.stream, 0, SEEK_SET);
      sound_file = open_headerless(path, rate, channels);
      if (sound_file != nullptr) {
        settings.input_kind = INPUT_RAW_PCM;
        std::fputs("Assuming raw pcm input file\n", stderr);
      }
    }
  }
  if (device.stream != nullptr) {
    device.opening = false;
    replay_stream_stop_keeping();
  }
  if (sound_file == nullptr) {
    sf_perror(nullptr);
    std::fprintf(stderr, "Could not open sound file \"%s\".\n", path);
    std::exit(1);
  }
  refuse_impossible_rate(path);
  const int subtype = sf_info.format & SF_FORMAT_SUBMASK;
  float_samples = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
  sample_count = clamp_frames(sf_info.frames);
}

// Without a count from the library, the size of a regular file gives an estimate; the
// size of a pipe or of standard input says nothing.
void estimate_sample_count(const char* path) {
  struct stat st {};
  if (sample_count != kUnknownSampleCount || std::strcmp(path, "-") == 0 || stat(path, &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return;
  }
  const double size = static_cast<double>(st.st_size);
  if (settings.input_kind == INPUT_MP3) {
    if (input_state.mp3_bitrate <= 0) return;  // nothing to divide by
    const float seconds = static_cast<float>(size * 8 / (input_state.mp3_bitrate * 1000.0));
    const double estimate = sf_info.samplerate * static_cast<double>(seconds);
    if (estimate < kUnknownSampleCount) sample_count = static_cast<uint32_t>(estimate);
  } else if (sf_info.channels > 0) {
    const double estimate = size / (2.0 * sf_info.channels);
    if (estimate < kUnknownSampleCount) sample_count = static_cast<uint32_t>(estimate);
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

int read_float_samples(int16_t* buffer, int request) {
  static double samples[2 * kMaxFrameSamples];
  assert(request >= 0 && request <= 2 * kMaxFrameSamples);
  const sf_count_t got = sf_read_double(sound_file, samples, request);
  const int values = got > 0 ? static_cast<int>(got) : 0;
  for (int i = 0; i < values; ++i) buffer[i] = float_to_16_bit(samples[i]);
  return values;
}

}  // namespace

FILE* input_backend_open(const char* path, int default_rate_hz, int default_channels) {
  input_state.mp3_bitrate = 0;
  device = stream_device{};
  float_samples = false;
  if (settings.input_kind == INPUT_MP3) {
    open_mp3(path);
  } else {
    open_sound_file(path, default_rate_hz, default_channels);
  }
  estimate_sample_count(path);
  return settings.input_kind == INPUT_MP3 ? input_state.mp3_file : nullptr;
}

int input_backend_read_pcm(int16_t* buffer, int fill_count, int request) {
  int values;
  if (float_samples) {
    values = read_float_samples(buffer, request);
  } else {
    const sf_count_t got = sf_read_short(sound_file, buffer, request);
    values = got > 0 ? static_cast<int>(got) : 0;
  }
  // Current libsndfile already scales 8-bit sources to 16 bits.
  for (int i = values; i < fill_count; ++i) buffer[i] = 0;
  return values;
}

void input_backend_close() {
  if (settings.input_kind == INPUT_MP3) {
    if (std::fclose(input_state.mp3_file) != 0) {
      std::fprintf(stderr, "Could not close audio input file\n");
      std::exit(2);
    }
    input_state.mp3_file = nullptr;
    return;
  }
  if (sound_file != nullptr) {
    int result = sf_close(sound_file);
    sound_file = nullptr;
    if (device.stream != nullptr) {
      if (std::fclose(device.stream) != 0) result = -1;
      device = stream_device{};
    }
    if (result != 0) {
      std::fprintf(stderr, "Could not close sound file \n");
      std::exit(2);
    }
  }
}

uint32_t input_get_sample_count() { return sample_count; }
int input_get_sample_rate() { return sf_info.samplerate; }
int input_get_channels() { return sf_info.channels; }

void input_backend_print_banner(FILE* out) {
  std::fprintf(out, "Input handled by libsndfile (%s)\n", VELK_SNDFILE_URL);
}

void input_backend_warn_raw() {
  std::fprintf(stderr, "WARNING: libsndfile may ignore -r and perform fseek's on the input.\n");
  std::fprintf(stderr, "Compile without libsndfile if this is a problem.\n");
}
