// Running the analyzer under a private X server: an Xvfb display of fixed size and depth,
// programs started on it in the background, xdotool input, screenshots through imagemagick
// and image comparison against the reference images of tests/frame_analyzer/reference/.
// Set VELK_UPDATE_REFERENCE=1 to write the reference images from this build instead of
// comparing against them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velk_test {

// An Xvfb server on a free display, 1024x768x24, ended with the object.
class xvfb_display {
 public:
  xvfb_display();
  ~xvfb_display();
  xvfb_display(const xvfb_display&) = delete;
  xvfb_display& operator=(const xvfb_display&) = delete;
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

// The environment every GUI process of a test gets: the display, a private home, the
// toolkit's default theme, and criticals made fatal.
std::vector<std::pair<std::string, std::string>> gui_environment(const xvfb_display& display,
                                                                 const std::string& home);

// A program started in the background on the display; standard output and error go to
// files in `dir`.
class gui_program {
 public:
  gui_program(const xvfb_display& display, const std::vector<std::string>& argv, const std::string& dir,
              const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  ~gui_program();
  gui_program(const gui_program&) = delete;
  gui_program& operator=(const gui_program&) = delete;

  // Exit status after the program ended (waiting at most `seconds`), or -1 on a timeout,
  // after which the program is killed.
  int wait_exit(double seconds);
  bool running();
  std::string err() const;

 private:
  int pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string dir_;
};

// Runs xdotool with the arguments on the display; returns its standard output.
std::string xdotool(const xvfb_display& display, const std::vector<std::string>& args);
// Waits until a window whose name matches the regular expression exists; returns its id or
// an empty string after `seconds`.
std::string wait_for_window(const xvfb_display& display, const std::string& name_regex, double seconds);
// True when no window matches (waiting up to `seconds` for it to go).
bool wait_for_no_window(const xvfb_display& display, const std::string& name_regex, double seconds);

struct rect {
  int x, y, width, height;
};

// Captures a part of the screen into a PNG file.
void capture(const xvfb_display& display, const rect& area, const std::string& png);
// Number of differing pixels of two PNG files of the same size (-1 when they differ in
// size or cannot be read), over the whole images or only within `region`.
long image_difference(const std::string& a, const std::string& b, const rect* region = nullptr);

// True once the programs can encode: while the encoder is still a placeholder in the tree
// the GUI tests have no frames to show and are skipped.
bool encoder_is_built(const std::string& scratch);

std::string reference_path(const std::string& name);
bool updating_references();

// Waits until the screen part matches the named reference image (or, when updating, until it
// holds still and writes it as the reference). Returns true on a match; on a mismatch the
// last capture is left at `failed_png` for inspection. With `region` (relative to `area`)
// only that part of the images is compared, and references are never written.
bool wait_for_reference(const xvfb_display& display, const rect& area, const std::string& name,
                        const std::string& failed_png, double seconds, const rect* region = nullptr);
// Waits until the screen part differs from the named reference image within `region`.
bool wait_for_change_from(const xvfb_display& display, const rect& area, const std::string& name,
                          const std::string& scratch_png, double seconds, const rect* region = nullptr);

}  // namespace velk_test
