/*
 * Points a stream's descriptor at a temporary file while body runs, then restores it and returns
 * what was written there.
 */
#include "tests/support/capture.h"

#include <unistd.h>

#include <stdexcept>

namespace velk_test {

std::string capture_stream(FILE* stream, const std::function<void()>& body) {
  // Flushing first keeps text buffered before the capture out of it.
  std::fflush(stream);
  const int fd = fileno(stream);
  const int saved = dup(fd);
  FILE* sink = std::tmpfile();
  if (saved < 0 || sink == nullptr) throw std::runtime_error("capture_stream");
  dup2(fileno(sink), fd);
  body();
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::string text;
  std::rewind(sink);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, n);
  std::fclose(sink);
  return text;
}

}  // namespace velk_test
