/*
 * Builds and runs the analyzer's main window: a menu bar made from a data table, a header text
 * line, a progress row, a row of step buttons and a five-row table of plot areas. Every callback
 * gets the analyzer_state as its user data. Menu and key callbacks only change the view flags and
 * then call analyzer_stop_and_redraw. Opening resets the drive, the view and the ring, builds the
 * window and starts the first advance. Closing stops the drive, destroys the widgets and detaches
 * the encoder's and decoder's observers. Resizes share one pending idle redraw, whose id is kept
 * in ui.redraw_source.
 */
#include "frame_analyzer/analyzer_window.h"

#include <gdk/gdkkeysyms.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/encoder_state.h"
#include "frame_analyzer/analysis_ring.h"
#include "frame_analyzer/analyzer_drive.h"
#include "frame_analyzer/analyzer_plots.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/plotarea.h"
#include "frame_analyzer/text_windows.h"
#include "input/mp3_input.h"
#include "layer3/encoder_settings.h"

namespace {

// At most this many characters of the input path go into the title; with the six-character "Scop:
// " prefix that is 76, within build_window's 96-byte buffer.
constexpr int kTitleNameChars = 70;

// Requested pixel sizes; the plot areas are attached with expand, shrink and fill, so the table
// may give them more room.
constexpr int kHeaderWidth = 200, kHeaderHeight = 20;
constexpr const char* kHeaderFontFamily = "Sans";
constexpr int kHeaderFontPixels = 12;
constexpr int kPcmAreaWidth = 500, kAreaSize = 95;
constexpr int kAreaPadding = 2;

// The menu bar as data: path, accelerator, callback, callback action, item type. The
// factory reads the entries and never writes them.
const GtkItemFactoryEntry analyzer_menu_items[] = {
    {const_cast<gchar*>("/_File"), nullptr, nullptr, 0, const_cast<gchar*>("<Branch>"), nullptr},
    {const_cast<gchar*>("/File/_Quit"), const_cast<gchar*>("<control>Q"),
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_quit), 0, nullptr, nullptr},
    {const_cast<gchar*>("/_Plotting"), nullptr, nullptr, 0, const_cast<gchar*>("<Branch>"), nullptr},
    {const_cast<gchar*>("/Plotting/_While advancing"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 5, nullptr, nullptr},
    {const_cast<gchar*>("/Plotting/_After advancing"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 6, nullptr, nullptr},
    {const_cast<gchar*>("/_Channel"), nullptr, nullptr, 0, const_cast<gchar*>("<Branch>"), nullptr},
    {const_cast<gchar*>("/Channel/show _Left"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_channel_menu), 1, nullptr, nullptr},
    {const_cast<gchar*>("/Channel/show _Right"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_channel_menu), 2, nullptr, nullptr},
    {const_cast<gchar*>("/Channel/show _Mid"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_channel_menu), 3, nullptr, nullptr},
    {const_cast<gchar*>("/Channel/show _Side"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_channel_menu), 4, nullptr, nullptr},
    {const_cast<gchar*>("/_Spectrum"), nullptr, nullptr, 0, const_cast<gchar*>("<Branch>"), nullptr},
    {const_cast<gchar*>("/Spectrum/_Scalefactor bands"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 1, nullptr, nullptr},
    {const_cast<gchar*>("/Spectrum/_Wave number"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 2, nullptr, nullptr},
    {const_cast<gchar*>("/_MDCT"), nullptr, nullptr, 0, const_cast<gchar*>("<Branch>"), nullptr},
    {const_cast<gchar*>("/MDCT/_Original"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 3, nullptr, nullptr},
    {const_cast<gchar*>("/MDCT/_Compressed"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 4, nullptr, nullptr},
    {const_cast<gchar*>("/MDCT/_Toggle SFB lines"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_on_view_menu), 7, nullptr, nullptr},
    {const_cast<gchar*>("/_Stats"), nullptr, nullptr, 0, const_cast<gchar*>("<Branch>"), nullptr},
    {const_cast<gchar*>("/Stats/_Show"), nullptr, reinterpret_cast<GtkItemFactoryCallback>(analyzer_text_window), 2,
     nullptr, nullptr},
    {const_cast<gchar*>("/_Help"), nullptr, nullptr, 0, const_cast<gchar*>("<LastBranch>"), nullptr},
    {const_cast<gchar*>("/_Help/_Documentation"), nullptr,
     reinterpret_cast<GtkItemFactoryCallback>(analyzer_text_window), 0, nullptr, nullptr},
    {const_cast<gchar*>("/_Help/_About"), nullptr, reinterpret_cast<GtkItemFactoryCallback>(analyzer_text_window),
     1, nullptr, nullptr},
};
// Passed to gtk_item_factory_create_items as the table's length; the static_assert fails the build
// if an entry is added or removed without changing it.
constexpr int kMenuItemCount = 22;
static_assert(sizeof analyzer_menu_items / sizeof analyzer_menu_items[0] == kMenuItemCount, "22 menu entries");

// The data string is attached to its button under kStepButtonDataKey; the entries are literals, so
// the pointers stay valid as long as the buttons do.
struct step_button_entry {
  const char* label;
  const char* data;
};
// The step buttons, left to right; "stop/plot" follows them.
constexpr step_button_entry kStepButtons[] = {
    {"-1", "-1"}, {"+1", "1"}, {"+10", "10"}, {"+100", "100"}, {"finish mp3", "finish"},
};

// Defaults are the left channel, the scalefactor-band spectrum, plotting only after an advance,
// and SFB lines on; for MP3 input, the MP3 view and the compressed MDCT are chosen.
// short_window_visible is not touched here.
void reset_view(analyzer_view* view, const encoder_settings& s) {
  view->view_mid_side = 0;
  view->view_channel = 0;
  view->view_wave_number = 0;
  view->plot_while_advancing = 0;
  view->view_mp3_input = s.input_kind == INPUT_MP3 ? 1 : 0;
  view->view_compressed_mdct = view->view_mp3_input;
  view->show_sfb_lines = 1;
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
  analyzer_leave_main_loop();
  // The main loop ends; the window is left to the default handler, which destroys it and
  // with it every open dialog (see text_windows.cpp).
  return FALSE;
}

// Zeroing the id keeps a later call from removing a source id a second time.
void cancel_redraw(analyzer_widgets* ui) {
  if (ui->redraw_source != 0) g_source_remove(ui->redraw_source);
  ui->redraw_source = 0;
}

gboolean redraw_after_resize(gpointer analyzer) {
  auto* a = static_cast<analyzer_state*>(analyzer);
  // Cleared first, so that a resize arriving during or after this redraw can schedule a new one;
  // returning FALSE makes the idle source run only once.
  a->ui.redraw_source = 0;
  // An advance draws when it stops (or at every step while plotting as it advances).
  if (!a->drive.advancing) analyzer_plot_frame(a);
  return FALSE;
}

// A resized plot area starts white: the shown frame is drawn again once the toolkit has
// given every area its new size, so that a resize of the window redraws all of them once.
void on_new_pixmap(void* analyzer) {
  auto* a = static_cast<analyzer_state*>(analyzer);
  // One window resize calls this once per resized area, up to eight times, but only the first call
  // schedules the redraw, so the frame is drawn once.
  if (a->ui.redraw_source == 0) a->ui.redraw_source = g_idle_add(redraw_after_resize, a);
}

// The widgets go with the main window: nothing may draw into them afterwards.
void on_main_destroy(GtkWidget*, gpointer analyzer) {
  auto* a = static_cast<analyzer_state*>(analyzer);
  cancel_redraw(&a->ui);
  // The menu factory is kept because the window does not own it; analyzer_close_window unrefs it.
  // The other widget pointers are zeroed, so analyzer_show_progress returns early from here on.
  GtkItemFactory* factory = a->ui.menu_factory;
  a->ui = analyzer_widgets{};
  a->ui.menu_factory = factory;
  plotarea_release(&a->areas);
  // The header's text tags went with its buffer.
  a->plots.colors_allocated = false;
}

void on_stop_plot(GtkWidget*, gpointer analyzer) { analyzer_stop_and_redraw(static_cast<analyzer_state*>(analyzer)); }

GtkWidget* build_menu_bar(analyzer_state* a, GtkWidget* window) {
  // The analyzer_state is the callback data, so each menu callback gets it as its first argument,
  // and the guint callback action picks the case in the switch of analyzer_on_view_menu,
  // analyzer_on_channel_menu or analyzer_text_window.
  GtkAccelGroup* accel_group = gtk_accel_group_new();
  GtkItemFactory* factory = gtk_item_factory_new(GTK_TYPE_MENU_BAR, "<main>", accel_group);
  gtk_item_factory_create_items(factory, kMenuItemCount, const_cast<GtkItemFactoryEntry*>(analyzer_menu_items), a);
  a->ui.menu_factory = factory;
  gtk_window_add_accel_group(GTK_WINDOW(window), accel_group);
  // The factory and the window hold the group from here on.
  g_object_unref(accel_group);
  return gtk_item_factory_get_widget(factory, "<main>");
}

GtkWidget* add_area(analyzer_state* a, GtkWidget* table, int width, int height, guint left, guint right, guint top,
                    guint bottom) {
  GtkWidget* area = gtk_plotarea_new(&a->areas, width, height);
  // Each area may grow, shrink and fill its cell, so the table's rows and columns share the window
  // as it is resized.
  const auto all = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_SHRINK | GTK_FILL);
  gtk_table_attach(GTK_TABLE(table), area, left, right, top, bottom, all, all, kAreaPadding, kAreaPadding);
  gtk_widget_show(area);
  return area;
}

void build_window(analyzer_state* a) {
  analyzer_widgets& ui = a->ui;
  char title[96];
  analyzer_window_title(a->encoder->settings.in_path, title, sizeof title);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ui.window = window;
  gtk_window_set_title(GTK_WINDOW(window), title);
  // The delete handler needs no data: it only leaves the main loop and lets the default handler
  // destroy the window.
  g_signal_connect(window, "delete_event", G_CALLBACK(on_main_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_main_destroy), a);
  g_signal_connect(window, "key_press_event", G_CALLBACK(analyzer_on_key_press), a);
  gtk_container_set_border_width(GTK_CONTAINER(window), 0);

  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkWidget* button_row = gtk_hbox_new(FALSE, 0);
  GtkWidget* progress_row = gtk_hbox_new(FALSE, 0);
  GtkWidget* header_row = gtk_hbox_new(FALSE, 0);
  // Five rows by two columns: the input PCM and the re-synthesis each span both columns in rows 0
  // and 1, and rows 2 to 4 hold the MDCT, spectrum and scalefactor plots with granule 0 on the
  // left and granule 1 on the right.
  GtkWidget* table = gtk_table_new(5, 2, FALSE);

  GtkWidget* menu_bar = build_menu_bar(a, window);
  gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, TRUE, 0);
  // Packed from the end, the button row comes first and so sits at the very bottom, with the
  // progress row just above it; the table takes whatever height is left.
  gtk_box_pack_end(GTK_BOX(box), button_row, FALSE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), progress_row, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), header_row, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), table, TRUE, TRUE, 0);

  GtkWidget* header = gtk_text_view_new();
  ui.header_text = header;
  gtk_text_view_set_editable(GTK_TEXT_VIEW(header), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(header), FALSE);
  gtk_widget_set_size_request(header, kHeaderWidth, kHeaderHeight);
  // The header line was laid out for the old toolkit's 12-pixel default font; the larger
  // default of today would push its last numbers (the bits, the reservoir, "/NA") out of the
  // window.
  PangoFontDescription* font = pango_font_description_from_string(kHeaderFontFamily);
  pango_font_description_set_absolute_size(font, kHeaderFontPixels * PANGO_SCALE);
  gtk_widget_modify_font(header, font);
  pango_font_description_free(font);
  gtk_box_pack_start(GTK_BOX(header_row), header, TRUE, TRUE, 0);
  gtk_widget_show(header);

  GtkWidget* label = gtk_label_new("");
  ui.progress_label = label;
  gtk_box_pack_start(GTK_BOX(progress_row), label, FALSE, TRUE, 0);
  gtk_widget_show(label);
  GtkWidget* bar = gtk_progress_bar_new();
  ui.progress_bar = bar;
  gtk_box_pack_end(GTK_BOX(progress_row), bar, FALSE, TRUE, 0);
  gtk_widget_show(bar);
  // The bar starts at 0%, with the last frame number as the end of its range.
  analyzer_show_progress(a, 0, a->encoder->total_frames - 1, "");

  // The five step buttons take slots 0 to 4 of ui.buttons, and stop/plot takes slot 5.
  int button_index = 0;
  for (const step_button_entry& entry : kStepButtons) {
    GtkWidget* button = gtk_button_new_with_label(entry.label);
    ui.buttons[button_index++] = button;
    g_object_set_data(G_OBJECT(button), kStepButtonDataKey, const_cast<char*>(entry.data));
    g_signal_connect(button, "clicked", G_CALLBACK(analyzer_step_button), a);
    gtk_box_pack_start(GTK_BOX(button_row), button, TRUE, TRUE, 0);
    gtk_widget_show(button);
  }
  GtkWidget* stop_plot = gtk_button_new_with_label("stop/plot");
  ui.buttons[button_index] = stop_plot;
  g_signal_connect(stop_plot, "clicked", G_CALLBACK(on_stop_plot), a);
  gtk_box_pack_start(GTK_BOX(button_row), stop_plot, TRUE, TRUE, 0);
  gtk_widget_show(stop_plot);

  // Set before any area exists, so the very first pixmap an area allocates already schedules a
  // redraw.
  a->areas.on_new_pixmap = on_new_pixmap;
  a->areas.owner = a;
  ui.pcm_area = add_area(a, table, kPcmAreaWidth, kAreaSize, 0, 2, 0, 1);
  ui.resynthesis_area = add_area(a, table, kAreaSize, kAreaSize, 0, 2, 1, 2);
  for (guint gr = 0; gr < 2; ++gr) ui.mdct_area[gr] = add_area(a, table, kAreaSize, kAreaSize, gr, gr + 1, 2, 3);
  for (guint gr = 0; gr < 2; ++gr) ui.spectrum_area[gr] = add_area(a, table, kAreaSize, kAreaSize, gr, gr + 1, 3, 4);
  for (guint gr = 0; gr < 2; ++gr) ui.sfb_area[gr] = add_area(a, table, kAreaSize, kAreaSize, gr, gr + 1, 4, 5);

  gtk_widget_show(menu_bar);
  gtk_widget_show(progress_row);
  gtk_widget_show(header_row);
  gtk_widget_show(table);
  gtk_widget_show(button_row);
  gtk_widget_show(box);
  gtk_widget_show(window);
}

}  // namespace

void analyzer_window_title(const char* in_path, char* title, int size) {
  // snprintf truncates to size and always terminates; a null path gives just "Scop: ".
  std::snprintf(title, static_cast<size_t>(size), "Scop: %.*s", kTitleNameChars, in_path != nullptr ? in_path : "");
}

void analyzer_show_progress(analyzer_state* a, int frame_number, int last_frame, const char* label) {
  const analyzer_widgets& ui = a->ui;
  // After the window is destroyed, progress reports from the drive are dropped here.
  if (ui.progress_bar == nullptr) return;
  // The old progress widget clamped its value into its range and printed the percentage.
  double fraction = last_frame > 0 ? static_cast<double>(frame_number) / last_frame : 0.0;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f%%", fraction * 100.0);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ui.progress_bar), fraction);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(ui.progress_bar), percent);
  gtk_label_set_text(GTK_LABEL(ui.progress_label), label);
}

void analyzer_leave_main_loop() {
  // gtk_main_quit needs a running main loop; with none running, this call does nothing.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void analyzer_on_quit(gpointer, guint, GtkWidget*) { analyzer_leave_main_loop(); }

void analyzer_on_channel_menu(gpointer analyzer, guint action, GtkWidget*) {
  auto* a = static_cast<analyzer_state*>(analyzer);
  analyzer_view& v = a->view;
  // Actions come from the Channel menu table: view_mid_side picks the left/right pair or the
  // mid/side pair, and view_channel picks the first or second of that pair. Any other action only
  // stops and redraws.
  switch (action) {
    case 1: v.view_mid_side = 0; v.view_channel = 0; break;
    case 2: v.view_mid_side = 0; v.view_channel = 1; break;
    case 3: v.view_mid_side = 1; v.view_channel = 0; break;
    case 4: v.view_mid_side = 1; v.view_channel = 1; break;
    default: break;
  }
  analyzer_stop_and_redraw(a);
}

void analyzer_on_view_menu(gpointer analyzer, guint action, GtkWidget*) {
  auto* a = static_cast<analyzer_state*>(analyzer);
  analyzer_view& v = a->view;
  // Actions 1 to 7 match the callback actions given in the Spectrum, MDCT and Plotting entries of
  // the menu table; action 7 toggles rather than sets.
  switch (action) {
    case 1: v.view_wave_number = 0; break;
    case 2: v.view_wave_number = 1; break;
    case 3: v.view_compressed_mdct = 0; break;
    case 4: v.view_compressed_mdct = 1; break;
    case 5: v.plot_while_advancing = 1; break;
    case 6: v.plot_while_advancing = 0; break;
    case 7: v.show_sfb_lines = !v.show_sfb_lines; break;
    default: break;
  }
  analyzer_stop_and_redraw(a);
}

gboolean analyzer_on_key_press(GtkWidget*, GdkEventKey* event, gpointer analyzer) {
  // Row k gives the visibility of the three short windows for key k: key 0 shows all three, and
  // keys 1 to 3 show only window 1, 2 or 3.
  static constexpr int kShown[4][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto* a = static_cast<analyzer_state*>(analyzer);
  int key = -1;
  switch (event->keyval) {
    case GDK_0: key = 0; break;
    case GDK_1: key = 1; break;
    case GDK_2: key = 2; break;
    case GDK_3: key = 3; break;
    // Other keys return at once, without a redraw, and propagate on, so the menu accelerators such
    // as Ctrl+Q still work.
    default: return FALSE;
  }
  for (int w = 0; w < 3; ++w) a->view.short_window_visible[w] = kShown[key][w];
  analyzer_stop_and_redraw(a);
  // FALSE lets the digit keys propagate to the other handlers as well.
  return FALSE;
}

void analyzer_open_window(analyzer_state* a, const analyzer_context* context) {
  // The context is stored first because reset_view and build_window read the encoder's settings
  // and total_frames.
  a->encoder = context->encoder;
  a->input = context->input;
  a->show_encode_result = context->show_encode_result;
  analyzer_drive_reset(a);
  reset_view(&a->view, a->encoder->settings);
  analysis_ring_clear(&a->ring);
  build_window(a);
  // Frames 0..READ_AHEAD are made first, so that frame 0 is shown when the advance stops.
  analyzer_request_advance(a, READ_AHEAD + 1);
}

void analyzer_close_window(analyzer_state* a) {
  // The drive stops before the widgets go, so an advance in progress does not draw into destroyed
  // areas.
  analyzer_drive_stop(a);
  cancel_redraw(&a->ui);
  // Destroying the window runs on_main_destroy, which already cancels the redraw and releases the
  // areas; the repeated calls below are harmless, because both the source id and the widget
  // pointers have been zeroed by then.
  if (a->ui.window != nullptr) gtk_widget_destroy(a->ui.window);
  if (a->ui.menu_factory != nullptr) g_object_unref(a->ui.menu_factory);
  // The factory pointer is cleared together with the widgets, so a second close does not unref it
  // again.
  a->ui = analyzer_widgets{};
  plotarea_release(&a->areas);
  // The flush after the analyzer must not write into a ring that is gone.
  if (a->encoder != nullptr) a->encoder->observer = nullptr;
  if (a->input != nullptr) {
    a->input->mp3.observer = nullptr;
    a->input->mp3.decoder.observer = nullptr;
  }
  // Clearing the ring's active record leaves no write target into the ring.
  a->ring.active_analysis = nullptr;
}
