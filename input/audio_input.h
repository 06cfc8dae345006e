// The audio input layer: opens the input the settings name, reports its rate, channels,
// length and kind to the settings, and delivers it one output frame at a time, mixed down
// when the encoding is mono. Entries: input_init, input_read_frame, input_close, on an
// input_state that the caller owns; the back-end linked in does the reading.
#pragma once

#include <cstdint>
#include <cstdio>

#include "input/input_backend.h"
#include "input/message_hook.h"
#include "input/mp3_input.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_records.h"

struct input_state {
  FILE* mp3_file = nullptr;  // MP3 input's stream (the built-in reader: the stream of every input)
  uint32_t samples_read = 0;
  uint32_t total_samples = kUnknownSampleCount;
  int mp3_sample_rate = 0;   // MP3 input's rate (the built-in reader: of every input)
  int mp3_bitrate = 0;       // kbps of MP3 input's first frame
  int mp3_channels = 0;      // MP3 input's channels (the built-in reader: of every input)
  int count_exactly = 0;     // the last read is limited to the known sample count
  int input_kind = INPUT_UNKNOWN;  // input_kind_code: asked for by the options, found by the open
  int swap_bytes = 0;              // -x
  // What the run is warned of at its end: samples per channel a WAV or AIFF header
  // announced (kUnknownSampleCount when none did) against those read, a WAV whose "data"
  // chunk announced none but whose samples were read up to the chunks that end the input
  // or to its end (samples_delivered counts only them; the back-end tells which once it has
  // read them), the largest magnitude of float samples beyond full scale that were clipped
  // (0 when none was), and the float samples that were not numbers.
  uint32_t announced_samples = kUnknownSampleCount;
  bool empty_data_read_to_end = false;
  bool empty_data_ended_at_chunks = false;
  uint64_t samples_delivered = 0;
  double clipped_float_peak = 0;
  uint64_t nan_float_samples = 0;
  int16_t interleaved[2 * kMaxFrameSamples] = {};  // one back-end read
  input_backend_record backend;
  mp3_input_state mp3;  // MP3 input: the decoder and the glue's read window
  // What the reading warns of or fails with while the run encodes goes through it. Filled
  // by the caller before input_init.
  message_hook messages;
};

// Opens the input (refusing a directory, a rate below 1 Hz and other than one or two
// channels, with a message and status 1) and copies its rate, channels, sample count and
// kind into the settings.
void input_init(input_state* in, encoder_settings* settings);
// Fills `pcm` with the next frame of the derived frame size and returns the samples per
// channel read, 0 at the end of the input; corrects the run's estimate *total_frames by the
// frames encoded so far, frame_num.
int input_read_frame(input_state* in, const encoder_settings* settings, int frame_num, int* total_frames,
                     pcm_frame_buffer pcm);
void input_close(input_state* in);
// Warns of input lost or guessed at without a fault, once the input has been read to its
// end: a WAV or AIFF that ended before the samples its header announced (a cut download, a
// file still being written), a WAV whose header announced no samples read up to the chunks
// at its end or to its end, float samples clipped at full scale and float samples that were
// not numbers. `path` names the input.
void input_print_end_warnings(const input_state* in, const char* path);
