#include "front_end/messages.h"

#include <cassert>
#include <cstdlib>

#include "front_end/banners.h"
#include "layer3/mpeg_tables.h"

namespace {

// Exit status of an internal inconsistency, as for the other set-up inconsistencies.
constexpr int kInternalErrorStatus = -1;
// Exit status when memory runs out.
constexpr int kNoMemoryStatus = 1;
// Exit status of a Xing header that cannot be laid out, as for an internal inconsistency.
constexpr int kXingRefusedStatus = -1;
// Exit status of settings that cannot be encoded, as for the other option errors.
constexpr int kRefusedSettingStatus = 1;

void print_bitrates(FILE* out, int version_id) {
  std::fprintf(out, "bitrates(kbs): ");
  for (int i = 1; i < kBitrateIndexes; ++i) std::fprintf(out, "%i ", kbps_table[version_id][2][i]);
  std::fprintf(out, "\n");
}

}  // namespace

void print_bitrate_list(FILE* out) {
  std::fprintf(out, "\n");
  std::fprintf(out, "MPEG1 samplerates(kHz): 32 44.1 48 \n");
  print_bitrates(out, 1);
  std::fprintf(out, "\n");
  std::fprintf(out, "MPEG2 samplerates(kHz): 16 22.05 24 \n");
  print_bitrates(out, 0);
}

void exit_on_codec_fault(const codec_status& status, const encoder_settings* settings) {
  std::fflush(stdout);
  switch (status.code) {
    case CODEC_PSY_INVALID_RATE:
      std::fprintf(stderr, "error, invalid sampling frequency: %d Hz\n", status.value);
      std::exit(kInternalErrorStatus);
    case CODEC_PSY_TABLE_FAULT:
      std::fputs(status.what != nullptr ? status.what : "", stderr);
      std::exit(kInternalErrorStatus);
    case CODEC_PSY_BLOCK_SELECTING:
      std::fputs("Error in block selecting\n", stderr);
      std::abort();
    case CODEC_BUFFER_ALLOCATION_FAILED:
      std::fprintf(stderr, "Unable to allocate %s\n", "buffer");
      std::exit(kNoMemoryStatus);
    case CODEC_LINK_ALLOCATION_FAILED:
      std::fprintf(stderr, "cannot allocate side_info_link");
      std::exit(kNoMemoryStatus);
    case CODEC_ILLEGAL_SAMPLERATE_INDEX:
      std::fprintf(stderr, "illegal sampling frequency index\n");
      std::exit(kXingRefusedStatus);
    case CODEC_XING_FRAME_TOO_SHORT:
      std::fprintf(stderr, "Xing VBR header problem...use -t\n");
      std::exit(kXingRefusedStatus);
    case CODEC_ILLEGAL_SAMPLE_RATE:
      std::fprintf(stderr, "SmpFrqIndex: %ldHz is not a legal sample rate\n", static_cast<long>(status.value));
      print_bitrate_list(stderr);
      std::exit(kRefusedSettingStatus);
    case CODEC_ILLEGAL_BITRATE:
      assert(settings != nullptr && "a refused bitrate names the output rate");
      std::fprintf(stderr, "Bitrate %dkbs not legal for %iHz output sampling.\n", status.value,
                   settings != nullptr ? settings->output_rate_hz : 0);
      print_bitrate_list(stderr);
      std::exit(kRefusedSettingStatus);
    case CODEC_INTERNAL_ERROR:
    default:
      std::fprintf(stderr, "velk: internal error (%s:%d): %s\n", status.file, status.line,
                   status.what != nullptr ? status.what : "unknown fault");
      std::exit(kInternalErrorStatus);
  }
}

void print_stuffing_fills(const stuffing_fill_report& report) {
  for (int i = 0; i < report.count; ++i) {
    std::fprintf(stderr, "opps - adding stuffing bits = %i.\n", report.bits[i]);
    std::fprintf(stderr, "this should not happen...\n");
  }
}

void print_frame_report(const frame_report& report) {
  print_stuffing_fills(report.stuffing);
  if (report.partial_slot) {
    std::fprintf(stderr, "Sent %ld bits = %ld slots plus %ld\n", static_cast<long>(report.frame_bits),
                 static_cast<long>(report.frame_bits / 8), static_cast<long>(report.frame_bits % 8));
  }
}

void report_derived_settings(const derive_report& report, const encoder_settings* settings,
                             const frame_header* header) {
  if (report.highpass_disabled) {
    std::fprintf(stderr, "Warning: highpass filter disabled.  highpass frequency to small\n");
  }
  if (!report.status.ok()) exit_on_codec_fault(report.status, settings);
  const int highpass_hz = settings->highpass_hz;
  switch (report.highpass_refused) {
    case HIGHPASS_ACCEPTED:
      return;
    case HIGHPASS_AT_NYQUIST:
      std::fprintf(stderr, "Highpass filter at %d Hz is not below the Nyquist frequency of the output, %d Hz.\n",
                   highpass_hz, report.highpass_limit_hz);
      break;
    case HIGHPASS_AT_LOWPASS:
      std::fprintf(stderr, "Highpass filter at %d Hz is not below the lowpass filter at %d Hz.\n", highpass_hz,
                   report.highpass_limit_hz);
      break;
    case HIGHPASS_ABOVE_LAST_SUBBAND:
      std::fprintf(stderr,
                   "Highpass filter at %d Hz removes every subband the lowpass filter passes (passband %.0f Hz - "
                   "%.0f Hz): it must stay below %d Hz.\n",
                   highpass_hz, filter_edge_hz(header, settings->lowpass_start),
                   filter_edge_hz(header, settings->lowpass_end), report.highpass_limit_hz);
      break;
    case HIGHPASS_ABOVE_ONLY_SUBBAND:
      std::fprintf(stderr,
                   "Highpass filter at %d Hz removes the only subband the lowpass filter passes (passband %.0f Hz - "
                   "%.0f Hz).\n",
                   highpass_hz, filter_edge_hz(header, settings->lowpass_start),
                   filter_edge_hz(header, settings->lowpass_end));
      break;
  }
  std::exit(kRefusedSettingStatus);
}
