// The frame analyzer's entry: initialises GTK, builds the window and runs the GTK main loop;
// ends the process with status 2 when the loop ends before the last frame was shown, and
// otherwise returns so that the entry flushes, closes and writes the tags.
#pragma once

void analyzer_run(int* argc, char*** argv);
