// The analyzer's main window: menu bar, header line, the eight plot areas, the progress row
// and the step buttons; the view flags its menus and keys set and the plots read.
// Entry procedures: analyzer_open_window, analyzer_close_window, the menu, key and quit
// handlers below. Records: the analyzer's view and widgets; resets its ring and drive at start.
#pragma once

#include <gtk/gtk.h>

#include "frame_analyzer/analyzer.h"

struct analyzer_state;

// View flags (menus and keys); analyzer_open_window sets their start values, except the
// short windows, which start shown and are never reset.
struct analyzer_view {
  int view_mp3_input = 0;        // MP3 input: no input PCM and no spectrum are plotted
  int view_mid_side = 0;         // show mid and side instead of left and right
  int view_channel = 0;          // 0 left or mid, 1 right or side
  int view_wave_number = 0;      // spectrum by FFT line (1) or by scalefactor band (0)
  int view_compressed_mdct = 0;  // MDCT, scalefactor and gain plots from the decoder (1)
  int plot_while_advancing = 0;  // draw every frame while advancing
  int show_sfb_lines = 1;        // scalefactor-band lines in the MDCT plots
  int short_window_visible[3] = {1, 1, 1};
};

// The widgets built once by analyzer_open_window; all null before, and again once the main
// window is destroyed.
struct analyzer_widgets {
  GtkWidget* window = nullptr;
  GtkItemFactory* menu_factory = nullptr;
  GtkWidget* buttons[6] = {};  // "-1", "+1", "+10", "+100", "finish mp3", "stop/plot"
  GtkWidget* header_text = nullptr;
  GtkWidget* progress_label = nullptr;
  GtkWidget* progress_bar = nullptr;
  GtkWidget* pcm_area = nullptr;
  GtkWidget* resynthesis_area = nullptr;
  GtkWidget* mdct_area[2] = {};
  GtkWidget* spectrum_area[2] = {};
  GtkWidget* sfb_area[2] = {};
  guint redraw_source = 0;  // the redraw a resize asked for, while it is pending
};

// Everything the analyzer's entry does between gtk_init and the main loop: takes the
// context's encoder and input, resets the view, the drive and the ring, builds and shows the
// window and requests the first READ_AHEAD + 1 frames.
void analyzer_open_window(analyzer_state* a, const analyzer_context* context);

// Ends the run's hold on the toolkit and the codec: no idle step any more, the window and its
// resources released, and the encoder and the input no longer writing into the ring. After
// it nothing refers to the record, which can then go.
void analyzer_close_window(analyzer_state* a);

// Title of the main window for an input name: "Scop: " and at most 70 characters.
void analyzer_window_title(const char* in_path, char* title, int size);

// Sets the progress bar to a frame number on a bar that ends at last_frame, and the progress
// label to its text; does nothing while there is no window. The bar ends where the label's
// total does, so that the two agree when the input layer corrects the total.
void analyzer_show_progress(analyzer_state* a, int frame_number, int last_frame, const char* label);
// Ends the main loop when one runs.
void analyzer_leave_main_loop();

// Item-factory callbacks (callback data: the analyzer's record, callback action, widget).
void analyzer_on_quit(gpointer analyzer, guint action, GtkWidget* widget);
void analyzer_on_channel_menu(gpointer analyzer, guint action, GtkWidget* widget);
void analyzer_on_view_menu(gpointer analyzer, guint action, GtkWidget* widget);
// The main window's key handler; data is the analyzer's record.
gboolean analyzer_on_key_press(GtkWidget* window, GdkEventKey* event, gpointer analyzer);
