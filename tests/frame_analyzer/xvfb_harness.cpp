#include "tests/frame_analyzer/xvfb_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace velk_test {

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// fork + exec with extra environment; standard output to `out_path` (or a pipe when
// `out_fd` is given), standard error to `err_path`.
int spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
          const std::string& out_path, const std::string& err_path, int* out_pipe = nullptr) {
  int fds[2] = {-1, -1};
  if (out_pipe != nullptr && pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (out_pipe != nullptr) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    } else {
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (out_pipe != nullptr) {
    close(fds[1]);
    *out_pipe = fds[0];
  }
  return pid;
}

int wait_status(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a helper to completion and returns its standard output.
std::string run_helper(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  int fd = -1;
  const int pid = spawn(argv, env, "", "/dev/null", &fd);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  wait_status(pid);
  return out;
}

}  // namespace

xvfb_display::xvfb_display() {
  // Xvfb picks a free display itself and writes its number to the descriptor.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  pid_ = pid;
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

xvfb_display::~xvfb_display() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_status(pid_);
  }
}

std::vector<std::pair<std::string, std::string>> gui_environment(const xvfb_display& display,
                                                                 const std::string& home) {
  return {{"DISPLAY", display.name()},   {"HOME", home},
          {"XDG_CONFIG_HOME", home},     {"XDG_CACHE_HOME", home},
          {"GTK2_RC_FILES", "/dev/null"}, {"NO_AT_BRIDGE", "1"},
          {"G_DEBUG", "fatal-criticals"}, {"LC_ALL", "C"},
          {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + std::string(VELK_SOURCE_DIR) +
                               "/tests/frame_analyzer/lsan_gui.supp"}};
}

gui_program::gui_program(const xvfb_display& display, const std::vector<std::string>& argv, const std::string& dir,
                         const std::vector<std::pair<std::string, std::string>>& extra_env)
    : dir_(dir) {
  auto env = gui_environment(display, dir);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  pid_ = spawn(argv, env, dir + "/program.out", dir + "/program.err");
}

gui_program::~gui_program() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_status(pid_);
  }
}

bool gui_program::running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

int gui_program::wait_exit(double seconds) {
  const auto start = clock_type::now();
  while (running()) {
    if (seconds_since(start) > seconds) {
      kill(pid_, SIGKILL);
      wait_status(pid_);
      reaped_ = true;
      return -1;
    }
    pause_ms(20);
  }
  return status_;
}

std::string gui_program::err() const { return read_file(dir_ + "/program.err"); }

std::string xdotool(const xvfb_display& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_helper(argv, {{"DISPLAY", display.name()}});
}

std::string wait_for_window(const xvfb_display& display, const std::string& name_regex, double seconds) {
  const auto start = clock_type::now();
  do {
    std::string id = xdotool(display, {"search", "--onlyvisible", "--name", name_regex});
    if (!id.empty()) return id.substr(0, id.find('\n'));
    pause_ms(50);
  } while (seconds_since(start) < seconds);
  return std::string();
}

bool wait_for_no_window(const xvfb_display& display, const std::string& name_regex, double seconds) {
  const auto start = clock_type::now();
  do {
    if (xdotool(display, {"search", "--onlyvisible", "--name", name_regex}).empty()) return true;
    pause_ms(50);
  } while (seconds_since(start) < seconds);
  return false;
}

std::string crop_geometry(const rect& area);

void capture(const xvfb_display& display, const rect& area, const std::string& png) {
  run_helper({"import", "-silent", "-window", "root", "-crop", crop_geometry(area), "+repage", png},
             {{"DISPLAY", display.name()}});
}

std::string crop_geometry(const rect& area) {
  std::ostringstream crop;
  crop << area.width << 'x' << area.height << '+' << area.x << '+' << area.y;
  return crop.str();
}

long image_difference(const std::string& a, const std::string& b, const rect* region) {
  struct stat st {};
  if (stat(a.c_str(), &st) != 0 || stat(b.c_str(), &st) != 0) return -1;
  if (region != nullptr) {
    const std::string a_part = b + ".region-a.png", b_part = b + ".region-b.png";
    run_helper({"convert", a, "-crop", crop_geometry(*region), "+repage", a_part}, {});
    run_helper({"convert", b, "-crop", crop_geometry(*region), "+repage", b_part}, {});
    return image_difference(a_part, b_part);
  }
  // "compare" prints the count of differing pixels on standard error, and an error text
  // when the sizes differ.
  const std::string err = run_helper({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a, b}, {});
  char* end = nullptr;
  const double count = std::strtod(err.c_str(), &end);
  return end == err.c_str() ? -1 : static_cast<long>(count);
}

bool encoder_is_built(const std::string& scratch) {
  const std::string wav = scratch + "/probe.wav";
  write_file(wav, make_wav(pcm16(2 * 4410, 0), 2, 44100));
  const program_result r = run_program({program_path("velk-console"), "-S", wav, scratch + "/probe.mp3"});
  return r.err.find("not supported by this build yet") == std::string::npos;
}

bool updating_references() {
  const char* v = std::getenv("VELK_UPDATE_REFERENCE");
  return v != nullptr && std::string(v) == "1";
}

std::string reference_path(const std::string& name) {
  return std::string(VELK_SOURCE_DIR) + "/tests/frame_analyzer/reference/" + name + ".png";
}

bool wait_for_reference(const xvfb_display& display, const rect& area, const std::string& name,
                        const std::string& failed_png, double seconds, const rect* region) {
  const auto start = clock_type::now();
  const std::string reference = reference_path(name);
  if (updating_references() && region == nullptr) {
    // The picture is taken once it has held still for a moment.
    const std::string previous = failed_png + ".previous.png";
    capture(display, area, previous);
    while (seconds_since(start) < seconds) {
      pause_ms(400);
      capture(display, area, failed_png);
      // A picture of one colour shows no window: the program is not there to be pictured.
      if (image_difference(previous, failed_png) == 0) {
        if (run_helper({"identify", "-format", "%k", failed_png}, {}) == "1") return false;
        write_file(reference, read_file(failed_png));
        return true;
      }
      write_file(previous, read_file(failed_png));
    }
    return false;
  }
  do {
    capture(display, area, failed_png);
    if (image_difference(reference, failed_png, region) == 0) return true;
    pause_ms(100);
  } while (seconds_since(start) < seconds);
  return false;
}

bool wait_for_change_from(const xvfb_display& display, const rect& area, const std::string& name,
                          const std::string& scratch_png, double seconds, const rect* region) {
  const auto start = clock_type::now();
  do {
    capture(display, area, scratch_png);
    if (image_difference(reference_path(name), scratch_png, region) != 0) return true;
    pause_ms(100);
  } while (seconds_since(start) < seconds);
  return false;
}

}  // namespace velk_test
