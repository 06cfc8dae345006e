/*
 * Keeps one off-screen pixmap per registered drawing area and draws plots into it in data
 * coordinates. gtk_plotarea_new registers an area and hooks its configure and expose events. Each
 * configure event replaces the area's pixmap with a white one of the new size and tells the
 * registry's owner. Each expose copies the exposed part of the pixmap to the screen. The draw
 * calls map data to pixels through plotarea_map and draw through a draw_frame, which copies the
 * whole pixmap to the window when it goes out of scope; they do nothing until the area has both a
 * window and a pixmap. plotarea_release drops all the pixmaps and the font together.
 */
#include "frame_analyzer/plotarea.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The title font of every plot; the widget style's font when the X server lacks it.
constexpr const char* kTitleFont = "-misc-fixed-medium-r-*-*-*-100-*-*-*-*-*-*";
constexpr int kTitleBaseline = 10;
constexpr int kMinBarWidth = 1;
constexpr int kMaxBarWidth = 5;
// X protocol coordinates are 16-bit signed.
constexpr double kCoordMin = -32768.0;
constexpr double kCoordMax = 32767.0;

// Linear search over the registered areas. A widget that was never registered (one made past
// plotarea_max, say) gives null and a message, which every caller treats as nothing to draw on.
GdkPixmap** findpixmap(plotarea_registry* registry, GtkWidget* widget) {
  for (int i = 0; i < registry->plotarea_count; ++i) {
    if (registry->plotarea_widgets[i] == widget) return &registry->plotarea_pixmaps[i];
  }
  g_printerr("findpixmap(): bad argument widget \n");
  return nullptr;
}

// The load is tried once per registry. A missing font is remembered through title_font_tried, so
// later titles go straight to the style font instead of asking the server again.
GdkFont* title_font(plotarea_registry* registry, GtkWidget* area) {
  if (!registry->title_font_tried) {
    registry->title_font_tried = true;
    registry->title_font = gdk_font_load(kTitleFont);
  }
  return registry->title_font != nullptr ? registry->title_font : gtk_style_get_font(area->style);
}

// The drawing target of one call: nothing to draw on before the area has a window and a
// pixmap of its size (its first configure event).
struct draw_frame {
  plotarea_registry* registry = nullptr;
  GtkWidget* area = nullptr;
  GdkPixmap* pixmap = nullptr;
  GdkGC* gc = nullptr;
  int width = 0;
  int height = 0;

  // The gc is made as soon as the widget has a window, even when no pixmap exists yet; the
  // destructor frees it in either case.
  draw_frame(plotarea_registry* areas, GtkWidget* widget, GdkColor* color) : registry(areas), area(widget) {
    GdkPixmap** slot = findpixmap(registry, widget);
    if (widget->window == nullptr) return;
    gc = gdk_gc_new(widget->window);
    gdk_gc_set_foreground(gc, color);
    if (slot == nullptr || *slot == nullptr) return;
    pixmap = *slot;
    // The pixmap follows the allocation at every configure event; its own size is what can
    // be drawn and copied even while a resize is still on its way.
    gdk_drawable_get_size(pixmap, &width, &height);
  }
  // Runs at the end of every draw call, so each call shows its result at once by copying the whole
  // pixmap, not only what changed.
  ~draw_frame() {
    if (pixmap != nullptr) {
      gdk_draw_drawable(area->window, area->style->fg_gc[GTK_WIDGET_STATE(area)], pixmap, 0, 0, 0, 0, width,
                        height);
    }
    if (gc != nullptr) g_object_unref(gc);
  }
  draw_frame(const draw_frame&) = delete;
  draw_frame& operator=(const draw_frame&) = delete;

  bool ready() const { return pixmap != nullptr && width > 0 && height > 0; }
  int px(double x, double xmin, double xmax) const { return plotarea_map(x, xmin, xmax, width); }
  // py passes ymax as the value at pixel 0, so larger values lie higher on screen. With ymin 0,
  // ymax 1 and height 101, y = 1 gives row 0 and y = 0 gives row 100.
  int py(double y, double ymin, double ymax) const { return plotarea_map(y, ymax, ymin, height); }

  void clear_with_title(const char* title) {
    gdk_draw_rectangle(pixmap, area->style->white_gc, TRUE, 0, 0, width, height);
    GdkFont* font = title_font(registry, area);
    if (font != nullptr && title != nullptr) {
      gdk_draw_string(pixmap, font, area->style->fg_gc[GTK_WIDGET_STATE(area)], 0, kTitleBaseline, title);
    }
  }
  void fill(int x, int y, int w, int h) {
    // GDK reads a width or height of -1 as "the whole drawable": empty shapes draw nothing.
    if (w > 0 && h > 0) gdk_draw_rectangle(pixmap, gc, TRUE, x, y, w, h);
  }
};

}  // namespace

int plotarea_map(double value, double at_first_pixel, double at_last_pixel, int pixels) {
  // Example: value 5 on an axis from 0 to 10 over 11 pixels gives 5 * 10 / 10 + 0.5 = 5.5,
  // truncated to pixel 5. For a non-negative p, the + 0.5 rounds to the nearest pixel.
  const double p = ((value - at_first_pixel) * (pixels - 1)) / (at_last_pixel - at_first_pixel) + 0.5;
  // NaN (an empty data window) lands on the lowest coordinate like any value far below it.
  if (!(p > kCoordMin)) return static_cast<int>(kCoordMin);
  if (p > kCoordMax) return static_cast<int>(kCoordMax);
  return static_cast<int>(p);
}

int plotarea_auto_bar_width(int width, int n) {
  // Divides the width about evenly, leaving one spare slot. For example, 400 pixels and 99 bars
  // give 400 / 100 - 1 = 3, while 1000 bars give -1, which is raised to the minimum of 1.
  // plotarea_draw_bars calls it only with n > 0, so n + 1 is never zero.
  return std::clamp(width / (n + 1) - 1, kMinBarWidth, kMaxBarWidth);
}

GtkWidget* gtk_plotarea_new(plotarea_registry* registry, int width, int height) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, width, height);
  g_signal_connect(area, "expose_event", G_CALLBACK(plotarea_on_expose), registry);
  g_signal_connect(area, "configure_event", G_CALLBACK(plotarea_on_configure), registry);
  gtk_widget_set_events(area, GDK_EXPOSURE_MASK);
  // Past plotarea_max the area is still returned and shown, but it never gets a pixmap, so every
  // drawing into it is skipped.
  if (registry->plotarea_count < plotarea_max) {
    registry->plotarea_widgets[registry->plotarea_count] = area;
    registry->plotarea_pixmaps[registry->plotarea_count] = nullptr;
    registry->plotarea_count += 1;
  } else {
    g_printerr("gtk_plotarea_new(): exceeded maximum of 10 plotarea windows\n");
  }
  return area;
}

gboolean plotarea_on_configure(GtkWidget* area, GdkEventConfigure*, gpointer areas) {
  auto* registry = static_cast<plotarea_registry*>(areas);
  GdkPixmap** slot = findpixmap(registry, area);
  if (slot == nullptr) return TRUE;
  if (*slot != nullptr) g_object_unref(*slot);
  // A zero-sized allocation still gets a 1 x 1 pixmap, since gdk_pixmap_new takes only positive
  // sizes.
  const int width = std::max(area->allocation.width, 1);
  const int height = std::max(area->allocation.height, 1);
  *slot = gdk_pixmap_new(area->window, width, height, -1);
  gdk_draw_rectangle(*slot, area->style->white_gc, TRUE, 0, 0, width, height);
  // The owner is told after the white fill, so its redraw lands on the new pixmap.
  if (registry->on_new_pixmap != nullptr) registry->on_new_pixmap(registry->owner);
  return TRUE;
}

gboolean plotarea_on_expose(GtkWidget* area, GdkEventExpose* event, gpointer registry) {
  GdkPixmap** slot = findpixmap(static_cast<plotarea_registry*>(registry), area);
  if (slot == nullptr || *slot == nullptr) return FALSE;
  // Only the exposed rectangle is copied and nothing is drawn here: the screen shows whatever the
  // last draw calls left in the pixmap.
  gdk_draw_drawable(area->window, area->style->fg_gc[GTK_WIDGET_STATE(area)], *slot, event->area.x, event->area.y,
                    event->area.x, event->area.y, event->area.width, event->area.height);
  return FALSE;
}

void plotarea_draw_lines(plotarea_registry* registry, GtkWidget* area, int n, const double* x, const double* y,
                         double xmin, double ymin, double xmax, double ymax, int clear, const char* title,
                         GdkColor* color) {
  draw_frame frame(registry, area, color);
  if (!frame.ready()) return;
  if (clear) frame.clear_with_title(title);
  // With clear set and n 0, the area is left cleared and showing only its title.
  if (n <= 0) return;
  std::vector<GdkPoint> points(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    points[i].x = frame.px(x[i], xmin, xmax);
    points[i].y = frame.py(y[i], ymin, ymax);
  }
  gdk_draw_lines(frame.pixmap, frame.gc, points.data(), n);
}

void plotarea_draw_rect(plotarea_registry* registry, GtkWidget* area, const double* x, const double* y, double xmin,
                        double ymin, double xmax, double ymax, GdkColor* color) {
  draw_frame frame(registry, area, color);
  if (!frame.ready()) return;
  const int px0 = frame.px(x[0], xmin, xmax);
  const int py0 = frame.py(y[0], ymin, ymax);
  const int px1 = frame.px(x[1], xmin, xmax);
  const int py1 = frame.py(y[1], ymin, ymax);
  // Example: corners at pixels (10, 20) and (30, 40) give a 21 x 21 rectangle. Corners given in
  // the other order make the width or height non-positive, and fill draws nothing.
  frame.fill(px0, py0, px1 - px0 + 1, py1 - py0 + 1);
}

void plotarea_draw_bars(plotarea_registry* registry, GtkWidget* area, int n, const double* x, const double* y,
                        double xmin, double ymin, double xmax, double ymax, int clear, const char* title,
                        int bar_width, GdkColor* color) {
  draw_frame frame(registry, area, color);
  if (!frame.ready()) return;
  if (clear) frame.clear_with_title(title);
  if (n <= 0) return;
  // An explicit width is held to the same 1..5 range as an automatic one.
  const int width = bar_width == 0 ? plotarea_auto_bar_width(frame.width, n)
                                   : std::clamp(bar_width, kMinBarWidth, kMaxBarWidth);
  for (int i = 0; i < n; ++i) {
    const int px = frame.px(x[i], xmin, xmax);
    const int py = frame.py(y[i], ymin, ymax);
    // Each bar covers the rows from the data point's row down to row height - 2. A point mapped
    // onto or below the last row gives a zero or negative height and no bar.
    frame.fill(px, py, width, frame.height - 1 - py);
  }
}

void plotarea_alloc_color(GtkWidget* widget, GdkColor* color, int red, int green, int blue) {
  // Multiplying by 257 stretches 0..255 onto GDK's 0..65535 (255 * 257 = 65535). The colour is
  // allocated read-only, taking the best match.
  color->red = static_cast<guint16>(red * 257);
  color->green = static_cast<guint16>(green * 257);
  color->blue = static_cast<guint16>(blue * 257);
  gdk_colormap_alloc_color(gtk_widget_get_colormap(widget), color, FALSE, TRUE);
}

void plotarea_release(plotarea_registry* registry) {
  for (int i = 0; i < registry->plotarea_count; ++i) {
    if (registry->plotarea_pixmaps[i] != nullptr) g_object_unref(registry->plotarea_pixmaps[i]);
  }
  if (registry->title_font != nullptr) gdk_font_unref(registry->title_font);
  *registry = plotarea_registry{};
}
