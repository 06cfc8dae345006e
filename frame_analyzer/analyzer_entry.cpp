// The analyzer's side of the front end's seam (analyzer.h) in the programs that have the GTK
// analyzer.
#include <memory>

#include "frame_analyzer/analyzer.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/analyzer_window.h"

bool analyzer_available() { return true; }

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
