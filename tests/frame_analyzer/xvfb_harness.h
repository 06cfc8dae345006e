// Running the analyzer under a private X server: an Xvfb display of fixed size and depth,
// programs started on it in the background, xdotool input, screen pictures read straight
// from the server, and comparison against the reference images of
// tests/frame_analyzer/reference/. Every wait polls with a deadline instead of sleeping.
// Set VELK_UPDATE_REFERENCE=1 to write the reference images from this build instead of
// comparing against them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace velk_test {

// An Xvfb server on a free display, 1024x768x24, ended with the object.
class xvfb_display {
 public:
  xvfb_display();
  ~xvfb_display();
  xvfb_display(const xvfb_display&) = delete;
  xvfb_display& operator=(const xvfb_display&) = delete;
  const std::string& name() const { return name_; }
  // The test's own connection to the server, for reading the screen.
  _XDisplay* connection() const;

 private:
  int pid_ = -1;
  std::string name_;
  mutable _XDisplay* connection_ = nullptr;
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

// A picture of part of the screen, 8-bit RGB rows.
struct picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const picture& other) const {
    return width == other.width && height == other.height && rgb == other.rgb;
  }
};

picture grab(const xvfb_display& display, const rect& area);
// PNG files through imagemagick; an empty picture when the file cannot be read.
picture load_png(const std::string& path);
void save_png(const picture& p, const std::string& path);
// Number of differing pixels, over the whole pictures or only within `region`; -1 when the
// sizes differ.
long difference(const picture& a, const picture& b, const rect* region = nullptr);
// Pixels within `region` that are clearly red (the header line's colour).
long red_pixels(const picture& p, const rect& region);
// Pixels within `region` of exactly this colour (a plot's bars).
long pixels_of_colour(const picture& p, const rect& region, uint8_t red, uint8_t green, uint8_t blue);

// Waits until the screen part has not changed for `still_seconds`; returns the picture, or
// an empty one after `seconds`.
picture wait_for_still(const xvfb_display& display, const rect& area, double still_seconds, double seconds);
// Waits until the screen part differs from `from` (within `region`); returns the new
// picture, or an empty one after `seconds`.
picture wait_for_change(const xvfb_display& display, const rect& area, const picture& from, const rect* region,
                        double seconds);
// Waits until the screen part equals `expected` (within `region`).
bool wait_for_picture(const xvfb_display& display, const rect& area, const picture& expected, const rect* region,
                      double seconds);

std::string reference_path(const std::string& name);
bool updating_references();
// Where a picture that failed a comparison is left for inspection (the scratch directories
// go with the test).
std::string failure_path(const std::string& name);

// Waits until the screen part matches the named reference image (or, when updating and the
// process has not taken this reference yet, until it holds still and writes it as the
// reference). Returns true on a match; on a mismatch the last picture is left at
// failure_path(name). With `region` (relative to `area`) only that part is compared.
bool wait_for_reference(const xvfb_display& display, const rect& area, const std::string& name, double seconds,
                        const rect* region = nullptr);

}  // namespace velk_test
