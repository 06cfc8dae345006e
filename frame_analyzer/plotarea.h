// Plot areas: drawing areas backed by an off-screen pixmap of their size, into which
// polylines, filled rectangles and bar graphs are drawn in data coordinates with a title.
// Entry procedures: gtk_plotarea_new, plotarea_draw_lines/rect/bars, plotarea_alloc_color.
// Records: the registry of at most plotarea_max areas with their pixmaps.
#pragma once

#include <gtk/gtk.h>

constexpr int plotarea_max = 10;

GtkWidget* gtk_plotarea_new(int width, int height);
gboolean plotarea_on_configure(GtkWidget* area, GdkEventConfigure* event);
gboolean plotarea_on_expose(GtkWidget* area, GdkEventExpose* event);

void plotarea_draw_lines(GtkWidget* area, int n, const double* x, const double* y, double xmin, double ymin,
                         double xmax, double ymax, int clear, const char* title, GdkColor* color);
// One filled rectangle between the corners (x[0], y[0]) and (x[1], y[1]), x[0] <= x[1],
// y[0] >= y[1]; equal coordinates give a line one pixel wide.
void plotarea_draw_rect(GtkWidget* area, const double* x, const double* y, double xmin, double ymin, double xmax,
                        double ymax, GdkColor* color);
// Bars from each data point down to the row above the bottom; bar_width 0 = automatic.
void plotarea_draw_bars(GtkWidget* area, int n, const double* x, const double* y, double xmin, double ymin,
                        double xmax, double ymax, int clear, const char* title, int bar_width, GdkColor* color);
void plotarea_alloc_color(GtkWidget* widget, GdkColor* color, int red, int green, int blue);

// The pixel a data value maps to along an axis of `pixels` pixels, from the value shown at
// pixel 0 to the one shown at the last pixel, kept within the 16-bit range of X coordinates.
int plotarea_map(double value, double at_first_pixel, double at_last_pixel, int pixels);
// Automatic bar width for n bars in an area `width` pixels wide (1..5).
int plotarea_auto_bar_width(int width, int n);
