/*
 * Builds the analyzer's read-only text dialogs, a new window on every menu activation.
 * analyzer_text_window picks the title, size and wrap mode through entry_for and gets the text
 * through analyzer_text_for. It then packs a text view, its scrollbar and a close button into the
 * dialog. The text is either fixed help paragraphs, version lines, or statistics read from the
 * analyzer's counters and its ring's slot 0 when the dialog opens; it is not updated afterwards.
 * Each dialog closes on its button or when the main window receives delete_event.
 */
#include "frame_analyzer/text_windows.h"

#include <cstdarg>
#include <cstdio>

#include "frame_analyzer/analyzer_state.h"
#include "layer3/versions.h"

namespace {

// The item-factory action numbers. entry_for and analyzer_text_for switch on the same values, so a
// new dialog needs a case in both.
enum text_action : guint { TEXT_DOCUMENTATION = 0, TEXT_ABOUT = 1, TEXT_STATISTICS = 2 };

// Layout of one dialog: the window title, the requested size of the text view (not of the window),
// and whether lines wrap at word boundaries.
struct text_window_entry {
  const char* title;
  int width;
  int height;
  bool word_wrap;
};
constexpr text_window_entry kDocumentation{"Documentation", 450, 500, true};
constexpr text_window_entry kAbout{"About", 350, 260, false};
constexpr text_window_entry kStatistics{"Statistics", 350, 260, false};
// For any other action, no title is set, and -1 for both sizes leaves the text view at its natural
// size.
constexpr text_window_entry kUnknown{nullptr, -1, -1, false};

// The paragraphs are joined without separators, so each one carries its own trailing blank lines.
// They are longer than append's buffer, so they are copied directly instead of going through it.
const char* const kDocumentationParagraphs[] = {
    "Frame header information: First the bitrate, sampling frequency and mono, stereo or jstereo indicators are "
    "displayed .  If the bitstream is jstereo, then mid/side stereo or intensity stereo may be on (indicated in "
    "red).  If de-emphasis is used, this is also indicated in red.  The mdb value is main_data_begin.  The encoded "
    "data starts this many bytes *before* the frame header.  A large value of mdb means the bitstream has saved "
    "some bits into the reservoir, which it may allocate for some future frame. The two numbers after mdb are the "
    "size (in bits) used to encode the MDCT coefficients for this frame, followed byt the size of the bit resevoir "
    "before encoding this frame.  The maximum frame size and a running average are given in the Stats pull down "
    "menu.  A large maximum frame size indicates the bitstream has made use of the bit reservoir. \n\n",
    "PCM data (top graph): The PCM data is plotted in black.  The layer3 frame is divided into 2 granules of 576 "
    "samples (marked with yellow vertical lines).  In the case of normal, start and stop blocks, the MDCT "
    "coefficients for each granule are computed using a 1152 sample window centered over the granule.  In the "
    "case of short blocks, the granule is further divided into 3 blocks of 192 samples (also marked with yellow "
    "vertical lines).The MDCT coefficients for these blocks are computed using 384 sample windows centered over "
    "the 192 sample window.  (This info not available when analyzing .mp3 files.)  For the psycho-acoustic model, "
    "a windowed FFT is computed for each granule.  The range of these windows is denoted by the blue and green "
    "bars.\n\n",
    "PCM re-synthesis data (second graph): Same as the PCM window described above.  The data displayed is the "
    "result of encoding and then decoding the original sample. \n\n",
    "MDCT windows: Shows the energy in the MDCT spectrum for granule 0 (left window) and granule 1 (right window). "
    " The text also shows the blocktype used, the number of bits used to encode the coefficients and the number of "
    "extra bits allocated from the reservoir.  The MDCT pull down window will toggle between the original "
    "unquantized MDCT coefficients and the compressed (quantized) coefficients.\n\n",
    "FFT window: The gray bars show the energy in the FFT spectrum used by the psycho-acoustic model.  Granule 0 "
    "is in the left window, granule 1 in the right window.  The green and blue bars show how much distortion is "
    "allowable, as computed by the psycho-acoustic model. The red bars show the actual distortion after encoding. "
    " There is one FFT for each granule, computed with a 1024 Hann window centered over the appropriate granule.  "
    "(the range of this 1024 sample window is shown by the blue and green bars in the PCM data window).  The "
    "Spectrum pull down window will toggle between showing the energy in equally spaced frequency domain and the "
    "scale factor bands used by layer3.  Finally, the perceptual entropy, total energy and number of scalefactor "
    "bands with audible distortion is shown.  (This info not available when analyzing .mp3 files.)",
};

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each piece is formatted into 256 bytes, and vsnprintf cuts anything longer to 255 characters, so
// only short lines may go through here.
void append(std::string& text, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

std::string about_text() {
  std::string text;
  // Each version string shares one buffer, so each is used before the next is asked for.
  append(text, "VELK version %s \n", encoder_version_string());
  append(text, "%s\n\n", VELK_PROJECT_URL);
  append(text, "psycho-acoustic model:  QUORBEL version %s\n", model_version_string());
  append(text, "frame analyzer: Scop version %s\n\n", gui_version_string());
  append(text, "decoder:  rivlet/sablin  .59q  \n");
  append(text, "VELK's own Layer III decoder\n\n");
  append(text, "Encoder, decoder & psy-models based on ISO\ndemonstration source. ");
  return text;
}

std::string statistics_text(const analyzer_state* a) {
  // Slot 0 is read as the newest frame. Frame numbers start at 0, hence the + 1: after
  // frame_number 9, ten frames are reported.
  const frame_analysis& newest = a->ring.frame_analysis_ring[0];
  // Apart from the frame number and half_mean_bits, every count comes from the analyzer's running
  // statistics rather than from the frame.
  const analyzer_statistics& st = a->stats;
  std::string text;
  append(text, "frames processed so far: %i \n", newest.frame_number + 1);
  append(text, "granules processed so far: %i \n\n", (newest.frame_number + 1) * 4);
  append(text, "mean bits/frame (approximate): %i\n", st.approx_mean_bits);
  append(text, "mean bits/frame (from VELK): %i\n", newest.half_mean_bits * 4);
  append(text, "bitsize of largest frame: %i \n", st.max_frame_bits);
  append(text, "average bits/frame: %3.1f \n\n", st.average_bits);
  append(text, "ms_stereo frames: %i \n", st.ms_frames);
  append(text, "i_stereo frames: %i \n", st.is_frames);
  append(text, "de-emphasis frames: %i \n", st.emphasis_frames);
  append(text, "short block granules: %i \n", st.short_granules);
  append(text, "mixed block granules: %i \n", st.mixed_granules);
  return text;
}

// Returns a reference to a constant with static storage, so it stays valid after the call.
const text_window_entry& entry_for(guint action) {
  switch (action) {
    case TEXT_DOCUMENTATION: return kDocumentation;
    case TEXT_ABOUT: return kAbout;
    case TEXT_STATISTICS: return kStatistics;
    default: return kUnknown;
  }
}

// Closing the main window destroys the dialogs still open. The handler is tied to the
// dialog, so a dialog closed before is not destroyed a second time.
gboolean destroy_dialog_with_main(GtkWidget*, GdkEvent*, gpointer dialog) {
  // Returning FALSE lets the main window's delete_event go on to its other handlers and its
  // default handling.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  return FALSE;
}

}  // namespace

// Every call builds a fresh string, so the statistics reflect the moment of the call.
std::string analyzer_text_for(const analyzer_state* a, guint action) {
  switch (action) {
    case TEXT_DOCUMENTATION: {
      std::string text;
      for (const char* paragraph : kDocumentationParagraphs) text += paragraph;
      return text;
    }
    case TEXT_ABOUT: return about_text();
    case TEXT_STATISTICS: return statistics_text(a);
    default: return std::string();
  }
}

// The callback data is dereferenced at once, so it must be the analyzer's record and not null.
void analyzer_text_window(gpointer analyzer, guint action, GtkWidget*) {
  const auto* a = static_cast<const analyzer_state*>(analyzer);
  const text_window_entry& entry = entry_for(action);
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
  // With no main window, no tie is made, and the dialog lives until its own close button is
  // pressed.
  if (a->ui.window != nullptr) {
    g_signal_connect_object(a->ui.window, "delete_event", G_CALLBACK(destroy_dialog_with_main), dialog,
                            static_cast<GConnectFlags>(0));
  }

  GtkWidget* vbox = gtk_vbox_new(FALSE, 0);
  GtkWidget* hbox = gtk_hbox_new(FALSE, 0);
  GtkWidget* close = gtk_button_new_with_label("close");
  // The connection is swapped so that the handler receives the dialog rather than the button, and
  // destroys the whole dialog.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), dialog);

  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  // A blank adjustment: the text view, once it takes it as its vertical adjustment, sets its
  // range, and the scrollbar follows because both share it.
  GtkAdjustment* vadjustment = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 0, 0, 0, 0));
  gtk_widget_set_scroll_adjustments(text, nullptr, vadjustment);
  GtkWidget* scrollbar = gtk_vscrollbar_new(vadjustment);

  if (entry.title != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), entry.title);
  // The entry's size goes to the text view, so the window grows around it, the scrollbar and the
  // button.
  gtk_widget_set_size_request(text, entry.width, entry.height);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), entry.word_wrap ? GTK_WRAP_WORD : GTK_WRAP_NONE);
  const std::string content = analyzer_text_for(a, action);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // The text is inserted at the end of the still empty buffer with its explicit length.
  gtk_text_buffer_insert(buffer, &end, content.c_str(), static_cast<gint>(content.size()));

  // The children are shown before packing and the dialog last, so the dialog appears with its
  // contents at once.
  gtk_widget_show(scrollbar);
  gtk_widget_show(text);
  gtk_widget_show(hbox);
  gtk_widget_show(vbox);
  gtk_widget_show(close);
  gtk_box_pack_start(GTK_BOX(hbox), text, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(hbox), scrollbar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, TRUE, 0);
  // pack_end keeps the close button at the bottom, below the row holding the text and scrollbar.
  gtk_box_pack_end(GTK_BOX(vbox), close, FALSE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(dialog), vbox);
  gtk_widget_show(dialog);
}
