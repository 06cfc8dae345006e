// MP3 input: the decoder of one MP3 input and the glue's read window over it, the
// first-frame search with the Xing frame count, frame-by-frame decoding into PCM frames with
// resynchronisation past damaged bytes (silence for the frames they held), the decoder's
// messages printed in its wording, and the analyzer's access to the decoder. All of it
// lives in an mp3_input_state its caller owns.
#pragma once

#include <cstdint>
#include <cstdio>

#include "decoder/dec_interface.h"
#include "input/message_hook.h"
#include "layer3/frame_records.h"

struct frame_analysis;

constexpr int kMp3InputChunkBytes = 16384;  // the read window
constexpr int kMp3PcmOutBytes = 8192;       // the decoder's output buffer

// The read window over the input: chunk bytes [pos, end) are read and not yet used, and
// chunk byte 0 is byte `base` of the input. Bytes are read once: the input may not seek.
struct mp3_input_window {
  int pos = 0;
  int end = 0;
  bool at_end = false;
  long long base = 0;
  uint32_t stream_header = 0;  // the first frame's: every frame keeps its version, layer and rate
  uint32_t last_header = 0;    // of the last frame that went to the decoder (at first the first frame's)
  bool gap = false;            // bytes were skipped since the last frame went to the decoder
  bool damaged = false;        // inside a damaged region that has been reported
  bool ended = false;          // another stream follows: the input ends there
  int silent_frames = 0;       // frames lost with skipped bytes, due as silence before the next frame
};

struct mp3_input_state {
  dec_state decoder;
  uint8_t chunk[kMp3InputChunkBytes];
  int16_t pcm_out[kMp3PcmOutBytes / 2];
  mp3_input_window window;
  int history_frame_size = 0;  // 1152, or 576 after a frame of 576 samples: the history's shift
  // The analyzer's record for the frame being made, or null: the decoder fills its decoder
  // fields and the frame reads its decoded-PCM history. Set by the analyzer.
  frame_analysis* observer = nullptr;
  message_hook messages;  // what the decoding warns of goes through it; set by the input layer
};

int input_mp3_open(mp3_input_state* st, FILE* file, int* channels, int* rate_hz, int* kbps, uint32_t* samples);
int input_mp3_decode_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm);
// One frame of PCM per channel, averaged into channel 0 with `downmix`; 0 at the end.
int input_pull_mp3_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm, int input_channels, bool downmix);
void input_mp3_reset_decoder(mp3_input_state* st);
int input_mp3_decode_buffer(mp3_input_state* st, const uint8_t* bytes, int count, pcm_frame_buffer pcm);
// Prints the messages the decoder's last call reported, in its wording and order.
void input_mp3_print_decoder_messages(const dec_messages& messages, const message_hook& hook);
