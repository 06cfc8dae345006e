// Standard input and output carry audio and MP3 bytes: switch them to binary mode where
// the platform separates text and binary streams (a no-op on POSIX systems).
#pragma once

#include <cstdio>

inline void set_binary_mode(FILE*) {}
