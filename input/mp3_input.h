// MP3 input: the one decoder state, the first-frame search with the Xing frame count, and
// frame-by-frame decoding into PCM frames, resynchronising past damaged bytes; also the
// analyzer's decoder access.
#pragma once

#include <cstdint>
#include <cstdio>

#include "layer3/frame_records.h"

int input_mp3_open(FILE* file, int* channels, int* rate_hz, int* kbps, uint32_t* samples);
int input_mp3_decode_frame(FILE* file, pcm_frame_buffer pcm);
int input_pull_mp3_frame(FILE* file, pcm_frame_buffer pcm, int input_channels);
void input_mp3_reset_decoder();
int input_mp3_decode_buffer(const uint8_t* bytes, int count, pcm_frame_buffer pcm);
