// The settings record of a run: the user's options, the parameters derived from them and
// the quality switches; the run's counters live with the encoder's state. Each run has its
// own record (inside its encoder_state), filled by load_default_settings, the option parser,
// the input layer and derive_encoder_settings, and read by the codec through a const pointer.
#pragma once

#include <cstdint>

// Sentinel of encoder_settings::sample_count: the input did not tell its length.
constexpr uint32_t kUnknownSampleCount = 0xFFFFFFFFu;

// Channel modes of the header and of encoder_settings::mode.
enum channel_mode : int { MODE_STEREO = 0, MODE_JOINT_STEREO = 1, MODE_DUAL_CHANNEL = 2, MODE_MONO = 3 };

// Kinds of input (encoder_settings::input_kind).
enum input_kind_code : int { INPUT_UNKNOWN = 0, INPUT_WAV = 1, INPUT_AIFF = 2, INPUT_MP3 = 3, INPUT_RAW_PCM = 4 };

// Field order follows the record's historical layout; every field is 32 bits except the two
// name pointers. Rates and filter frequencies in Hz, bitrates in kbps, derived filter edges
// as fractions of half the output rate (1.0 = Nyquist).
struct encoder_settings {
  uint32_t sample_count;     // input samples per channel; kUnknownSampleCount = unknown
  int in_channels;           // 1 or 2
  int input_rate_hz;
  int output_rate_hz;        // 0 = derive from the input rate and bitrate
  int run_analyzer;          // -g
  int write_vbr_tag;         // Xing header
  int quality;               // 0..9, lower is better
  int silent;                // no progress line, no histogram
  int mode;                  // channel_mode
  int mode_by_user;          // blocks the automatic switch to plain stereo
  int ms_forced;             // -m f: every frame mid/side
  int bitrate_kbps;          // 0 = default
  int copyright;
  int original;
  int error_protection;      // CRC-16 after each header
  int padding_mode;          // 0 never, 1 always, 2 adjust
  int no_reservoir;
  int compare_mode;          // -X 0..6
  int try_scalefac_scale;    // -Y
  int use_subblock_gain;     // -Z
  int vbr;
  int vbr_quality;           // 0..9
  int vbr_min_kbps;          // 0 = none
  int vbr_max_kbps;          // 0 = automatic
  int lowpass_hz;            // 0 = automatic, -1 = none
  int highpass_hz;           // 0 or -1 = none
  int lowpass_width_hz;      // -1 = none
  int highpass_width_hz;     // -1 = none
  int input_kind;            // input_kind_code
  int swap_bytes;            // -x
  const char* in_path;       // "-" = standard input
  const char* out_path;      // "-" = standard output
  int ath_only;
  int no_ath;
  float cw_limit_khz;        // 0 = default
  int allow_diff_blocks;     // -d
  int long_blocks_only;      // --noshort
  int emphasis;              // 0 none, 1 50/15 us, 3 CCITT J.17
  int frame_size;            // samples per channel per frame = 576 * granules
  int granules;              // 2 (MPEG-1) or 1 (MPEG-2)
  int out_channels;          // 1 for mono, else 2
  int vbr_min_index;
  int vbr_max_index;
  float rate_ratio;          // input rate / output rate
  float lowpass_start;       // end of the lowpass pass band
  float lowpass_end;         // start of the lowpass stop band
  float highpass_start;      // end of the highpass stop band
  float highpass_end;        // start of the highpass pass band
  int lowpass_subband;       // first subband in the lowpass stop band; 32 = none
  int highpass_subband;      // last subband in the highpass stop band; -1 = none
  int filter_method;         // 0 = band-limit weighting of the polyphase subbands
  int table_quantizer;       // quality switch
  int measure_noise;         // quality switch
  int use_compare;           // quality switch
  int use_psy_model;         // quality switch
  int ms_thresholds;         // quality switch
  int region_search;         // quality switch
};

// Sets the defaults of every field that has one and zeroes the others, which the
// derivation fills.
void load_default_settings(encoder_settings* settings);
