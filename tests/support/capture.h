// Captures what a piece of in-process code writes to standard output or standard error
// (through the C streams and the file descriptor alike).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace velk_test {

std::string capture_stream(FILE* stream, const std::function<void()>& body);

inline std::string capture_stderr(const std::function<void()>& body) { return capture_stream(stderr, body); }
inline std::string capture_stdout(const std::function<void()>& body) { return capture_stream(stdout, body); }

}  // namespace velk_test
