// One whole run of velk-console inside this process, for the fuzz targets and the tests that
// replay their finds: a fresh encoder state for every run, options chosen by a few leading
// bytes of the input, the input file where the built-in reader opens it, the read-encode-
// write loop and the flush through a guarded output buffer, the tags, and the checks of the
// stream that comes out. Inputs the program refuses on purpose (a message and an exit) are
// recognised first and left out, so that an exit during a run is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_run {

// The leading bytes of every input, one per field, in this order; the rest is the file.
struct run_controls {
  uint8_t mode = 0;         // % 8: none, -m s, -m j, -m f, -m d, -m m, -a, none
  uint8_t switches = 0;     // bit 0 -p, 1 --nores, 2 -S, 3 -k, 4 --noshort, 5 -d, 6 -Y, 7 -Z
  uint8_t quality = 0;      // % 4: none, -h, -f, none; (>> 2) % 8: -X 0..6, 7 none;
                            // bit 5 --noath, bit 6 --athonly
  uint8_t output_rate = 0;  // % 8: derived, --resample 16, 22.05, 24, 32, 44.1, 48, derived;
                            // (>> 3) % 8: no preset, phone, voice, fm, tape, hifi, cd, studio
  uint8_t bitrate = 0;      // 0: no -b (unless a preset needs one), else a legal bitrate
  uint8_t vbr = 0;          // bit 7: -V (low nibble % 10); (>> 4) % 8: 0 no -B, else a legal -B
  uint8_t lowpass = 0;      // 0: none, else --lowpass of 0.1 kHz steps
  uint8_t highpass = 0;     // 0: none, else --highpass of 0.02 kHz steps
  uint8_t widths = 0;       // low nibble: --lowpass-width of 0.25 kHz steps, high nibble:
                            // --highpass-width of 0.05 kHz steps (0: none)
  uint8_t input = 0;        // bit 0 -r, bit 1 -x, bit 2 --tt, (>> 4): --cwlimit in kHz (0: none)
  uint8_t raw_rate = 0;     // headerless input: < 128 a common rate (% 16), else with
  uint8_t raw_rate_fine = 0;  //   raw_rate_fine one of 32768 steps from 1 Hz to 200 kHz
  uint8_t out_buffer = 0;   // < 128: the program's 16384 bytes, else smaller, down to one
                            // frame's bound
};

constexpr size_t kControlBytes = sizeof(run_controls);
static_assert(kControlBytes == 13, "one byte per control");

// The input bytes of the controls, for building seeds and regression inputs.
std::string control_bytes(const run_controls& c);

struct run_report {
  bool ran = false;        // false: the program refuses the input on purpose; nothing ran
  std::string problem;     // the first broken invariant; empty when there is none
  std::string mp3;         // the output file, tags included
  long long samples_in = 0;  // per channel, as the input layer delivered them
};

// A sound file (WAV, AIFF, AIFF-C or headerless PCM) through velk-console's whole path.
run_report run_sound_file(const uint8_t* data, size_t size);
// An MP3 stream through the MP3-input glue (--mp3input) and the encoder.
run_report run_mp3_file(const uint8_t* data, size_t size);

}  // namespace fuzz_run
