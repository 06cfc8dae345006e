// A named pipe that a thread drains, for outputs that cannot seek: a program started with
// path() as its output writes into it, and finish() returns what it wrote once it has ended.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

class fifo_output {
 public:
  explicit fifo_output(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
    // Opened without waiting for a writer, so that a program that never opens the pipe
    // cannot leave the thread waiting; a writer's open then finds a reader and goes on.
    read_fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (read_fd_ < 0) throw std::runtime_error("open " + path_);
    fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) & ~O_NONBLOCK);
    reader_ = std::thread([this] { drain(); });
  }
  ~fifo_output() { finish(); }
  fifo_output(const fifo_output&) = delete;
  fifo_output& operator=(const fifo_output&) = delete;

  const std::string& path() const { return path_; }

  // Call once the writing program has ended: reads what is left and gives every byte.
  const std::string& finish() {
    if (reader_.joinable()) {
      writer_ended_ = true;
      reader_.join();
      close(read_fd_);
    }
    return bytes_;
  }

 private:
  // A read blocks while a writer holds the pipe open and returns 0 at once while none does,
  // before the program opened the pipe as after it closed it; only a 0 read begun after the
  // program ended means that nothing more comes.
  void drain() {
    char chunk[65536];
    for (;;) {
      const bool ended = writer_ended_;
      const ssize_t n = read(read_fd_, chunk, sizeof chunk);
      if (n > 0) {
        bytes_.append(chunk, static_cast<size_t>(n));
      } else if (n < 0 && errno != EINTR) {
        break;
      } else if (n == 0) {
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  std::string path_;
  int read_fd_ = -1;
  std::atomic<bool> writer_ended_{false};
  std::string bytes_;
  std::thread reader_;
};
