// The analyzer's main window: menu bar, header line, the eight plot areas, the progress row
// and the step buttons; the view flags its menus and keys set and the plots read.
// Entry procedures: analyzer_run (analyzer.h), the menu, key and quit handlers below.
// Records: the view flags, analyzer_ui; resets the ring and the drive at start.
#pragma once

#include <gtk/gtk.h>

#include "frame_analyzer/analyzer.h"

// View flags (menus and keys); see analyzer_run for their start values.
extern int view_mp3_input;        // MP3 input: no input PCM and no spectrum are plotted
extern int view_mid_side;         // show mid and side instead of left and right
extern int view_channel;          // 0 left or mid, 1 right or side
extern int view_wave_number;      // spectrum by FFT line (1) or by scalefactor band (0)
extern int view_compressed_mdct;  // MDCT, scalefactor and gain plots from the decoder (1)
extern int plot_while_advancing;  // draw every frame while advancing
extern int show_sfb_lines;        // scalefactor-band lines in the MDCT plots
extern int short_window_visible[3];

// The widgets built once by analyzer_run; all null before.
struct analyzer_widgets {
  GtkWidget* window;
  GtkItemFactory* menu_factory;
  GtkWidget* buttons[6];  // "-1", "+1", "+10", "+100", "finish mp3", "stop/plot"
  GtkWidget* header_text;
  GtkWidget* progress_label;
  GtkWidget* progress_bar;
  GtkWidget* pcm_area;
  GtkWidget* resynthesis_area;
  GtkWidget* mdct_area[2];
  GtkWidget* spectrum_area[2];
  GtkWidget* sfb_area[2];
};
extern analyzer_widgets analyzer_ui;

// Everything analyzer_run does between gtk_init and the main loop: resets the view, the
// drive and the ring, builds and shows the window and requests the first READ_AHEAD + 1
// frames, read from the context's input and encoded by its encoder.
void analyzer_open_window(const analyzer_context* context);

// Title of the main window for an input name: "Scop: " and at most 70 characters.
void analyzer_window_title(const char* in_path, char* title, int size);

// Sets the progress bar to a frame number and the progress label to its text; does nothing
// before the window exists.
void analyzer_show_progress(int frame_number, const char* label);
// Ends the main loop when one runs.
void analyzer_leave_main_loop();

// Item-factory callbacks (callback data, callback action, widget).
void analyzer_on_quit(gpointer data, guint action, GtkWidget* widget);
void analyzer_on_channel_menu(gpointer data, guint action, GtkWidget* widget);
void analyzer_on_view_menu(gpointer data, guint action, GtkWidget* widget);
gboolean analyzer_on_key_press(GtkWidget* window, GdkEventKey* event);
