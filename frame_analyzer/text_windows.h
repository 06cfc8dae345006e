// The analyzer's text dialogs: Help/Documentation (action 0), Help/About (1) and Stats/Show
// (2), each a new window with a read-only text and a "close" button.
// Entry procedure: analyzer_text_window (an item-factory callback); reads the version
// strings, the analyzer's statistics and slot 0 of its ring.
#pragma once

#include <gtk/gtk.h>

#include <string>

struct analyzer_state;

// Callback data: the analyzer's record.
void analyzer_text_window(gpointer analyzer, guint action, GtkWidget* widget);

// The text a dialog shows for an action (empty for an unknown one).
std::string analyzer_text_for(const analyzer_state* a, guint action);
