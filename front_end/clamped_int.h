// Whole numbers from command-line text and from measured times, clamped to the int range:
// atoi and a plain float-to-int conversion are undefined for values that do not fit, and a
// user may type any number. Used by the option parser and the progress line.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>

// Reads text the way atoi does (leading blanks, a sign, digits; 0 when there are none),
// clamping a value outside the int range to its nearest end.
inline int text_to_int(const char* text) {
  const int saved_errno = errno;
  const long value = std::strtol(text, nullptr, 10);  // clamps to the long range itself
  errno = saved_errno;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Truncates toward zero, clamping to the int range; NaN gives 0.
inline int truncate_to_int(double value) {
  if (value != value) return 0;
  if (value >= 2147483648.0) return INT_MAX;
  if (value <= -2147483649.0) return INT_MIN;
  return static_cast<int>(value);
}
