// The analyzer's side of the front end's seam (analyzer.h): linked into the tests that drive
// the GTK analyzer in process, and the entry of the module the programs open on -g.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "frame_analyzer/analyzer.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/analyzer_window.h"

namespace {

// Why the toolkit found no display: the name it tried, or that it had none to try.
std::string display_fault() {
  const char* name = gdk_get_display_arg_name();
  if (name == nullptr) name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return "DISPLAY is not set";
  return std::string("cannot connect to \"") + name + "\"";
}

}  // namespace

bool analyzer_available() { return true; }

std::string analyzer_load() { return {}; }

std::string analyzer_open_display(int* argc, char*** argv) {
  // Numbers in the plots and texts never print with decimal commas.
  gtk_disable_setlocale();
  return gtk_init_check(argc, argv) ? std::string() : display_fault();
}

bool analyzer_run(const analyzer_context* context) {
  const auto analyzer = std::make_unique<analyzer_state>();
  analyzer_open_window(analyzer.get(), context);
  gtk_main();
  const bool end_reached = analyzer->drive.end_reached != 0;
  analyzer_close_window(analyzer.get());
  return end_reached;
}

// The symbols the module exports (everything else in it is hidden, so that the module's own
// seam is not bound to the program's loader of the same names). The reason for a display
// that cannot be opened comes back as text in the caller's buffer.
extern "C" __attribute__((visibility("default"))) bool velk_analyzer_module_open_display(int* argc, char*** argv,
                                                                                          char* fault, int size) {
  const std::string why = analyzer_open_display(argc, argv);
  if (size > 0) std::snprintf(fault, static_cast<size_t>(size), "%s", why.c_str());
  return why.empty();
}

extern "C" __attribute__((visibility("default"))) bool velk_analyzer_module_run(const analyzer_context* context) {
  return analyzer_run(context);
}
