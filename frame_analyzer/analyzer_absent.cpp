// The seam of analyzer.h in the program built without the frame analyzer (velk-console):
// -g is refused, so no run ever reaches analyzer_run.
#include "frame_analyzer/analyzer.h"

bool analyzer_available() { return false; }

std::string analyzer_load() { return {}; }

std::string analyzer_open_display(int*, char***) { return {}; }

bool analyzer_run(const analyzer_context*) { return false; }
