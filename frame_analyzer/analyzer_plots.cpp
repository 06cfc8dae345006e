/*
 * Draws the shown frame into the analyzer window: a header line of text, the input PCM, the
 * decoder's re-synthesis, and per granule the MDCT lines, the spectrum and the scalefactors.
 * analyzer_plot_frame first picks three ring records with analyzer_find_plot_records: the shown
 * record, the newer record whose decoded PCM is the shown frame, and the record one slot older
 * than that one, whose decoder fields and history lead-in are read. The view flags choose the
 * channel or mid/side, encoder or decoder values, and spectrum by line or by band. Every draw
 * helper refills the shared plot_x/plot_y scratch arrays before each plotarea call, so no helper
 * may rely on what another left there.
 */
#include "frame_analyzer/analyzer_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "encoder/encoder_state.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/plotarea.h"
#include "layer3/mpeg_tables.h"

namespace {

// The PCM plots use a y axis of -32767..32767, the 16-bit sample range.
constexpr double kPcmFullScale = 32767.0;
constexpr double kMarkerHeight = 0.8 * kPcmFullScale;  // 26213.6
constexpr int kMdctLines = 576;
constexpr int kFftLines = 513;
constexpr int kBandLineCount = 7;  // only the last seven band starts of each kind are marked

// Granule 0 is blue and granule 1 is green, the same colours as the FFT window bars in the input
// plot.
GdkColor* granule_color(analyzer_state* a, int gr) { return gr == 0 ? &a->plots.colors.blue : &a->plots.colors.green; }

// Header colours are allocated on the header text view and plot colours on the PCM area, so both
// widgets must already exist. The two text tags point at the header colours. The caller runs this
// once per window because each call adds two more tags to the buffer.
void allocate_colors(analyzer_state* a) {
  plot_state& plots = a->plots;
  plot_colors& colors = a->plots.colors;
  GtkWidget* header = a->ui.header_text;
  GtkWidget* pcm = a->ui.pcm_area;
  plotarea_alloc_color(header, &colors.header_red, 255, 0, 0);
  plotarea_alloc_color(header, &colors.header_grey, 175, 175, 175);
  plotarea_alloc_color(pcm, &colors.red, 255, 0, 0);
  plotarea_alloc_color(pcm, &colors.green, 0, 255, 0);
  plotarea_alloc_color(pcm, &colors.blue, 0, 0, 255);
  plotarea_alloc_color(pcm, &colors.black, 0, 0, 0);
  plotarea_alloc_color(pcm, &colors.grey, 100, 100, 100);
  plotarea_alloc_color(pcm, &colors.yellow, 255, 255, 0);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(header));
  plots.header_red_tag = gtk_text_buffer_create_tag(buffer, nullptr, "foreground-gdk", &colors.header_red, nullptr);
  plots.header_grey_tag = gtk_text_buffer_create_tag(buffer, nullptr, "foreground-gdk", &colors.header_grey, nullptr);
}

// A value of channel ch, or of mid or side, from a pair of channel arrays.
double view_value(const analyzer_state* a, double left, double right) {
  const analyzer_view& view = a->view;
  // Mid and side are halves: left 1000 and right 200 give mid 600 and side 400. view_channel 0
  // picks left or mid, any other value picks right or side.
  if (!view.view_mid_side) return view.view_channel == 0 ? left : right;
  return view.view_channel == 0 ? (left + right) * 0.5 : (left - right) * 0.5;
}

// Short granules hide the values of the windows the keys switched off.
bool hidden(const analyzer_state* a, int block_type, int j) {
  // Entry j is taken to belong to short window j % 3, so entries 0, 3, 6, … are window 0. Long,
  // start and end granules are never hidden.
  return block_type == kBlockShort && a->view.short_window_visible[j % 3] == 0;
}

void header_insert(GtkTextBuffer* buffer, GtkTextTag* tag, const char* text) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert_with_tags(buffer, &end, text, -1, tag, nullptr);
}

// A frame MP3 input gave as silence in place of damaged bytes, whole or one granule of it
// (its plots show which): the header line says so at the offset the input's warning names,
// in place of the stereo mode and flags, which the silence does not have. False for any other.
bool damaged_silence_text(const frame_analysis& info, char* text, size_t size) {
  // Both conditions must hold: an offset of 0 or more and at least one silenced granule.
  if (info.damaged_input_offset < 0 || (info.decoder_silenced[0] == 0 && info.decoder_silenced[1] == 0)) return false;
  std::snprintf(text, size, " silence for damaged input at byte %lld ", info.damaged_input_offset);
  return true;
}

void draw_header(analyzer_state* a, const frame_analysis& s, const frame_analysis& info, int ch) {
  const analyzer_view& view = a->view;
  plot_state& plots = a->plots;
  // A zero rate becomes 1 so the kHz figure never divides by zero.
  const double rate = info.sample_rate == 0 ? 1.0 : info.sample_rate;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(a->ui.header_text));
  gtk_text_buffer_set_text(buffer, "", 0);
  char text[128];
  std::snprintf(text, sizeof text, "%3.1fkHz %ikbs ", rate / 1000, info.bitrate_kbps);
  header_insert(buffer, plots.header_red_tag, text);
  // The damage note takes the place of the mode, the stereo flags and scfsi. The leading rate and
  // bitrate and the trailing mdb part are still printed.
  if (damaged_silence_text(info, text, sizeof text)) {
    header_insert(buffer, plots.header_red_tag, text);
  } else {
    if (info.header_mended) header_insert(buffer, plots.header_red_tag, " mended");
    const char* mode = info.channels != 2 ? " mono " : info.joint_stereo ? " jstereo " : " stereo ";
    header_insert(buffer, plots.header_red_tag, mode);
    header_insert(buffer, info.ms_stereo ? plots.header_red_tag : plots.header_grey_tag, "ms_stereo ");
    header_insert(buffer, info.i_stereo ? plots.header_red_tag : plots.header_grey_tag, "i_stereo ");
    header_insert(buffer, info.emphasis ? plots.header_red_tag : plots.header_grey_tag, "emph ");
    std::snprintf(text, sizeof text, "scfsi=%i ", info.scfsi[ch]);
    header_insert(buffer, info.scfsi[ch] ? plots.header_red_tag : plots.header_grey_tag, text);
  }
  // In MP3-input view the third number is printed as NA instead of the shown record's
  // reservoir_bits.
  if (view.view_mp3_input) {
    std::snprintf(text, sizeof text, " mdb=%i %i/NA", info.main_data_begin, info.decoder_frame_bits);
  } else {
    std::snprintf(text, sizeof text, " mdb=%i   %i/%i", info.main_data_begin, info.decoder_frame_bits,
                  s.reservoir_bits);
  }
  header_insert(buffer, plots.header_red_tag, text);
}

void draw_marker(analyzer_state* a, GtkWidget* area, double x) {
  plot_colors& colors = a->plots.colors;
  plotarea_registry* areas = &a->areas;
  const double xs[2] = {x, x};
  const double ys[2] = {kMarkerHeight, -kMarkerHeight};
  // A marker is a vertical bar at x from +0.8 to -0.8 of full scale, drawn on the same
  // -32767..32767 axis as the samples.
  plotarea_draw_rect(areas, area, xs, ys, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, &colors.yellow);
}

// Yellow granule markers, and the window borders of short granules.
void draw_granule_markers(analyzer_state* a, GtkWidget* area, const int* block_type) {
  // The frame fills x 224..1375, as the input plot's pieces show. 223.5 is its start, 799.5 the
  // boundary between granules (224 + 576 - 0.5), and 1375.5 its end.
  for (double x : {223.5, 799.5, 1375.5}) draw_marker(a, area, x);
  for (int gr = 0; gr < 2; ++gr) {
    if (block_type[gr] != kBlockShort) continue;
    // A short granule splits into three windows of 576 / 3 = 192 lines, so its borders lie 192 and
    // 384 past the granule's start.
    draw_marker(a, area, 223.5 + 576 * gr + 192);
    draw_marker(a, area, 223.5 + 576 * gr + 384);
  }
}

void draw_input_pcm(analyzer_state* a, const frame_analysis& s, const int* block_type, int ch) {
  const analyzer_view& view = a->view;
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  GtkWidget* area = a->ui.pcm_area;
  static const char* const titles[2][2] = {{"Left Channel", "Right Channel"}, {"Mid Channel", "Side Channel"}};
  // This first call draws no points. It only lays out the axis with the title, which is chosen by
  // the mid/side flag and the channel.
  plotarea_draw_lines(areas, area, 0, plot_x, plot_y, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, 1,
                      titles[view.view_mid_side ? 1 : 0][ch], &colors.black);
  draw_granule_markers(a, area, block_type);
  // The model's FFT windows of granule 0 (blue) and granule 1 (green).
  const double blue_x[2] = {0, 1023}, blue_y[2] = {-kPcmFullScale + 3000, -kPcmFullScale + 1000};
  plotarea_draw_rect(areas, area, blue_x, blue_y, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, &colors.blue);
  const double green_x[2] = {576, 1599}, green_y[2] = {-kPcmFullScale + 2000, -kPcmFullScale};
  plotarea_draw_rect(areas, area, green_x, green_y, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, &colors.green);
  // MP3 input has no encoder input samples, so only the axis, the markers and the window bars are
  // drawn.
  if (view.view_mp3_input) return;
  for (int j = 0; j < kPlotPoints; ++j) {
    plot_x[j] = j;
    plot_y[j] = view_value(a, s.input_pcm[0][j], s.input_pcm[1][j]);
  }
  // The two look-ahead ends first, then the frame itself over them.
  const struct { int start, count; } pieces[3] = {{0, 225}, {1375, 225}, {224, 1152}};
  // The pieces overlap at x 224 and 1375. The frame, drawn last, covers the look-ahead ends where
  // they meet.
  for (const auto& piece : pieces) {
    plotarea_draw_lines(areas, area, piece.count, plot_x + piece.start, plot_y + piece.start, 0, -kPcmFullScale,
                        kPlotPoints - 1, kPcmFullScale, 0, "", &colors.black);
  }
}

void draw_resynthesis(analyzer_state* a, const plot_records& r, const int* block_type) {
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  GtkWidget* area = a->ui.resynthesis_area;
  const frame_analysis& s = *r.shown;
  char title[128];
  std::snprintf(title, sizeof title, "Re-synthesis  mask_ratio=%3.2f  %3.2f  ener_ratio=%3.2f  %3.2f", s.mask_ratio[0],
                s.mask_ratio[1], s.ener_ratio[0], s.ener_ratio[1]);
  plotarea_draw_lines(areas, area, 0, plot_x, plot_y, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, 1, title,
                      &colors.black);
  draw_granule_markers(a, area, block_type);
  // The lead-in from the frame before, as the older record's history holds it.
  constexpr int kLeadIn = 225, kLeadInStart = 928;
  // Lead-in indices 928..1152 of the older record's history are placed at x 0..224, just in front
  // of the frame.
  for (int j = 0; j < kLeadIn; ++j) {
    plot_x[j] = j;
    plot_y[j] = view_value(a, r.info->decoded_pcm[0][kLeadInStart + j], r.info->decoded_pcm[1][kLeadInStart + j]);
  }
  plotarea_draw_lines(areas, area, kLeadIn, plot_x, plot_y, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, 0, "",
                      &colors.black);
  constexpr int kFrame = 1152;
  // The frame's 1152 decoded samples are read from the start of the re-synthesis record's history
  // and placed at x 224..1375, in line with the input plot.
  for (int j = 0; j < kFrame; ++j) {
    plot_x[j] = 224 + j;
    plot_y[j] = view_value(a, r.resynthesis->decoded_pcm[0][j], r.resynthesis->decoded_pcm[1][j]);
  }
  plotarea_draw_lines(areas, area, kFrame, plot_x, plot_y, 0, -kPcmFullScale, kPlotPoints - 1, kPcmFullScale, 0, "",
                      &colors.black);
}

void draw_mdct(analyzer_state* a, const plot_records& r, int gr, int block_type, int ch) {
  static const char* const block_names[4] = {"normal", "start", "short", "end"};
  const analyzer_view& view = a->view;
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  GtkWidget* area = a->ui.mdct_area[gr];
  const frame_analysis& s = *r.shown;
  const frame_analysis& info = *r.info;
  char name[32];
  std::snprintf(name, sizeof name, "%s%s", block_type >= 0 && block_type < 4 ? block_names[block_type] : "",
                info.mixed_block_flag[gr][ch] ? "(mixed)" : "");
  // The compressed view shows the decoder's values from the older record, otherwise the shown
  // record's encoder values. The title's gain is the decoder's either way.
  const auto& lines = view.view_compressed_mdct ? info.decoder_mdct[gr] : s.encoder_mdct[gr];
  const int bits = view.view_compressed_mdct ? info.decoder_part2_3_length[gr][ch] : s.encoder_part2_3_length[gr][ch];
  char title[128];
  std::snprintf(title, sizeof title, "MDCT%1i(%s) bits=%i q=%i ", gr, name, bits, info.decoder_global_gain[gr][ch]);
  constexpr double kTop = 11.0, kLineTop = 8.8;
  // No points here: this call lays out the 0..575 by 0..11 axis and the title.
  plotarea_draw_bars(areas, area, 0, plot_x, plot_y, 0, 0, kMdctLines - 1, kTop, 1, title, 0, &colors.grey);
  if (view.show_sfb_lines) {
    const bool short_block = block_type == kBlockShort;
    const sfb_bounds_record& bounds = a->encoder->sfb_bounds;
    // Band lines begin at band 15 for long blocks and band 6 for short ones, seven each. Short
    // starts count lines of one window, so they are tripled to reach the 576-line axis.
    const int* starts = short_block ? bounds.short_starts : bounds.long_starts;
    const int first = short_block ? 6 : 15;
    for (int i = first; i < first + kBandLineCount; ++i) {
      const double x = short_block ? starts[i] * 3.0 : starts[i];
      const double xs[2] = {x, x}, ys[2] = {kLineTop, 0};
      plotarea_draw_rect(areas, area, xs, ys, 0, 0, kMdctLines - 1, kTop, &colors.yellow);
    }
  }
  for (int j = 0; j < kMdctLines; ++j) {
    const double v = view_value(a, lines[0][j], lines[1][j]);
    plot_x[j] = j;
    // The bar height is log10 of 1e10·v², floored at 0. For example v = 0.001 gives 1e4 and a bar
    // of 4, and |v| below 1e-5 gives 0. The axis top of 11 is reached at |v| of about 3.16.
    plot_y[j] = hidden(a, block_type, j) ? 0.0 : std::log10(std::max(1e10 * v * v, 1.0));
  }
  plotarea_draw_bars(areas, area, kMdctLines, plot_x, plot_y, 0, 0, kMdctLines - 1, kTop, 0, "", 0, &colors.grey);
}

// log10 of a power, floored at 0 dB of the model's units; 0 for a hidden window.
double band_level(const analyzer_state* a, double power, int block_type, int j) {
  // Powers below 1 plot at 0 instead of a negative log.
  return hidden(a, block_type, j) ? 0.0 : std::log10(std::max(power, 1.0));
}

void draw_spectrum_by_band(analyzer_state* a, const frame_analysis& s, int gr, int block_type, int ch) {
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  GtkWidget* area = a->ui.spectrum_area[gr];
  const bool short_block = block_type == kBlockShort;
  const int n = short_block ? kShortBandCount * kShortWindows : kLongBandCount;
  const double* energy = short_block ? s.sfb_energy_short[gr][ch] : s.sfb_energy[gr][ch];
  const double* distortion = short_block ? s.sfb_distortion_short[gr][ch] : s.sfb_distortion[gr][ch];
  const double* threshold = short_block ? s.sfb_threshold_short[gr][ch] : s.sfb_threshold[gr][ch];
  char title[160];
  std::snprintf(title, sizeof title, "FFT%1i pe=%4.1fK/%3.1f n=%i/%3.1f/%3.1f/%3.1f", gr, s.pe[gr][ch] / 1000,
                s.window_energy_ratio[gr][ch], s.distorted_bands[gr][ch], s.max_noise[gr][ch], s.over_noise[gr][ch],
                s.total_noise[gr][ch]);
  for (int j = 0; j < n; ++j) {
    plot_x[j] = j + 1;
    plot_y[j] = band_level(a, energy[j], block_type, j);
  }
  // Energy bars use a fixed 3..15 axis. The distortion and threshold bars below start from the
  // same range and widen it to fit their values.
  plotarea_draw_bars(areas, area, n, plot_x, plot_y, 1, 3, n + 1, 15, 1, title, 0, &colors.grey);

  // ymin and ymax are not reset before the threshold loop, so the threshold bars use a range that
  // also covers every distortion value.
  double ymin = 3, ymax = 15;
  for (int j = 0; j < n; ++j) {
    plot_x[j] = j + 1;
    plot_y[j] = band_level(a, distortion[j], block_type, j);
    ymin = std::min(ymin, plot_y[j]);
    ymax = std::max(ymax, plot_y[j]);
  }
  plotarea_draw_bars(areas, area, n, plot_x, plot_y, 1, ymin, n + 1, ymax, 0, "", 3, &colors.red);

  // Threshold bars stand just right of the distortion bars of the same band.
  const double offset = n / 88.0;
  for (int j = 0; j < n; ++j) {
    plot_x[j] = j + 1 + offset;
    plot_y[j] = band_level(a, threshold[j], block_type, j);
    ymin = std::min(ymin, plot_y[j]);
    ymax = std::max(ymax, plot_y[j]);
  }
  plotarea_draw_bars(areas, area, n, plot_x, plot_y, 1, ymin, n + 1, ymax, 0, "", 3, granule_color(a, gr));
}

void draw_spectrum_by_line(analyzer_state* a, const frame_analysis& s, int gr, int block_type, int ch) {
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  GtkWidget* area = a->ui.spectrum_area[gr];
  double total = 0;
  for (double e : s.fft_energy[gr][ch]) total += e;
  char title[128];
  std::snprintf(title, sizeof title, "FFT%1i  pe=%4.1fK  en=%5.2e ", gr, s.pe[gr][ch] / 1000, total);
  for (int j = 0; j < kFftLines; ++j) {
    plot_x[j] = j + 1;
    plot_y[j] = band_level(a, s.fft_energy[gr][ch][j], block_type, j);
  }
  plotarea_draw_bars(areas, area, kFftLines, plot_x, plot_y, 1, 3, kFftLines, 15, 1, title, 0, &colors.grey);
}

void draw_scalefactors(analyzer_state* a, const plot_records& r, int gr, int block_type, int ch) {
  const analyzer_view& view = a->view;
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  GtkWidget* area = a->ui.sfb_area[gr];
  const frame_analysis& s = *r.shown;
  const frame_analysis& info = *r.info;
  const bool short_block = block_type == kBlockShort;
  const int n = short_block ? kShortBandCount * kShortWindows : kLongBandCount;
  const double* amp;
  if (view.view_compressed_mdct) {
    amp = short_block ? info.decoder_sfb_amp_short[gr][ch] : info.decoder_sfb_amp[gr][ch];
  } else {
    amp = short_block ? s.encoder_sfb_amp_short[gr][ch] : s.encoder_sfb_amp[gr][ch];
  }
  // The gain is read from the same source as the amplitudes, decoder or encoder.
  const int gain = view.view_compressed_mdct ? info.decoder_global_gain[gr][ch] : s.encoder_global_gain[gr][ch];
  char title[96];
  int used;
  if (short_block) {
    used = std::snprintf(title, sizeof title, "SFB %i %i%i%i", info.scalefac_scale[gr][ch],
                         info.subblock_gain[gr][ch][0], info.subblock_gain[gr][ch][1], info.subblock_gain[gr][ch][2]);
  } else {
    used = std::snprintf(title, sizeof title, "SFB %i", info.scalefac_scale[gr][ch]);
  }
  // A granule MP3 input gave as silence has no gain: the formula at 0 would read as one.
  if (view.view_compressed_mdct && info.decoder_silenced[gr]) {
    std::snprintf(title, sizeof title, "SFB silence");
  } else {
    // The gain is appended after the SFB part already written: a gain of 170 prints gain=10.0,
    // since (210 - 170) / 4 = 10.
    std::snprintf(title + used, sizeof title - static_cast<size_t>(used), " gain=%4.1f", (210 - gain) / 4.0);
  }

  // Amplitudes are negated, so bars grow downward from the yellow zero line. The range starts at
  // -1..10 and widens to fit any value.
  double ymin = -1, ymax = 10;
  for (int j = 0; j < n; ++j) {
    plot_x[j] = j + 1;
    plot_y[j] = hidden(a, block_type, j) ? 0.0 : -amp[j];
    ymin = std::min(ymin, plot_y[j]);
    ymax = std::max(ymax, plot_y[j]);
  }
  plotarea_draw_bars(areas, area, n, plot_x, plot_y, 1, ymin, n + 1, ymax, 1, title, 0, granule_color(a, gr));
  // The yellow line at y 0 spans bands 1..n+1.
  const double xs[2] = {1, static_cast<double>(n + 1)}, ys[2] = {0, 0};
  plotarea_draw_rect(areas, area, xs, ys, 1, ymin, n + 1, ymax, &colors.yellow);
}

}  // namespace

// Looks back up to READ_AHEAD slots (lower slot numbers, newer records) for the record whose
// decoded_frame_number equals the shown frame number. For example, if the shown frame 20 is in
// slot 10 and slot 9 decoded frame 20, the re-synthesis record is slot 9 and info is slot 10.
plot_records analyzer_find_plot_records(const analysis_ring* ring, const frame_analysis* shown) {
  const frame_analysis* const slots = ring->frame_analysis_ring;
  const int s = analysis_ring_slot(ring, shown);
  plot_records r{shown, nullptr, nullptr, false};
  // The loop stops at slot 0, so a shown record in a low slot searches fewer candidates.
  for (int k = 1; k <= READ_AHEAD && s - k >= 0; ++k) {
    const frame_analysis& candidate = slots[s - k];
    if (candidate.decoded_frame_number == shown->frame_number) {
      r.resynthesis = &candidate;
      r.synced = true;
      break;
    }
  }
  // With no match, the next newer slot is used and synced stays false. If the shown record is slot
  // 0 itself, slot 0 is used.
  if (r.resynthesis == nullptr) r.resynthesis = &slots[std::max(s - 1, 0)];
  // info is always one slot older than the re-synthesis record. Since that record is at most slot
  // 15, info stays inside the ring.
  r.info = &slots[analysis_ring_slot(ring, r.resynthesis) + 1];
  return r;
}

// Frame bits at the header's bitrate for 1152 samples, minus side_bits. For example, 128 kbps at
// 44100 Hz in stereo gives 128000·1152/44100 ≈ 3343.7, minus 288 ≈ 3055.7, which truncates to
// 3055. A rate of 0 is treated as 1.
int analyzer_approx_mean_bits(const frame_analysis& info) {
  const double rate = info.sample_rate == 0 ? 1.0 : info.sample_rate;
  const double side_bits = info.channels == 2 ? 288 : 168;
  return static_cast<int>(info.bitrate_kbps * 1000.0 * 1152.0 / rate - side_bits);
}

void analyzer_plot_frame(analyzer_state* a) {
  const analyzer_view& view = a->view;
  plot_colors& colors = a->plots.colors;
  double* plot_x = a->plots.plot_x;
  double* plot_y = a->plots.plot_y;
  plotarea_registry* areas = &a->areas;
  const plot_records r = analyzer_find_plot_records(&a->ring, a->ring.shown_analysis);
  // Only a warning: plotting goes on with the fallback records.
  if (!r.synced) std::fprintf(stderr, "input/output pcm syncing problem.  should not happen!\n");
  // This statistic is updated before the window check, so it also changes when no window exists.
  a->stats.approx_mean_bits = analyzer_approx_mean_bits(*r.info);
  if (a->ui.window == nullptr) return;
  // Colours are allocated lazily, at the first plot that has a window, and only once.
  if (!a->plots.colors_allocated) {
    allocate_colors(a);
    a->plots.colors_allocated = true;
  }

  const frame_analysis& s = *r.shown;
  const frame_analysis& info = *r.info;
  const int ch = view.view_channel;
  int block_type[2];
  for (int gr = 0; gr < 2; ++gr) {
    // Block types come from the same source as the MDCT plot. They decide the markers, the hidden
    // windows and the short or long band layout of every plot below.
    block_type[gr] = view.view_compressed_mdct ? info.decoder_block_type[gr][ch] : s.encoder_block_type[gr][ch];
  }

  draw_header(a, s, info, ch);
  draw_input_pcm(a, s, block_type, ch);
  draw_resynthesis(a, r, block_type);
  for (int gr = 0; gr < 2; ++gr) draw_mdct(a, r, gr, block_type[gr], ch);
  for (int gr = 0; gr < 2; ++gr) {
    // In mid/side or MP3-input view the spectrum areas only get an empty axis with a blank title.
    if (view.view_mid_side || view.view_mp3_input) {
      plotarea_draw_bars(areas, a->ui.spectrum_area[gr], 0, plot_x, plot_y, 1, 3, kFftLines, 15, 1, " ", 0,
                         &colors.grey);
    } else if (view.view_wave_number) {
      draw_spectrum_by_line(a, s, gr, block_type[gr], ch);
    } else {
      draw_spectrum_by_band(a, s, gr, block_type[gr], ch);
    }
  }
  for (int gr = 0; gr < 2; ++gr) draw_scalefactors(a, r, gr, block_type[gr], ch);
}
