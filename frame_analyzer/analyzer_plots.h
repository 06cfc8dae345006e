// The plots of the shown frame: the coloured header line, the input PCM and its
// re-synthesis, and per granule the MDCT, the model's spectrum and the scalefactors.
// Entry procedure: analyzer_plot_frame. Reads the shown record and the two ring records that
// hold its decoded PCM, the view flags and the encoder's sfb_bounds; writes the statistics'
// approx_mean_bits. Record: plot_state, the plots' colours and scratch points.
#pragma once

#include <gtk/gtk.h>

#include "frame_analyzer/analysis_ring.h"
#include "layer3/frame_analysis.h"

struct analyzer_state;

constexpr int kPlotPoints = 1600;  // the largest plot: the input PCM window

struct plot_colors {
  GdkColor header_red, header_grey, red, green, blue, black, grey, yellow;
};

// What the plots keep between redraws: the colours and the header's text tags, allocated at
// the first redraw with a window, and the points of the plot being drawn.
struct plot_state {
  plot_colors colors;
  bool colors_allocated;
  GtkTextTag* header_red_tag;
  GtkTextTag* header_grey_tag;
  double plot_x[kPlotPoints];
  double plot_y[kPlotPoints];
};

void analyzer_plot_frame(analyzer_state* a);

// The records a redraw reads besides the shown one S: P holds the re-synthesis of S's frame
// (the first of the ten newer records whose decoded_frame_number is S's frame number, else
// the record one slot newer), I is the record one slot older than P.
struct plot_records {
  const frame_analysis* shown;
  const frame_analysis* resynthesis;
  const frame_analysis* info;
  bool synced;
};
plot_records analyzer_find_plot_records(const analysis_ring* ring, const frame_analysis* shown);

// Bits per frame that the frame's bitrate allows, less header and side information.
int analyzer_approx_mean_bits(const frame_analysis& info);
