// A read-only stream over bytes held in memory, closed with its owner.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

class memory_input {
 public:
  // fmemopen refuses an empty buffer; an empty input is /dev/null.
  explicit memory_input(std::string bytes) : bytes_(std::move(bytes)) {
    stream_ = bytes_.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes_.data(), bytes_.size(), "rb");
  }
  ~memory_input() { std::fclose(stream_); }
  memory_input(const memory_input&) = delete;
  memory_input& operator=(const memory_input&) = delete;
  FILE* get() const { return stream_; }

 private:
  std::string bytes_;
  FILE* stream_;
};
