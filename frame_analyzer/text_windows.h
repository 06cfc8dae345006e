// The analyzer's text dialogs: Help/Documentation (action 0), Help/About (1) and Stats/Show
// (2), each a new window with a read-only text and a "close" button.
// Entry procedure: analyzer_text_window (an item-factory callback); reads the version
// strings, analyzer_stats and slot 0 of the ring.
#pragma once

#include <gtk/gtk.h>

#include <string>

void analyzer_text_window(gpointer data, guint action, GtkWidget* widget);

// The text a dialog shows for an action (empty for an unknown one).
std::string analyzer_text_for(guint action);
