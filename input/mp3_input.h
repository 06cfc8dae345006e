// MP3 input: the decoder of one MP3 input fed with the frames that mp3_frames.h finds (and
// silence in place of damage), the PCM frames it makes, the warnings of what was damaged or
// passed (one per damaged region, with the frames it cost), the decoder's messages in its
// wording, and the analyzer's access to the decoder. All of it lives in an mp3_input_state
// its caller owns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "decoder/dec_interface.h"
#include "input/message_hook.h"
#include "input/mp3_frames.h"
#include "layer3/frame_records.h"

struct frame_analysis;

constexpr int kMp3PcmOutBytes = 8192;  // the decoder's output buffer

// A damaged region being reported: its warning waits until the region ends (a frame decodes
// again), so that it can count every frame the region cost, the frames behind it that found
// no reservoir included. The decoder's lines of those frames follow the warning.
struct mp3_damage_report {
  bool open = false;
  bool skipped = false;      // it began with bytes skipped between frames
  long long from = 0;
  long long end = 0;         // behind its last damaged byte
  long long bytes = 0;       // skipped
  int frames = 0;            // of silence
  bool granule_only = false; // one frame of which one granule became silence
  bool ends_inside = false;  // the input ends inside the frame it counts
  long long first_frame = 0; // frames of the stream in front of it: where it is in time
  int reason = 0;            // mp3_silence_reason of its first frame
  std::vector<dec_message> held;
};

struct mp3_input_state {
  dec_state decoder;
  mp3_frames frames;
  int16_t pcm_out[kMp3PcmOutBytes / 2];
  int history_frame_size = 0;  // 1152, or 576 after a frame of 576 samples: the history's shift
  // The analyzer's record for the frame being made, or null: the decoder fills its decoder
  // fields, the frame reads its decoded-PCM history, and a frame given as silence in place
  // of damage is marked with the offset its warning names. Set by the analyzer.
  frame_analysis* observer = nullptr;
  message_hook messages;  // what the decoding warns of goes through it; set by the input layer
  mp3_damage_report report;
  // Frames at the stream's start that gave no samples (their main data lie in front of it),
  // reported once the first frame gives samples.
  bool delivered_any = false;
  long long frames_out = 0;    // frames handed to the caller: the input's time, in frames
  double frame_seconds = 0;    // of one frame of the stream
  int left_out_frames = 0;
  int left_out_samples = 0;
  int left_out_rate = 0;
};

int input_mp3_open(mp3_input_state* st, FILE* file, int* channels, int* rate_hz, int* kbps, uint32_t* samples);
int input_mp3_decode_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm);
// One frame of PCM per channel, averaged into channel 0 with `downmix`; 0 at the end.
int input_pull_mp3_frame(mp3_input_state* st, FILE* file, pcm_frame_buffer pcm, int input_channels, bool downmix);
void input_mp3_reset_decoder(mp3_input_state* st);
int input_mp3_decode_buffer(mp3_input_state* st, const uint8_t* bytes, int count, pcm_frame_buffer pcm);
// Prints the messages the decoder's last call reported, in its wording and order.
void input_mp3_print_decoder_messages(const dec_messages& messages, const message_hook& hook);
