// Collects in-process what the code under test writes on standard output or standard
// error, through the descriptor, so that both stdio and direct writes are caught.
#pragma once

#include <cstdio>
#include <string>

namespace velk_test {

class capture_stream {
 public:
  // Flushes `stream` (stdout or stderr) and sends its descriptor to a temporary file.
  explicit capture_stream(FILE* stream);
  ~capture_stream();
  capture_stream(const capture_stream&) = delete;
  capture_stream& operator=(const capture_stream&) = delete;

  // Flushes the stream, restores its descriptor and returns everything written since the
  // capture began. Later calls return an empty text.
  std::string finish();

 private:
  FILE* stream_;
  FILE* file_;
  int saved_fd_;
};

}  // namespace velk_test
