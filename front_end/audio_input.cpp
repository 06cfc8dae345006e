#include "front_end/audio_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder_core/encoder_settings.h"
#include "front_end/input_backend.h"
#include "front_end/mp3_input.h"

input_state_record input_state;

namespace {

// A directory opens like a file on some systems and then reads as nothing or as an
// error: it is refused by name before anything is read or written.
void refuse_directory(const char* path) {
  struct stat st {};
  const bool from_stdin = std::strcmp(path, "-") == 0;
  const int status = from_stdin ? fstat(STDIN_FILENO, &st) : stat(path, &st);
  if (status == 0 && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Could not read \"%s\": it is a directory.\n", path);
    std::exit(1);
  }
}

// Rates below 1 Hz cannot be encoded, and no back-end may hand on more channels than the
// two the frame buffer holds: both are refused before the first read.
void refuse_unusable_input() {
  if (settings.input_rate_hz < 1) {
    std::fprintf(stderr, "Input sample rate of %d Hz is not supported.\n", settings.input_rate_hz);
    std::exit(1);
  }
  if (settings.in_channels != 1 && settings.in_channels != 2) {
    std::fprintf(stderr, "Sound data is not mono or stereo in \"%s\".\n", settings.in_path);
    std::exit(1);
  }
}

int input_pull_frame(pcm_frame_buffer pcm) {
  const bool downmix = settings.in_channels == 2 && settings.out_channels == 1;
  const int frame = 576 * settings.granules;
  int request = frame;
  if (input_state.count_exactly) {
    const uint32_t remaining = input_state.total_samples - std::min(input_state.samples_read, input_state.total_samples);
    request = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(frame), remaining));
  }

  int n;
  if (settings.input_kind == INPUT_MP3) {
    n = input_pull_mp3_frame(input_state.mp3_file, pcm, settings.in_channels);
  } else {
    static int16_t interleaved[2 * kMaxFrameSamples];
    const int channels = settings.in_channels;
    const int values = input_backend_read_pcm(interleaved, channels * frame, channels * request);
    n = values / channels;
    // The back-end zero-filled the tail, so the whole frame is rewritten.
    for (int i = 0; i < frame; ++i) {
      const int16_t left = interleaved[i * channels];
      const int16_t right = channels == 2 ? interleaved[2 * i + 1] : 0;
      if (downmix) {
        pcm[0][i] = static_cast<int16_t>((static_cast<int32_t>(left) + right) / 2);
        pcm[1][i] = 0;
      } else {
        pcm[0][i] = left;
        pcm[1][i] = right;
      }
    }
  }
  if (input_state.total_samples != kUnknownSampleCount) input_state.samples_read += static_cast<uint32_t>(n);
  return n;
}

}  // namespace

void input_init() {
  input_state.count_exactly = 0;
  refuse_unusable_input();
  refuse_directory(settings.in_path);
  input_state.mp3_file = input_backend_open(settings.in_path, settings.input_rate_hz, settings.in_channels);
  const int rate = input_get_sample_rate();
  if (rate != 0) settings.input_rate_hz = rate;
  const int channels = input_get_channels();
  if (channels != 0) settings.in_channels = channels;
  settings.sample_count = input_get_sample_count();
  // Counted once for the run: an encoder that resamples down takes several reads before its
  // first frame, and a count restarted at each of them read past the sound into the chunks
  // after it.
  input_state.samples_read = 0;
  input_state.total_samples = input_get_sample_count();
  refuse_unusable_input();
}

int input_read_frame(pcm_frame_buffer pcm) {
  const int n = input_pull_frame(pcm);
  if (n == 0) settings.total_frames = std::min(settings.total_frames, settings.frame_num + 2);
  if (settings.frame_num > settings.total_frames - 1) settings.total_frames = settings.frame_num;
  return n;
}

void input_close() { input_backend_close(); }
