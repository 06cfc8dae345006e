#include "front_end/messages.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Exit status of an internal inconsistency, as for the other set-up inconsistencies.
constexpr int kInternalErrorStatus = -1;
// Exit status when memory runs out.
constexpr int kNoMemoryStatus = 1;
// Exit status of a Xing header that cannot be laid out, as for an internal inconsistency.
constexpr int kXingRefusedStatus = -1;

}  // namespace

void exit_on_codec_fault(const codec_status& status) {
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
