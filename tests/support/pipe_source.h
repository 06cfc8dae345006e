// A pipe that a thread fills with given bytes, for inputs that cannot seek, read in this
// process or, through path(), by a program it starts.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

// A pipe whose other end a thread fills with `bytes`; path() names the reading end.
class pipe_input {
 public:
  explicit pipe_input(std::string bytes) : bytes_(std::move(bytes)) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    const int write_fd = fds[1];
    // A program started meanwhile inherits the reading end only: holding the writing end
    // too, it would wait for its own end of file.
    fcntl(write_fd, F_SETFD, FD_CLOEXEC);
    writer_ = std::thread([this, write_fd] {
      // A reader that stops early makes the write fail instead of killing the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t n = write(write_fd, bytes_.data() + done, bytes_.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(write_fd);
    });
  }
  ~pipe_input() {
    close(read_fd_);
    writer_.join();
  }
  int fd() const { return read_fd_; }
  std::string path() const { return "/dev/fd/" + std::to_string(read_fd_); }

 private:
  std::string bytes_;
  int read_fd_;
  std::thread writer_;
};
