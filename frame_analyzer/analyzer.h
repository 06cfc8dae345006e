// The frame analyzer's entry: builds the window and runs the GTK main loop; ends the
// process with status 2 when the window closes before the last frame was shown.
#pragma once

void analyzer_run(int* argc, char*** argv);
