// A pipe that a thread fills with given bytes, for inputs that cannot seek, read in this
// process or, through path(), by a program it starts.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

// A pipe whose other end a thread fills with `bytes`; path() names the reading end. The last
// `held_back` bytes, and the end of file, wait for release(), so that a reader cannot finish
// before the test has done what it must do meanwhile.
class pipe_input {
 public:
  explicit pipe_input(std::string bytes, size_t held_back = 0)
      : bytes_(std::move(bytes)), held_from_(bytes_.size() - std::min(held_back, bytes_.size())) {
    if (held_back == 0) release();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    const int write_fd = fds[1];
    // A program started meanwhile inherits the reading end only: holding the writing end
    // too, it would wait for its own end of file.
    fcntl(write_fd, F_SETFD, FD_CLOEXEC);
    writer_ = std::thread([this, write_fd, released = released_.get_future()] {
      // A reader that stops early makes the write fail instead of killing the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      size_t done = 0;
      auto write_up_to = [&](size_t end) {
        while (done < end) {
          const ssize_t n = write(write_fd, bytes_.data() + done, end - done);
          if (n <= 0) return false;
          done += static_cast<size_t>(n);
        }
        return true;
      };
      if (write_up_to(held_from_)) {
        released.wait();
        write_up_to(bytes_.size());
      }
      close(write_fd);
    });
  }
  ~pipe_input() {
    release();
    close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }
  std::string path() const { return "/dev/fd/" + std::to_string(read_fd_); }
  // Lets the held-back bytes and the end of file go; more calls do nothing.
  void release() {
    if (!released_set_) {
      released_set_ = true;
      released_.set_value();
    }
  }

 private:
  std::string bytes_;
  size_t held_from_;
  std::promise<void> released_;
  bool released_set_ = false;
  int read_fd_;
  std::thread writer_;
};
