// Collects in-process what the code under test writes on standard output or standard
// error, through the descriptor, so that both stdio and direct writes are caught.
#pragma once

#include <cstdio>
#include <functional>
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

// What `body` writes on standard error or standard output.
inline std::string capture_stderr(const std::function<void()>& body) {
  capture_stream capture(stderr);
  body();
  return capture.finish();
}

inline std::string capture_stdout(const std::function<void()>& body) {
  capture_stream capture(stdout);
  body();
  return capture.finish();
}

}  // namespace velk_test
