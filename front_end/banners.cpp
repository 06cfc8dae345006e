/*
 * Prints the program's identification and, before encoding, a summary of the run on standard
 * error. The encoding banner adds the stereo-to-mono conversion, resampling, the filter passbands,
 * the file names and the encoding parameters. It indexes the MPEG tables by the frame header's
 * version_id, samplerate_index, layer and bitrate_index, so the header must already be derived.
 */
#include "front_end/banners.h"

#include "input/input_backend.h"
#include "layer3/mpeg_tables.h"

#include <string_view>

namespace {

// Names printed for the settings' mode, in index order 0 to 3.
const char* const mode_names[4] = {"stereo", "j-stereo", "dual-ch", "single-ch"};

}  // namespace

void print_version_banner(FILE* out) {
  std::fprintf(out, "VELK version %s (", encoder_version_string());
  std::fprintf(out, "%s", VELK_PROJECT_URL);
  std::fprintf(out, ") \n");
  std::fprintf(out, "psycho-acoustic model:  QUORBEL version %s\n", model_version_string());
  input_backend_print_banner(out);
}

float filter_edge_hz(const frame_header* header, float edge) {
  // An edge is a fraction of half the output rate, so kHz times 1000 over 2 gives the factor 500:
  // at 44.1 kHz output, an edge of 0.5 gives 0.5 * 44.1 * 500 = 11025 Hz.
  const float out_khz = static_cast<float>(samplerate_khz_table[header->version_id][header->samplerate_index]);
  return edge * out_khz * 500;
}

void print_encoding_banner(const encoder_settings* settings, const frame_header* header) {
  const encoder_settings& s = *settings;
  const frame_header& h = *header;
  const double table_khz = samplerate_khz_table[h.version_id][h.samplerate_index];
  const float out_khz = static_cast<float>(table_khz);
  const float in_khz = out_khz * s.rate_ratio;
  const int kbps = kbps_table[h.version_id][h.layer - 1][h.bitrate_index];
  // The rate of 16-bit PCM over the MP3 bitrate: 2 channels at 44.1 kHz and 128 kbps give 16 * 2 *
  // 44.1 / 128, printed as 11.0x for constant bitrate only.
  const float compression = 16.0f * static_cast<float>(s.out_channels) * out_khz / static_cast<float>(kbps);

  print_version_banner(stderr);
  if (s.in_channels == 2 && s.out_channels == 1) {
    std::fprintf(stderr, "Autoconverting from stereo to mono. Setting encoding to mono mode.\n");
  }
  // The input rate is the output rate times rate_ratio, truncated when printed, so 44.1 kHz shows
  // as 44.
  if (s.rate_ratio != 1.0f) {
    std::fprintf(stderr, "Resampling:  input=%ikHz  output=%ikHz\n", static_cast<int>(in_khz),
                 static_cast<int>(out_khz));
  }
  if (s.highpass_end > 0) {
    std::fprintf(stderr, "Using polyphase highpass filter, passband: %.0f Hz -  %.0f Hz\n",
                 filter_edge_hz(header, s.highpass_start), filter_edge_hz(header, s.highpass_end));
  }
  if (s.lowpass_start > 0) {
    std::fprintf(stderr, "Using polyphase lowpass filter,  passband:  %.0f Hz - %.0f Hz\n",
                 filter_edge_hz(header, s.lowpass_start), filter_edge_hz(header, s.lowpass_end));
  }
  if (s.run_analyzer) {
    std::fprintf(stderr, "Analyzing %s \n", s.in_path);
  } else {
    // A name of "-" is shown as stdin or stdout.
    const bool in_std = std::string_view(s.in_path) == "-";
    const bool out_std = std::string_view(s.out_path) == "-";
    std::fprintf(stderr, "Encoding %s to %s\n", in_std ? "stdin" : s.in_path,
                 out_std ? "stdout" : s.out_path);
    if (s.vbr) {
      std::fprintf(stderr, "Encoding as %.1fkHz VBR(q=%i) %s MPEG%i LayerIII  qual=%i\n", table_khz,
                   s.vbr_quality, mode_names[s.mode], 2 - h.version_id, s.quality);
    } else {
      std::fprintf(stderr, "Encoding as %.1f kHz %d kbps %s MPEG%i LayerIII (%4.1fx)  qual=%i\n", table_khz,
                   kbps, mode_names[s.mode], 2 - h.version_id, compression, s.quality);
    }
  }
  // The histogram may already have made standard error fully buffered, so the banner is flushed to
  // appear before any progress output.
  std::fflush(stderr);
}
