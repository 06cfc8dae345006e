// The libsndfile back-end of the audio input layer (velk): every format the library opens,
// headerless 16-bit PCM in the machine's byte order, and MP3 input through the decoder.
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder_core/bit_buffer.h"
#include "encoder_core/encoder_settings.h"
#include "front_end/audio_input.h"
#include "front_end/input_backend.h"
#include "front_end/mp3_input.h"

namespace {

// Shared by the open, read and close calls and by the getters below. sound_file stays null for MP3
// input. sf_info holds the rate and channels of whichever input was opened. sample_count is
// samples per channel, kUnknownSampleCount until a count or an estimate is found.
SNDFILE* sound_file = nullptr;
SF_INFO sf_info;
uint32_t sample_count = kUnknownSampleCount;

// The sentinel must never stand for a real count, so a negative frame count, or one at or above
// kUnknownSampleCount, reports the length as unknown.
uint32_t clamp_frames(sf_count_t frames) {
  if (frames < 0 || frames >= static_cast<sf_count_t>(kUnknownSampleCount)) return kUnknownSampleCount;
  return static_cast<uint32_t>(frames);
}

// Headerless input is read as 16-bit PCM in the machine's byte order with the rate and
// channel count of the command line.
SNDFILE* open_headerless(const char* path, int rate, int channels) {
  // sf_info is shared with the getters, so it is zeroed before the raw open fills in only rate,
  // channels and format. This keeps stale fields from an earlier open out of it.
  std::memset(&sf_info, 0, sizeof sf_info);
  sf_info.samplerate = rate;
  sf_info.channels = channels;
  // A probe_byte_order answer of 2 means a little-endian machine.
  sf_info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 |
                   (probe_byte_order() == 2 ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
  return sf_open(path, SFM_READ, &sf_info);
}

// The decoder's channels and rate go into sf_info, so input_get_sample_rate and input_get_channels
// serve MP3 input too. Either failure ends the process with status 1.
void open_mp3(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "Could not find \"%s\".\n", path);
    std::exit(1);
  }
  input_state.mp3_file = file;
  if (input_mp3_open(file, &input_state.mp3_channels, &input_state.mp3_sample_rate, &input_state.mp3_bitrate,
                     &input_state.total_samples) == -1) {
    std::fprintf(stderr, "Error reading headers in mp3 input file %s.\n", path);
    std::exit(1);
  }
  sf_info.channels = input_state.mp3_channels;
  sf_info.samplerate = input_state.mp3_sample_rate;
  sample_count = input_state.total_samples;
}

void open_sound_file(const char* path, int rate, int channels) {
  if (settings.input_kind == INPUT_RAW_PCM) {
    sound_file = open_headerless(path, rate, channels);
  } else {
    std::memset(&sf_info, 0, sizeof sf_info);
    sound_file = sf_open(path, SFM_READ, &sf_info);
    // Only a format the library does not recognise is retried as headerless PCM. input_kind then
    // becomes INPUT_RAW_PCM, so the rest of the run treats it as raw. Any other open error falls
    // through to the exit below.
    if (sound_file == nullptr && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
      sound_file = open_headerless(path, rate, channels);
      if (sound_file != nullptr) settings.input_kind = INPUT_RAW_PCM;
    }
  }
  if (sound_file == nullptr) {
    sf_perror(nullptr);
    std::fprintf(stderr, "Could not open sound file \"%s\".\n", path);
    std::exit(1);
  }
  sample_count = clamp_frames(sf_info.frames);
}

// Without a count from the library, the file's size gives an estimate.
void estimate_sample_count(const char* path) {
  struct stat st {};
  // Runs only when no count is known and stat succeeds. Otherwise sample_count is left as it is.
  if (sample_count != kUnknownSampleCount || stat(path, &st) != 0) return;
  const double size = static_cast<double>(st.st_size);
  if (settings.input_kind == INPUT_MP3) {
    if (input_state.mp3_bitrate <= 0) return;  // nothing to divide by
    // Size in bits over bits per second gives seconds. For example, 4,000,000 bytes at 128 kbps is
    // 32,000,000 / 128,000 = 250 s, which at 48,000 Hz is 12,000,000 samples.
    const float seconds = static_cast<float>(size * 8 / (input_state.mp3_bitrate * 1000.0));
    const double estimate = sf_info.samplerate * static_cast<double>(seconds);
    if (estimate < kUnknownSampleCount) sample_count = static_cast<uint32_t>(estimate);
  } else if (sf_info.channels > 0) {
    // Two bytes per 16-bit sample in each channel: 1,000,000 bytes of stereo give 250,000 samples
    // per channel. An estimate at or above the sentinel leaves the length unknown.
    const double estimate = size / (2.0 * sf_info.channels);
    if (estimate < kUnknownSampleCount) sample_count = static_cast<uint32_t>(estimate);
  }
}

}  // namespace

FILE* input_backend_open(const char* path, int default_rate_hz, int default_channels) {
  // Cleared so that estimate_sample_count skips the MP3 estimate unless input_mp3_open reports a
  // bitrate.
  input_state.mp3_bitrate = 0;
  if (settings.input_kind == INPUT_MP3) {
    open_mp3(path);
  } else {
    open_sound_file(path, default_rate_hz, default_channels);
  }
  estimate_sample_count(path);
  // Inputs read through libsndfile have no FILE* to hand back, so the caller receives null for
  // them.
  return settings.input_kind == INPUT_MP3 ? input_state.mp3_file : nullptr;
}

// request and fill_count count interleaved 16-bit values, not frames. Values past those read are
// zeroed, so a short final read ends in silence. A zero or negative result from the library is
// returned as 0.
int input_backend_read_pcm(int16_t* buffer, int fill_count, int request) {
  const sf_count_t got = sf_read_short(sound_file, buffer, request);
  const int values = got > 0 ? static_cast<int>(got) : 0;
  // Current libsndfile already scales 8-bit sources to 16 bits.
  for (int i = values; i < fill_count; ++i) buffer[i] = 0;
  return values;
}

void input_backend_close() {
  // A failed close ends the process with status 2. The handle is nulled after a good close.
  if (settings.input_kind == INPUT_MP3) {
    if (std::fclose(input_state.mp3_file) != 0) {
      std::fprintf(stderr, "Could not close audio input file\n");
      std::exit(2);
    }
    input_state.mp3_file = nullptr;
  } else if (sound_file != nullptr) {
    if (sf_close(sound_file) != 0) {
      std::fprintf(stderr, "Could not close sound file \n");
      std::exit(2);
    }
    sound_file = nullptr;
  }
}

// Before any open, sf_info is zero (static storage), so these return 0 for rate and channels and
// the sentinel for the count.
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
