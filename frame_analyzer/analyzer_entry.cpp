// The analyzer's side of the front end's seam (analyzer.h): linked into the tests that drive
// the GTK analyzer in process, and the entry of the module the programs open on -g.
#include <memory>

#include "frame_analyzer/analyzer.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/analyzer_window.h"

bool analyzer_available() { return true; }

std::string analyzer_load() { return {}; }

bool analyzer_run(const analyzer_context* context) {
  // Numbers in the plots and texts never print with decimal commas.
  gtk_disable_setlocale();
  gtk_init(context->argc, context->argv);
  const auto analyzer = std::make_unique<analyzer_state>();
  analyzer_open_window(analyzer.get(), context);
  gtk_main();
  const bool end_reached = analyzer->drive.end_reached != 0;
  analyzer_close_window(analyzer.get());
  return end_reached;
}

// The one symbol the module exports (everything else in it is hidden, so that the module's
// own analyzer_run is not bound to the program's loader of the same name).
extern "C" __attribute__((visibility("default"))) bool velk_analyzer_module_run(const analyzer_context* context) {
  return analyzer_run(context);
}
