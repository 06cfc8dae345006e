/*
 * Starts a built program as a child process with its standard input, output and error on pipes, or
 * standard error on a pseudo-terminal, and applies the run options in the child just before execv.
 * The parent then feeds standard input and drains both outputs with poll until both reach end of
 * file or the deadline passes. After that it reaps the child and turns its exit into a status.
 * run_on_bytes builds on run_program: it passes the bytes either as standard input or as a file
 * written first, and gives the arguments in the order program, options, input, output.
 */
#include "tests/support/run_program.h"


#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/test_files.h"

namespace velk_test {

// The result is the macro VELK_BUILD_DIR joined with the name, so "velk" gives that directory plus
// "/velk".
std::string program_path(const std::string& name) { return std::string(VELK_BUILD_DIR) + "/" + name; }

namespace {

// A pseudo-terminal as a pair like pipe()'s: [0] the master side the test reads, [1] the
// terminal the program writes to.
void open_terminal(int ends[2]) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt must both succeed before the terminal side that ptsname names can be
  // opened.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("posix_openpt");
  const char* name = ptsname(master);
  // The terminal side has no O_CLOEXEC, since the child duplicates it onto descriptor 2 before
  // closing the original.
  const int terminal = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (terminal < 0) throw std::runtime_error("pseudo-terminal");
  ends[0] = master;
  ends[1] = terminal;
}

}  // namespace

program_result run_program(const std::vector<std::string>& argv, const run_options& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  if (options.stderr_terminal) {
    open_terminal(err_pipe);
  } else if (pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The child must close all six originals, above all the writing end of its own input pipe;
    // otherwise its standard input could never reach end of file.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // close_stdin wins over stdin_file, and either one replaces the pipe on descriptor 0; a failed
    // open exits with 127, the same status as a failed execv.
    if (options.close_stdin || !options.stdin_file.empty()) {
      const int fd = open(options.close_stdin ? "/dev/null" : options.stdin_file.c_str(), O_RDONLY);
      if (fd < 0) _exit(127);
      dup2(fd, 0);
      close(fd);
    }
    // no_stdin is applied last, so it leaves descriptor 0 closed whatever the other two options
    // say.
    if (options.no_stdin) close(0);
    if (options.file_size_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across execv
    }
    // Removals run before settings, so a name that is in both lists ends up set.
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path such as program_path gives.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops the child's ends, so each read reaches end of file once the child closes its
  // side.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Once this runs, SIGPIPE stays ignored in the whole test process, so writing to a child that
  // stopped reading fails with EPIPE instead of ending the test.
  signal(SIGPIPE, SIG_IGN);

  program_result result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input the pipe closes at once and the child reads end of file. Otherwise the end is
  // non-blocking, so a full pipe never stalls the loop while the child may be blocked writing
  // output.
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  bool out_open = true, err_open = true;
  char chunk[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int count = 0;
    if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    // The 1 s timeout lets the deadline be checked even while the child is silent; EINTR just
    // polls again.
    if (poll(fds, static_cast<nfds_t>(count), 1000) < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The loop is left without draining; waitpid then reaps the killed child, giving 128 + 9 =
      // 137.
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t n = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // Any write error other than EAGAIN, such as EPIPE from a child that exited unread, counts
        // all input as written, so the pipe gets closed.
        if (n < 0 && errno != EAGAIN) written = options.stdin_data.size();
        if (written >= options.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (n > 0) {
        sink.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its code, and a signal gives 128 plus its number; if neither applies, the
  // status stays -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

program_result run_on_bytes(const std::string& program, const std::vector<std::string>& options,
                            const std::string& bytes, bool from_stdin, const std::string& file, const std::string& out) {
  run_options run;
  // "-" tells the program to read standard input, and the bytes then go through the pipe instead
  // of a file.
  std::string in = "-";
  if (from_stdin) {
    run.stdin_data = bytes;
  } else {
    in = file;
    write_file(in, bytes);
  }
  std::vector<std::string> argv = {program_path(program)};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {in, out});
  return run_program(argv, run);
}

}  // namespace velk_test
