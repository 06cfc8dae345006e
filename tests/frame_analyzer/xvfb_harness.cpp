/*
 * Runs GUI programs under a private Xvfb server and checks what they draw by reading the screen
 * straight from that server. xvfb_display starts Xvfb, learns its display number through a pipe,
 * and opens one Xlib connection on first use; grab reads the screen through that connection.
 * gui_program and the xdotool helpers start children through spawn, which sets each child's
 * environment and redirects its streams; gui_program's children run until reaped or killed. The
 * wait functions poll grab against a deadline and compare pictures with difference.
 * wait_for_reference either writes a reference image or compares the screen against it, with PNG
 * files converted to and from binary PPM by ImageMagick's convert.
 */
#include "tests/frame_analyzer/xvfb_harness.h"

// GoogleTest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace velk_test {

namespace {

using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock cannot stretch or cut a deadline.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Screen reads are cheap (the server is local), so waits poll often.
constexpr int kPollMs = 25;
// A reference is taken once the picture has held still this long.
constexpr double kReferenceStillSeconds = 0.6;

// fork + exec with extra environment; standard output to `out_path` (or a pipe when
// `out_fd` is given), standard error to `err_path`.
int spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
          const std::string& out_path, const std::string& err_path, int* out_pipe = nullptr) {
  // These stay -1 unless a pipe is requested; only the pipe branches read them.
  int fds[2] = {-1, -1};
  if (out_pipe != nullptr && pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The child becomes the leader of a new process group of its own.
    setpgid(0, 0);
    // Overwrite is on, so a later entry with the same name replaces an earlier one; gui_program
    // relies on this to let extra_env override the defaults.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // Standard input reads from /dev/null, so the child never waits on the test's terminal.
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (out_pipe != nullptr) {
      // Both pipe ends are closed once the write end is on standard output; otherwise a stray
      // write end would keep the reader from ever seeing end of file.
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    } else {
      // Only used when no pipe is requested; in pipe mode out_path is empty and never opened.
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH and returns only on failure. Exit status 127 is the shell's status for
    // a command that could not run, and _exit skips the parent's atexit handlers and copied stdio
    // buffers.
    execvp(args[0], args.data());
    _exit(127);
  }
  if (out_pipe != nullptr) {
    // The parent drops its write end so that read in run_helper returns 0 once the child closes
    // its output.
    close(fds[1]);
    *out_pipe = fds[0];
  }
  return pid;
}

int wait_status(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Produces a shell-style code: the exit status, or 128 plus the signal number; a child ended by
  // SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a helper to completion and returns its standard output.
std::string run_helper(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  int fd = -1;
  // The helper's standard error is thrown away; only standard output is captured.
  const int pid = spawn(argv, env, "", "/dev/null", &fd);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  // The child is reaped only after its output has been read to the end. Waiting first could hang,
  // because a child that fills the pipe blocks on its write.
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
    // -displayfd makes Xvfb write the chosen display number and a newline to that descriptor.
    // -noreset keeps the server from resetting when the last client disconnects. The 24-bit depth
    // is what grab's mask handling expects.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the write end closed here, the read below ends at once if Xvfb exits without writing, for
  // example when exec fails with status 127.
  close(fds[1]);
  pid_ = pid;
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

_XDisplay* xvfb_display::connection() const {
  // The connection is opened on first use and kept in the mutable member. A failed open stays
  // null, so the next call tries again.
  if (connection_ == nullptr) connection_ = XOpenDisplay(name_.c_str());
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + name_);
  return connection_;
}

xvfb_display::~xvfb_display() {
  // The Xlib connection is closed before the server is stopped and reaped.
  if (connection_ != nullptr) XCloseDisplay(connection_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_status(pid_);
  }
}

std::vector<std::pair<std::string, std::string>> gui_environment(const xvfb_display& display,
                                                                 const std::string& home) {
  // HOME and the XDG directories point at the test's directory, so the program reads and writes no
  // user configuration. The suppression file is found through the source directory.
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
  // The extra entries come after the defaults; spawn applies them in order with overwrite, so they
  // win on a duplicate name.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  pid_ = spawn(argv, env, dir + "/program.out", dir + "/program.err");
}

gui_program::~gui_program() {
  // A program never seen to exit is killed with SIGKILL and reaped, so no child outlives the
  // object.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_status(pid_);
  }
}

bool gui_program::running() {
  if (reaped_) return false;
  int status = 0;
  // WNOHANG returns at once. The exit code is stored only when the child is reaped; any other
  // result counts as still running.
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
    // On timeout the program is killed and reaped; status_ is left as it was, and -1 is returned
    // instead.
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
  // Only DISPLAY is added; the rest of the environment is inherited from the test process.
  return run_helper(argv, {{"DISPLAY", display.name()}});
}

std::string wait_for_window(const xvfb_display& display, const std::string& name_regex, double seconds) {
  const auto start = clock_type::now();
  do {
    std::string id = xdotool(display, {"search", "--onlyvisible", "--name", name_regex});
    // xdotool prints one window id per line; only the first match is returned.
    if (!id.empty()) return id.substr(0, id.find('\n'));
    pause_ms(50);
  } while (seconds_since(start) < seconds);
  return std::string();
}

bool wait_for_no_window(const xvfb_display& display, const std::string& name_regex, double seconds) {
  const auto start = clock_type::now();
  do {
    // Empty output means no visible window matches the name.
    if (xdotool(display, {"search", "--onlyvisible", "--name", name_regex}).empty()) return true;
    pause_ms(50);
  } while (seconds_since(start) < seconds);
  return false;
}

picture grab(const xvfb_display& display, const rect& area) {
  _XDisplay* x = display.connection();
  picture p;
  XImage* image = XGetImage(x, DefaultRootWindow(x), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  // A failed screen read gives an empty picture of size 0×0.
  if (image == nullptr) return p;
  p.width = area.width;
  p.height = area.height;
  p.rgb.resize(static_cast<size_t>(3) * p.width * p.height);
  // The server is 24-bit true colour: one byte per component under the image's masks.
  struct channel_mask {
    unsigned long mask;
    int shift;
  };
  // Each mask is reduced to a shift and a right-aligned mask. For example, red_mask 0xff0000
  // becomes shift 16 and mask 0xff, so pixel 0x336699 gives red 0x33.
  channel_mask masks[3] = {{image->red_mask, 0}, {image->green_mask, 0}, {image->blue_mask, 0}};
  for (channel_mask& m : masks) {
    while (m.mask != 0 && (m.mask & 1) == 0) {
      m.mask >>= 1;
      ++m.shift;
    }
  }
  size_t k = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x0 = 0; x0 < p.width; ++x0) {
      const unsigned long pixel = XGetPixel(image, x0, y);
      // Pixels are stored row by row, three bytes each, in red, green, blue order.
      for (const channel_mask& m : masks) p.rgb[k++] = static_cast<uint8_t>((pixel >> m.shift) & m.mask);
    }
  }
  XDestroyImage(image);
  return p;
}

picture load_png(const std::string& path) {
  picture p;
  struct stat st {};
  // A missing file gives an empty picture without running convert.
  if (stat(path.c_str(), &st) != 0) return p;
  const std::string ppm = run_helper({"convert", path, "-depth", "8", "ppm:-"}, {});
  // Binary PPM: "P6", width, height, maximum value, one whitespace byte, then the rows.
  std::istringstream header(ppm);
  std::string magic;
  int max_value = 0;
  header >> magic >> p.width >> p.height >> max_value;
  const size_t size = static_cast<size_t>(3) * p.width * p.height;
  // tellg stops at the single whitespace byte after the maximum value, and +1 skips it. For "P6\n2
  // 1\n255\n", tellg is 10 and the rows start at 11.
  const auto data_start = static_cast<size_t>(header.tellg()) + 1;
  // Failed conversion, malformed header, a depth other than 8 bits or truncated data all give an
  // empty picture.
  if (!header || magic != "P6" || max_value != 255 || ppm.size() < data_start + size) return picture{};
  p.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(data_start),
               ppm.begin() + static_cast<std::ptrdiff_t>(data_start + size));
  return p;
}

void save_png(const picture& p, const std::string& path) {
  // Tests running side by side may write the same reference: each file appears whole.
  const std::string own = path + "." + std::to_string(getpid());
  std::string bytes = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  bytes.append(p.rgb.begin(), p.rgb.end());
  write_file(own + ".ppm", bytes);
  // Without the date chunks a picture taken again unchanged is the same file.
  run_helper({"convert", own + ".ppm", "-define", "png:exclude-chunks=date,time", "png:" + own}, {});
  unlink((own + ".ppm").c_str());
  // rename replaces the target in one step, so readers see either the old file or the new one,
  // whole.
  rename(own.c_str(), path.c_str());
}

long difference(const picture& a, const picture& b, const rect* region) {
  // Pictures of different sizes, including an empty grab, give -1. The wait functions compare
  // against 0, so wait_for_change treats this as a change and wait_for_picture never as a match.
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
  const rect all{0, 0, a.width, a.height};
  const rect& r = region != nullptr ? *region : all;
  long count = 0;
  // The region is clipped to the picture; a region at x = -10 with width 30 on a 20-pixel-wide
  // picture covers columns 0 to 19.
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, a.height); ++y) {
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, a.width); ++x) {
      const size_t k = 3 * (static_cast<size_t>(y) * a.width + x);
      if (a.rgb[k] != b.rgb[k] || a.rgb[k + 1] != b.rgb[k + 1] || a.rgb[k + 2] != b.rgb[k + 2]) ++count;
    }
  }
  return count;
}

namespace {

template <typename Match>
long count_pixels(const picture& p, const rect& r, Match match) {
  long count = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, p.height); ++y) {
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, p.width); ++x) {
      const size_t k = 3 * (static_cast<size_t>(y) * p.width + x);
      if (match(p.rgb[k], p.rgb[k + 1], p.rgb[k + 2])) ++count;
    }
  }
  return count;
}

}  // namespace

long red_pixels(const picture& p, const rect& r) {
  return count_pixels(p, r, [](uint8_t red, uint8_t green, uint8_t blue) {
    // Thresholds rather than an exact colour, so slightly shaded red still counts.
    return red > 200 && green < 80 && blue < 80;
  });
}

long pixels_of_colour(const picture& p, const rect& r, uint8_t red, uint8_t green, uint8_t blue) {
  return count_pixels(p, r, [&](uint8_t pr, uint8_t pg, uint8_t pb) { return pr == red && pg == green && pb == blue; });
}

picture wait_for_still(const xvfb_display& display, const rect& area, double still_seconds, double seconds) {
  const auto start = clock_type::now();
  // Two empty pictures from failed reads compare equal, so a screen that cannot be read can pass
  // as still; wait_for_reference rejects that empty result.
  picture last = grab(display, area);
  auto last_change = clock_type::now();
  while (seconds_since(start) < seconds) {
    pause_ms(kPollMs);
    picture now = grab(display, area);
    if (now == last) {
      if (seconds_since(last_change) >= still_seconds) return now;
    } else {
      last = std::move(now);
      // Each change restarts the still period.
      last_change = clock_type::now();
    }
  }
  return picture{};
}

picture wait_for_change(const xvfb_display& display, const rect& area, const picture& from, const rect* region,
                        double seconds) {
  const auto start = clock_type::now();
  do {
    picture now = grab(display, area);
    if (difference(now, from, region) != 0) return now;
    pause_ms(kPollMs);
  } while (seconds_since(start) < seconds);
  return picture{};
}

bool wait_for_picture(const xvfb_display& display, const rect& area, const picture& expected, const rect* region,
                      double seconds) {
  const auto start = clock_type::now();
  do {
    if (difference(grab(display, area), expected, region) == 0) return true;
    pause_ms(kPollMs);
  } while (seconds_since(start) < seconds);
  return false;
}

bool updating_references() {
  const char* v = std::getenv("VELK_UPDATE_REFERENCE");
  // Only the exact value "1" turns updating on.
  return v != nullptr && std::string(v) == "1";
}

std::string reference_path(const std::string& name) {
  return std::string(VELK_SOURCE_DIR) + "/tests/frame_analyzer/reference/" + name + ".png";
}

std::string failure_path(const std::string& name) {
  const std::string dir = std::string(VELK_BUILD_DIR) + "/Testing/analyzer_pictures";
  // Both directory levels are created; mkdir's failure on an existing directory is ignored.
  mkdir((std::string(VELK_BUILD_DIR) + "/Testing").c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name + ".actual.png";
}

bool wait_for_reference(const xvfb_display& display, const rect& area, const std::string& name, double seconds,
                        const rect* region) {
  const std::string reference = reference_path(name);
  // Each reference is taken where a test first shows it; later looks compare against it.
  static std::set<std::string> taken;
  // insert runs only while updating, and its second member is true just for a name not seen
  // before.
  if (updating_references() && taken.insert(name).second) {
    const picture p = wait_for_still(display, area, kReferenceStillSeconds, seconds);
    // A picture of one colour shows no window: the program is not there to be pictured.
    if (p.rgb.empty() || std::all_of(p.rgb.begin(), p.rgb.end(), [&](uint8_t c) { return c == p.rgb[0]; })) {
      return false;
    }
    mkdir((std::string(VELK_SOURCE_DIR) + "/tests/frame_analyzer/reference").c_str(), 0755);
    save_png(p, reference);
    // Loading the written file back checks that the PNG holds exactly the pixels that were
    // grabbed.
    return load_png(reference) == p;
  }
  const picture expected = load_png(reference);
  if (expected.rgb.empty()) {
    ADD_FAILURE() << "no reference picture " << reference
                  << " (take it with VELK_UPDATE_REFERENCE=1 ctest --test-dir build -R AnalyzerProgram)";
    return false;
  }
  if (wait_for_picture(display, area, expected, region, seconds)) return true;
  // The saved picture is a fresh grab taken after the deadline, not one of the polled pictures.
  save_png(grab(display, area), failure_path(name));
  return false;
}

}  // namespace velk_test
