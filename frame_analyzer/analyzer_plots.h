// The plots of the shown frame: the coloured header line, the input PCM and its
// re-synthesis, and per granule the MDCT, the model's spectrum and the scalefactors.
// Entry procedure: analyzer_plot_frame. Reads shown_analysis and the two ring records that
// hold its decoded PCM, the view flags and the encoder's sfb_bounds; writes analyzer_stats.approx_mean_bits.
#pragma once

#include "layer3/frame_analysis.h"

void analyzer_plot_frame();

// The records a redraw reads besides the shown one S: P holds the re-synthesis of S's frame
// (the first of the ten newer records whose decoded_frame_number is S's frame number, else
// the record one slot newer), I is the record one slot older than P.
struct plot_records {
  const frame_analysis* shown;
  const frame_analysis* resynthesis;
  const frame_analysis* info;
  bool synced;
};
plot_records analyzer_find_plot_records(const frame_analysis* shown);

// Bits per frame that the frame's bitrate allows, less header and side information.
int analyzer_approx_mean_bits(const frame_analysis& info);
