// Placeholder until the analyzer window lands.
#include <cstdio>
#include <cstdlib>

#include "frame_analyzer/analyzer.h"

void analyzer_run(int*, char***) {
  std::fprintf(stderr, "The frame analyzer is not supported by this build yet.\n");
  std::exit(1);
}
