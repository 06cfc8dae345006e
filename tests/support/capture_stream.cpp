/*
 * The constructor points the stream's descriptor at a temporary file and finish() restores it and
 * reads the file back. The destructor calls finish(), so an unfinished capture still restores the
 * descriptor.
 */
#include "tests/support/capture_stream.h"

#include <unistd.h>

#include <stdexcept>

namespace velk_test {

capture_stream::capture_stream(FILE* stream) : stream_(stream), file_(std::tmpfile()), saved_fd_(-1) {
  if (file_ == nullptr) throw std::runtime_error("tmpfile");
  std::fflush(stream_);
  saved_fd_ = dup(fileno(stream_));
  if (saved_fd_ < 0 || dup2(fileno(file_), fileno(stream_)) < 0) throw std::runtime_error("dup");
}

capture_stream::~capture_stream() { finish(); }

std::string capture_stream::finish() {
  if (saved_fd_ < 0) return {};
  // Flushing before the restore sends stdio text still buffered into the file.
  std::fflush(stream_);
  dup2(saved_fd_, fileno(stream_));
  close(saved_fd_);
  saved_fd_ = -1;
  std::string text;
  std::rewind(file_);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, n);
  std::fclose(file_);
  file_ = nullptr;
  return text;
}

}  // namespace velk_test
