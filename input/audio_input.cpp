#include "input/audio_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/mp3_input.h"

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
void refuse_unusable_input(const encoder_settings& s) {
  if (s.input_rate_hz < 1) {
    std::fprintf(stderr, "Input sample rate of %d Hz is not supported.\n", s.input_rate_hz);
    std::exit(1);
  }
  if (s.in_channels != 1 && s.in_channels != 2) {
    std::fprintf(stderr, "Sound data is not mono or stereo in \"%s\".\n", s.in_path);
    std::exit(1);
  }
}

int input_pull_frame(input_state* in, const encoder_settings& s, pcm_frame_buffer pcm) {
  const bool downmix = s.in_channels == 2 && s.out_channels == 1;
  const int frame = 576 * s.granules;
  int request = frame;
  if (in->count_exactly) {
    const uint32_t remaining = in->total_samples - std::min(in->samples_read, in->total_samples);
    request = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(frame), remaining));
  }

  int n;
  if (in->input_kind == INPUT_MP3) {
    n = input_pull_mp3_frame(&in->mp3, in->mp3_file, pcm, s.in_channels, downmix);
  } else {
    const int channels = s.in_channels;
    const int16_t* interleaved = in->interleaved;
    const int values = input_backend_read_pcm(in, in->interleaved, channels * frame, channels * request);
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
  if (in->total_samples != kUnknownSampleCount) in->samples_read += static_cast<uint32_t>(n);
  in->samples_delivered += static_cast<uint64_t>(n);
  return n;
}

}  // namespace

void input_init(input_state* in, encoder_settings* settings) {
  encoder_settings& s = *settings;
  in->count_exactly = 0;
  in->input_kind = s.input_kind;
  in->swap_bytes = s.swap_bytes;
  in->mp3.messages = in->messages;
  refuse_unusable_input(s);
  refuse_directory(s.in_path);
  in->mp3_file = input_backend_open(in, s.in_path, s.input_rate_hz, s.in_channels);
  s.input_kind = in->input_kind;
  const int rate = input_get_sample_rate(in);
  if (rate != 0) s.input_rate_hz = rate;
  const int channels = input_get_channels(in);
  if (channels != 0) s.in_channels = channels;
  s.sample_count = input_get_sample_count(in);
  // Counted once for the run: an encoder that resamples down takes several reads before its
  // first frame, and a count restarted at each of them read past the sound into the chunks
  // after it.
  in->samples_read = 0;
  in->total_samples = input_get_sample_count(in);
  refuse_unusable_input(s);
}

int input_read_frame(input_state* in, const encoder_settings* settings, int frame_num, int* total_frames,
                     pcm_frame_buffer pcm) {
  const int n = input_pull_frame(in, *settings, pcm);
  if (n == 0) *total_frames = std::min(*total_frames, frame_num + 2);
  if (frame_num > *total_frames - 1) *total_frames = frame_num;
  return n;
}

void input_close(input_state* in) { input_backend_close(in); }

void input_print_end_warnings(const input_state* in, const char* path) {
  const char* name = std::strcmp(path, "-") == 0 ? "stdin" : path;
  if (in->announced_samples != kUnknownSampleCount && in->samples_delivered < in->announced_samples) {
    std::fprintf(stderr, "Warning: \"%s\" ended early: its header announces %lu samples per channel, %llu were read.\n",
                 name, static_cast<unsigned long>(in->announced_samples),
                 static_cast<unsigned long long>(in->samples_delivered));
  }
  if (in->empty_data_read_to_end) {
    std::fprintf(stderr, "Warning: the WAV header of \"%s\" announces no samples; %llu samples per channel were read %s.\n",
                 name, static_cast<unsigned long long>(in->samples_delivered),
                 in->empty_data_ended_at_chunks ? "up to the chunks at the end of the input" : "to the end of the input");
  }
  if (in->clipped_float_peak > 0) {
    std::fprintf(stderr, "Warning: float samples beyond full scale were clipped; their peak is %.4g (%.1f dB above full scale).\n",
                 in->clipped_float_peak, 20 * std::log10(in->clipped_float_peak));
  }
  if (in->nan_float_samples == 1) {
    std::fputs("Warning: 1 float sample was not a number (NaN) and became silence.\n", stderr);
  } else if (in->nan_float_samples > 1) {
    std::fprintf(stderr, "Warning: %llu float samples were not numbers (NaN) and became silence.\n",
                 static_cast<unsigned long long>(in->nan_float_samples));
  }
}
