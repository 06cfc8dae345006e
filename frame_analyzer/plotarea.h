// Plot areas: drawing areas backed by an off-screen pixmap of their size, into which
// polylines, filled rectangles and bar graphs are drawn in data coordinates with a title.
// Entry procedures: gtk_plotarea_new, plotarea_draw_lines/rect/bars, plotarea_alloc_color,
// plotarea_release. Record: plotarea_registry, the areas of one window with their pixmaps.
#pragma once

#include <gtk/gtk.h>

constexpr int plotarea_max = 10;

// The registered areas in creation order, each with the pixmap of the same index (null until
// its first configure event), the title font loaded on first use, and whom to tell when an
// area's pixmap was made anew.
struct plotarea_registry {
  int plotarea_count = 0;
  GtkWidget* plotarea_widgets[plotarea_max] = {};
  GdkPixmap* plotarea_pixmaps[plotarea_max] = {};
  GdkFont* title_font = nullptr;
  bool title_font_tried = false;
  // Called with `owner` whenever a configure event (a new size) has given an area a new,
  // white pixmap, so that what the area showed can be drawn again; without it the area stays
  // white until the next drawing call.
  void (*on_new_pixmap)(void* owner) = nullptr;
  void* owner = nullptr;
};

GtkWidget* gtk_plotarea_new(plotarea_registry* registry, int width, int height);
// The areas' "configure_event" and "expose_event" handlers; data is the registry.
gboolean plotarea_on_configure(GtkWidget* area, GdkEventConfigure* event, gpointer registry);
gboolean plotarea_on_expose(GtkWidget* area, GdkEventExpose* event, gpointer registry);

void plotarea_draw_lines(plotarea_registry* registry, GtkWidget* area, int n, const double* x, const double* y,
                         double xmin, double ymin, double xmax, double ymax, int clear, const char* title,
                         GdkColor* color);
// One filled rectangle between the corners (x[0], y[0]) and (x[1], y[1]), x[0] <= x[1],
// y[0] >= y[1]; equal coordinates give a line one pixel wide.
void plotarea_draw_rect(plotarea_registry* registry, GtkWidget* area, const double* x, const double* y, double xmin,
                        double ymin, double xmax, double ymax, GdkColor* color);
// Bars from each data point down to the row above the bottom; bar_width 0 = automatic.
void plotarea_draw_bars(plotarea_registry* registry, GtkWidget* area, int n, const double* x, const double* y,
                        double xmin, double ymin, double xmax, double ymax, int clear, const char* title,
                        int bar_width, GdkColor* color);
void plotarea_alloc_color(GtkWidget* widget, GdkColor* color, int red, int green, int blue);

// Releases the pixmaps and the font and forgets every area: the window they belonged to is
// gone.
void plotarea_release(plotarea_registry* registry);

// The pixel a data value maps to along an axis of `pixels` pixels, from the value shown at
// pixel 0 to the one shown at the last pixel, kept within the 16-bit range of X coordinates.
int plotarea_map(double value, double at_first_pixel, double at_last_pixel, int pixels);
// Automatic bar width for n bars in an area `width` pixels wide (1..5).
int plotarea_auto_bar_width(int width, int n);
