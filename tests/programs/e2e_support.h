// End-to-end helpers: encode generated PCM with one of the programs, decode the stream with
// libmad, walk its frames, and measure the decoded sound against the input (delay, level,
// band-limited signal-to-noise ratio, spectrum) and the stream against the frame rules.
#pragma once

#include <string>
#include <vector>

#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"

namespace e2e {

struct encoded {
  velk_test::program_result run;
  std::string mp3;
  velk_test::mad_result decoded;
  velk_test::stream_walk walk;
  double pass_start_hz = 0;  // the lowpass edges of the banner, 0 when there is no lowpass
  double pass_end_hz = 0;
};

// Writes pcm as a WAV file, encodes it with `program` and the options, decodes the result.
encoded encode(const std::string& program, const velk_test::pcm16& pcm, int channels, int rate_hz,
               const std::vector<std::string>& options);

// The lag of `decoded` behind `input` (0..4000 samples) with the largest correlation.
int find_delay(const std::vector<double>& input, const std::vector<double>& decoded);

// Signal-to-noise ratio in dB of decoded (aligned with input) against input, over the
// frequencies below max_hz and the samples [from, to).
double band_snr_db(const std::vector<double>& input, const std::vector<double>& aligned_decoded, int rate_hz,
                   double max_hz, int from, int to);

// Power in dB (arbitrary reference) of x[from, to) in the band [lo_hz, hi_hz).
double band_power_db(const std::vector<double>& x, int from, int to, int rate_hz, double lo_hz, double hi_hz);

// Stream rules of a constant-bitrate stream: header fields, frame lengths and the padding
// pattern (padding 0 never, 1 always, 2 the adjust rule of the frame size's fraction), CRC,
// and main data that starts after the previous frame's and ends inside its own frame.
// Returns the first problem found, or "".
std::string check_cbr_stream(const std::string& mp3, const velk_test::stream_walk& walk, int version_id, int samplerate_index,
                             int bitrate_index, int mode, int channels, int crc, int padding_mode);

// Stream rules of a variable-bitrate stream: from frame `first` on (frames before it, such as
// a Xing header frame, take part in the main-data rules only) the header fields, a bitrate
// index 1..14, no padding, the frame length of the index, the CRC, and main data as in
// check_cbr_stream. The bitrate range is left to the caller. Returns the first problem, or "".
std::string check_vbr_stream(const std::string& mp3, const velk_test::stream_walk& walk, size_t first, int version_id,
                             int samplerate_index, int mode, int channels, int crc);

// The decoded stream runs this many samples behind the input: the buffer's 752 silent
// samples, one granule of MDCT overlap and one sample of filterbank delay.
constexpr int kStreamDelay = 1329;

// Frames of a run of n samples per channel at the output rate: the flush frames every input
// sample behind the stream's delay.
int expected_frames(int samples, int frame_samples);

}  // namespace e2e
