// A named pipe that a thread drains, for outputs that cannot seek: a program started with
// path() as its output writes into it, and finish() returns what it wrote once it has ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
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
    reader_ = std::thread([this] { drain(); });
  }
  ~fifo_output() { finish(); }
  fifo_output(const fifo_output&) = delete;
  fifo_output& operator=(const fifo_output&) = delete;

  const std::string& path() const { return path_; }

  // Call once the writing program has ended: reads what is left and gives every byte. Called
  // while the program still runs (a failed test), it gives what has come so far.
  const std::string& finish() {
    if (reader_.joinable()) {
      writer_ended_ = true;
      reader_.join();
      close(read_fd_);
    }
    return bytes_;
  }

 private:
  // A read gives 0 while no writer holds the pipe open, before the program opened it as after
  // it closed it, so only an empty read begun after the program ended means that nothing more
  // comes. The thread never waits long, so finish() returns even if the program never ends.
  void drain() {
    char chunk[65536];
    for (;;) {
      const bool ended = writer_ended_;
      const ssize_t n = read(read_fd_, chunk, sizeof chunk);
      if (n > 0) {
        bytes_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if ((n < 0 && errno != EAGAIN) || ended) break;
      if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        pollfd ready{read_fd_, POLLIN, 0};
        poll(&ready, 1, 20);
      }
    }
  }

  std::string path_;
  int read_fd_ = -1;
  std::atomic<bool> writer_ended_{false};
  std::string bytes_;
  std::thread reader_;
};
