// Derivation of the encoding parameters: output rate, granules, bitrate and sample-rate
// indexes, VBR range, filter edges and subbands, frame header and quality switches. Runs once
// after the options are parsed and the input is open, before encoder_init sets the layers up
// from what it derived; reports what it refuses and what it warns of, and prints nothing.
#pragma once

#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"

struct derive_report {
  // CODEC_ILLEGAL_SAMPLE_RATE or CODEC_ILLEGAL_BITRATE: the run cannot be encoded, and the
  // settings and the header are only partly derived.
  codec_status status;
  // The highpass edge lies below what the lowest subband can take: the run goes on without
  // a highpass ("Warning: highpass filter disabled.  highpass frequency to small\n").
  bool highpass_disabled = false;
};

// Derives the run's parameters into the settings and the stream's frame header.
[[nodiscard]] derive_report derive_encoder_settings(encoder_settings* settings, frame_header* header);

// The frames the input will make by its sample count (two more than the whole frames, for the
// look-ahead); the largest int when the count is unknown. The input layer corrects it when
// the input ends.
int estimate_total_frames(const encoder_settings* settings);
