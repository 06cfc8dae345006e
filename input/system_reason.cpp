#include "input/system_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string system_reason(int error) {
  if (error == 0) return "";
  return std::string(": ") + std::strerror(error);
}

void exit_input_not_opened(const char* path, int error) {
  // Only a name that leads to no file is "not found"; a file that exists but is refused
  // (permission denied, too many open files) is named as refused.
  const bool missing = error == 0 || error == ENOENT || error == ENOTDIR;
  std::fprintf(stderr, "Could not %s \"%s\"%s.\n", missing ? "find" : "open", path, system_reason(error).c_str());
  std::exit(1);
}
