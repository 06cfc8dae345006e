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
    case CODEC_INTERNAL_ERROR:
    default:
      std::fprintf(stderr, "velk: internal error (%s:%d): %s\n", status.file, status.line,
                   status.what != nullptr ? status.what : "unknown fault");
      std::exit(kInternalErrorStatus);
  }
}
