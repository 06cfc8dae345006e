// Drives an encoder_state the way the program's entry does, for tests: one read at a time
// through encode_samples until it is taken (calling again whenever the progress line is due
// or a frame has a report), then the flush; the output goes through a buffer with guard
// bytes behind it that no call may touch. A fault or a frame report fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"

namespace velk_test {

class encoder_run {
 public:
  explicit encoder_run(encoder_state* encoder, int buffer_bytes = 16384)
      : encoder_(encoder), buffer_bytes_(buffer_bytes), out_(static_cast<size_t>(buffer_bytes + kGuardBytes), kGuard) {}

  // One read of `n` samples per channel (n may be 0, as the last read of a run is); returns
  // the bytes the encoder gave for it.
  std::string feed(const int16_t* left, const int16_t* right, int n) {
    std::string bytes;
    int taken = 0;
    for (;;) {
      const encode_result r = encode_samples(encoder_, left == nullptr ? nullptr : left + taken,
                                             right == nullptr ? nullptr : right + taken, n - taken, out_.data(),
                                             buffer_bytes_);
      if (!check(r.status, r.report, r.bytes_written, &bytes)) return bytes;
      taken += r.samples_consumed;
      if (r.progress_due) {
        ++progress_lines_;
      } else if (taken >= n) {
        return bytes;
      }
    }
  }

  // The flush: the last bytes of the stream.
  std::string flush() {
    std::string bytes;
    for (int calls = 0; calls < kMaxFlushCalls; ++calls) {
      const flush_result r = flush_encoder(encoder_, out_.data(), buffer_bytes_);
      if (!check(r.status, r.report, r.bytes_written, &bytes)) return bytes;
      if (r.progress_due) ++progress_lines_;
      if (r.final_progress_due) ++final_lines_;
      if (r.done) return bytes;
    }
    ADD_FAILURE() << "the flush never ends";
    return bytes;
  }

  // A whole input in reads of `read` samples per channel (a frame's worth when 0), then the
  // flush: the stream.
  std::string encode(const int16_t* left, const int16_t* right, int samples, int read = 0) {
    if (read <= 0) read = encoder_->settings.frame_size;
    std::string mp3;
    // The entry's loop: reads until one returns nothing, which is handed on as well.
    for (int pos = 0;; pos += read) {
      const int n = std::max(0, std::min(read, samples - pos));
      mp3 += feed(n > 0 ? left + pos : nullptr, n > 0 && right != nullptr ? right + pos : nullptr, n);
      if (n == 0 || ::testing::Test::HasFailure()) break;
    }
    return mp3 + flush();
  }

  int progress_lines() const { return progress_lines_; }
  int final_lines() const { return final_lines_; }

 private:
  static constexpr int kGuardBytes = 64;
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr int kMaxFlushCalls = 100000;

  bool check(const codec_status& status, const frame_report& report, int bytes_written, std::string* bytes) {
    EXPECT_TRUE(status.ok()) << "fault " << status.code << ": " << (status.what != nullptr ? status.what : "");
    EXPECT_FALSE(report.any()) << "the frame driver reported stuffing or a partial slot";
    EXPECT_GE(bytes_written, 0);
    EXPECT_LE(bytes_written, buffer_bytes_);
    for (int i = buffer_bytes_; i < buffer_bytes_ + kGuardBytes; ++i) {
      EXPECT_EQ(out_[static_cast<size_t>(i)], kGuard) << "guard byte " << i - buffer_bytes_;
    }
    if (!status.ok() || bytes_written < 0 || bytes_written > buffer_bytes_) return false;
    bytes->append(reinterpret_cast<const char*>(out_.data()), static_cast<size_t>(bytes_written));
    return true;
  }

  encoder_state* encoder_;
  int buffer_bytes_;
  std::vector<uint8_t> out_;
  int progress_lines_ = 0;
  int final_lines_ = 0;
};

}  // namespace velk_test
