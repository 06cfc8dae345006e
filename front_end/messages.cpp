#include "front_end/messages.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Exit status of an internal inconsistency, as for the other set-up inconsistencies.
constexpr int kInternalErrorStatus = -1;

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
    case CODEC_INTERNAL_ERROR:
    default:
      std::fprintf(stderr, "velk: internal error (%s:%d): %s\n", status.file, status.line,
                   status.what != nullptr ? status.what : "unknown fault");
      std::exit(kInternalErrorStatus);
  }
}
