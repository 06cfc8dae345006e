// Derivation of the encoding parameters: output rate, granules, bitrate and sample-rate
// indexes, VBR range, filter edges and subbands, frame header and quality switches. Runs once
// after the options are parsed and the input is open, before encoder_init sets the layers up
// from what it derived; reports what it refuses and what it warns of, and prints nothing.
#pragma once

#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"

enum highpass_refusal : int {
  HIGHPASS_ACCEPTED = 0,
  HIGHPASS_AT_NYQUIST,  // "Highpass filter at %d Hz is not below the Nyquist frequency of the output, %d Hz.\n"
  // A lowpass given with a width that reaches 0 Hz stops no subband; the highpass lies at or
  // above the frequency given.
  HIGHPASS_AT_LOWPASS,  // "Highpass filter at %d Hz is not below the lowpass filter at %d Hz.\n"
  // The highpass stops every subband the lowpass passes, named with the lowpass's passband
  // as the banner shows it:
  // "Highpass filter at %d Hz removes every subband the lowpass filter passes (passband %.0f Hz - %.0f Hz):
  //  it must stay below %d Hz.\n" (one line)
  HIGHPASS_ABOVE_LAST_SUBBAND,
  // The lowpass passes subband 0 alone, and the highpass is not low enough to be dropped:
  // "Highpass filter at %d Hz removes the only subband the lowpass filter passes (passband %.0f Hz - %.0f Hz).\n"
  HIGHPASS_ABOVE_ONLY_SUBBAND,
};

struct derive_report {
  // CODEC_ILLEGAL_SAMPLE_RATE or CODEC_ILLEGAL_BITRATE: the run cannot be encoded, and the
  // settings and the header are only partly derived.
  codec_status status;
  // The highpass edge lies below what the lowest subband can take: the run goes on without
  // a highpass ("Warning: highpass filter disabled.  highpass frequency to small\n").
  bool highpass_disabled = false;
  // The highpass would remove every band the run keeps, leaving a silent stream: it lies at
  // or above the Nyquist frequency of the output (highpass_limit_hz), or, once both edges
  // have snapped to subbands, it stops every subband the lowpass passes (highpass_limit_hz:
  // the first whole Hz that stops the last of them). The run must be refused before its
  // output is created.
  highpass_refusal highpass_refused = HIGHPASS_ACCEPTED;
  int highpass_limit_hz = 0;
};

// Derives the run's parameters into the settings and the stream's frame header.
[[nodiscard]] derive_report derive_encoder_settings(encoder_settings* settings, frame_header* header);

// The frames the input will make by its sample count (two more than the whole frames, for the
// look-ahead); an unknown count (0xFFFFFFFF) gives a huge estimate, held within an int. The
// input layer corrects it when the input ends.
int estimate_total_frames(const encoder_settings* settings);
// The same estimate for frames that each take `input_samples_per_frame` of the input's
// sample_count samples.
int estimate_frame_count(uint32_t sample_count, float input_samples_per_frame);
