// Interim: the checks that still print and exit themselves, until their units report through
// codec_status.h. Checks of the encoder's own invariants that stay on in release builds: when one fails the
// stream can no longer be written correctly, so the run stops with a message naming the
// place instead of writing a corrupt file or looping. None of them fires on valid use.
#pragma once

#include <cstdio>
#include <cstdlib>

// Exit status of an internal inconsistency, as for the other set-up inconsistencies.
constexpr int kInternalErrorStatus = -1;

[[noreturn]] inline void internal_error(const char* what, const char* file, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "velk: internal error (%s:%d): %s\n", file, line, what);
  std::exit(kInternalErrorStatus);
}

#define VELK_CHECK_OR_EXIT(condition, what) \
  do {                              \
    if (!(condition)) internal_error((what), __FILE__, __LINE__); \
  } while (0)
