// The analyzer window in-process on a private Xvfb display, driven through its own widgets:
// the start-up advance, the step buttons and their limits, keys, menus, the progress row,
// the header line (for damaged MP3 input too), the dialogs and their lifetime, the records of
// up-sampled inputs, and the frame times of MPEG-2 streams.
// Each test opens one stream, so each runs in a process of its own (as ctest runs them).
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/id3_tag.h"
#include "encoder/derive_settings.h"
#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "frame_analyzer/analysis_ring.h"
#include "frame_analyzer/analyzer_drive.h"
#include "frame_analyzer/analyzer_plots.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/analyzer_window.h"
#include "frame_analyzer/text_windows.h"
#include "front_end/options.h"
#include "input/audio_input.h"
#include "layer3/encoder_settings.h"
#include "tests/decoder/frame_writer.h"
#include "tests/frame_analyzer/xvfb_harness.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

// The toolkit and the X libraries keep caches for the life of the process (the same list
// as lsan_gui.supp, which the programs get).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-x11\nleak:libgdk-x11\nleak:libglib\nleak:libgobject\nleak:libfontconfig\nleak:libpango\n"
         "leak:libcairo\nleak:libX11\nleak:libgdk_pixbuf\nleak:libharfbuzz\nleak:libfreetype\n";
}

namespace velk_test {
namespace {

enum button_index { MINUS_1, PLUS_1, PLUS_10, PLUS_100, FINISH, STOP_PLOT };

class AnalyzerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::make_unique<xvfb_display>();
    for (const auto& [name, value] : gui_environment(*display_, home_.path())) setenv(name.c_str(), value.c_str(), 1);
    ASSERT_EQ(analyzer_open_display(nullptr, nullptr), "");
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }
  static void TearDownTestSuite() { display_.reset(); }

  // The window goes before the record its callbacks are handed, and the encoder no longer
  // writes into the record's ring.
  void TearDown() override {
    if (!opened_) return;
    analyzer_close_window(analyzer_.get());
    EXPECT_EQ(encoder_->observer, nullptr);
    EXPECT_EQ(input_.mp3.observer, nullptr);
  }

  // Sets the run up as the program's entry does and opens the window; false when this
  // process already ran a stream.
  bool open(const std::vector<std::string>& options, const std::string& input) {
    static int streams = 0;
    if (streams++ > 0) return false;
    std::vector<std::string> args{"velk-builtin", "-g"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    args.push_back(dir_.file("out.mp3"));
    for (std::string& a : args) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    encoder_settings* settings = &encoder_->settings;
    load_default_settings(settings);
    bool histogram = true;
    parse_command_line(static_cast<int>(args.size()), argv_.data(), settings, &id3_, &paths_, &histogram);
    input_init(&input_, settings);
    EXPECT_TRUE(derive_encoder_settings(settings, &encoder_->header).status.ok());
    EXPECT_TRUE(encoder_init(encoder_.get()).ok());
    const analyzer_context context{encoder_.get(), &input_,
                                   [](const encoder_state*, const encode_result& r) {
                                     EXPECT_TRUE(r.status.ok());
                                     EXPECT_FALSE(r.report.any());
                                   }};
    analyzer_open_window(analyzer_.get(), &context);
    opened_ = true;
    settle();
    return true;
  }
  // Runs the main loop until the advance has stopped and every event is handled.
  void settle() {
    for (int i = 0; i < 100000 && (drive().advancing || gtk_events_pending()); ++i) {
      gtk_main_iteration_do(FALSE);
    }
  }
  void click(button_index b) {
    gtk_button_clicked(GTK_BUTTON(ui().buttons[b]));
    settle();
  }
  void activate(const char* path) {
    GtkWidget* item = gtk_item_factory_get_item(ui().menu_factory, path);
    ASSERT_NE(item, nullptr) << path;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    settle();
  }
  void press_key(guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(ui().window->window));
    event->key.keyval = keyval;
    event->key.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    settle();
  }
  // The analyzer's record as the callbacks see it.
  const analyzer_widgets& ui() const { return analyzer_->ui; }
  const analyzer_drive_state& drive() const { return analyzer_->drive; }
  const analyzer_view& view() const { return analyzer_->view; }
  const frame_analysis* ring() const { return analyzer_->ring.frame_analysis_ring; }
  const frame_analysis* shown_analysis() const { return analyzer_->ring.shown_analysis; }
  int shown_frame() const { return shown_analysis()->frame_number; }
  // The short windows shown as three digits, window 0 first: 111 all, 10 window 1 only.
  int short_windows_shown() const {
    const int* w = view().short_window_visible;
    return w[0] * 100 + w[1] * 10 + w[2];
  }
  std::string label() const { return gtk_label_get_text(GTK_LABEL(ui().progress_label)); }
  std::string percent() const { return gtk_progress_bar_get_text(GTK_PROGRESS_BAR(ui().progress_bar)); }
  std::string header() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(ui().header_text));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string s = text;
    g_free(text);
    return s;
  }
  // The open toplevel window with this title, or null.
  static GtkWidget* dialog(const char* title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      const gchar* t = gtk_window_get_title(GTK_WINDOW(w->data));
      if (t != nullptr && std::string(t) == title && GTK_WIDGET_VISIBLE(GTK_WIDGET(w->data))) {
        found = GTK_WIDGET(w->data);
      }
    }
    g_list_free(windows);
    return found;
  }
  static std::string text_of(GtkWidget* container) {
    std::string text;
    if (GTK_IS_TEXT_VIEW(container)) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(container));
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      gchar* t = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
      text = t;
      g_free(t);
    } else if (GTK_IS_CONTAINER(container)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(container));
      for (GList* c = children; c != nullptr; c = c->next) text += text_of(GTK_WIDGET(c->data));
      g_list_free(children);
    }
    return text;
  }
  static GtkWidget* close_button_of(GtkWidget* container) {
    GtkWidget* found = nullptr;
    if (GTK_IS_BUTTON(container)) return container;
    if (!GTK_IS_CONTAINER(container)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = close_button_of(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
  }
  // The decoder hands out its frames in order, one per record at most, and each is numbered
  // with the lag of its record: the lag grows by one for every record that got no frame (the
  // reservoir can hold a frame's bytes back) and never shrinks.
  void expect_decoded_frames_follow_the_lag() {
    const int newest = ring()[0].frame_number;
    int previous_decoded = -2, previous_lag = 0, decoded_records = 0;
    for (int slot = kAnalysisRingSize - 1; slot >= 0; --slot) {
      const frame_analysis& r = ring()[slot];
      if (r.frame_number != newest - slot || r.decoded_frame_number < 0) continue;  // not made, or no frame
      const int lag = r.frame_number - r.decoded_frame_number;
      EXPECT_GE(lag, 1) << "frame " << r.frame_number;
      EXPECT_LE(lag, READ_AHEAD) << "frame " << r.frame_number;
      EXPECT_GE(lag, previous_lag) << "frame " << r.frame_number;
      if (previous_decoded >= 0) {
        EXPECT_EQ(r.decoded_frame_number, previous_decoded + 1) << "frame " << r.frame_number;
      }
      previous_decoded = r.decoded_frame_number;
      previous_lag = lag;
      ++decoded_records;
    }
    EXPECT_GE(decoded_records, kAnalysisRingSize - 1 - READ_AHEAD);
    EXPECT_LE(previous_lag, drive().decoder_lag);
    if (ring()[0].decoded_frame_number >= 0) {
      EXPECT_EQ(previous_lag, drive().decoder_lag);
    }
  }

  // A sweep, 200 Hz rising to 2 kHz, with a click every 0.4 s that brings short blocks in.
  static pcm16 sweep_with_clicks() {
    constexpr int kRate = 44100, kSamples = 2 * kRate;
    pcm16 input(2 * kSamples);
    for (int i = 0; i < kSamples; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double phase = 2 * M_PI * (200.0 * t + 450.0 * t * t);  // 200 Hz rising to 2 kHz
      const double click = i % 17640 < 40 ? 20000.0 * ((i * 7919) % 13 - 6) / 6 : 0.0;
      input[2 * i] = static_cast<int16_t>(9000 * std::sin(phase) + click);
      input[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(1.5 * phase) + click);
    }
    return input;
  }

  // Steps through the first 40 frames of an open stream: what the plots show for a frame
  // must be that frame's, the re-synthesis laid over its input (a record numbered one frame
  // off would put the sweep 1152 samples out of place) and the decoder's side information
  // read back from its bytes.
  void expect_every_frame_shows_its_own_data(bool constant_bitrate) {
    // Where the plot puts them, input sample 224 + j and decoded sample j meet at the same x;
    // the codec's delay leaves them a sample or two apart at most.
    constexpr int kFrameStart = 224, kFrame = 1152, kMaxDrift = 3;
    int short_granules = 0;
    for (int frame = 0; frame < 40; ++frame) {
      ASSERT_EQ(shown_frame(), frame);
      const plot_records records = analyzer_find_plot_records(&analyzer_->ring, shown_analysis());
      ASSERT_TRUE(records.synced) << "frame " << frame;
      const frame_analysis& s = *shown_analysis();
      const frame_analysis& info = *records.info;
      if (constant_bitrate) {
        // 128 kbps at 44.1 kHz: 417 or 418 bytes a frame, less header and side information, in
        // two granules, halved.
        EXPECT_TRUE(s.half_mean_bits == 762 || s.half_mean_bits == 764) << s.half_mean_bits;
      }
      for (int ch = 0; ch < 2; ++ch) {
        for (int gr = 0; gr < 2; ++gr) {
          EXPECT_EQ(info.decoder_block_type[gr][ch], s.encoder_block_type[gr][ch]) << frame << " " << gr << ch;
          EXPECT_EQ(info.decoder_global_gain[gr][ch], s.encoder_global_gain[gr][ch]) << frame << " " << gr << ch;
          EXPECT_EQ(info.decoder_part2_3_length[gr][ch], s.encoder_part2_3_length[gr][ch]) << frame << " " << gr << ch;
          short_granules += s.encoder_block_type[gr][ch] == 2;
          // The model's side of a frame with sound in it (its output is a granule late).
          if (frame > 0) {
            double fft = 0, bands = 0;
            for (double e : s.fft_energy[gr][ch]) fft += e;
            if (s.encoder_block_type[gr][ch] == 2) {
              for (double e : s.sfb_energy_short[gr][ch]) bands += e;
            } else {
              for (double e : s.sfb_energy[gr][ch]) bands += e;
            }
            EXPECT_GT(s.pe[gr][ch], 0.0) << frame << " " << gr << ch;
            EXPECT_GT(fft, 0.0) << frame << " " << gr << ch;
            EXPECT_GT(bands, 0.0) << frame << " " << gr << ch;
          }
        }
        double best_snr_db = -1e9;
        for (int drift = -kMaxDrift; drift <= kMaxDrift; ++drift) {
          double signal = 0, error = 0;
          for (int j = 0; j < kFrame; ++j) {
            const double in = s.input_pcm[ch][kFrameStart + drift + j];
            const double d = in - records.resynthesis->decoded_pcm[ch][j];
            signal += in * in;
            error += d * d;
          }
          best_snr_db = std::max(best_snr_db, 10 * std::log10((signal + 1) / (error + 1)));
        }
        // Frame 0 starts in the encoder's silent lead-in, which leaves little to compare.
        if (frame > 0) {
          EXPECT_GT(best_snr_db, 12.0) << "frame " << frame << " channel " << ch;
        }
      }
      click(PLUS_1);
    }
    EXPECT_GT(short_granules, 0);
    expect_decoded_frames_follow_the_lag();
  }

  // Every record of the ring, and the label of the shown one, time its frame by the
  // samples per frame and the rate of the stream it shows.
  void expect_frame_times(int frame_samples, int rate_hz) {
    for (int slot = 0; slot < kAnalysisRingSize; ++slot) {
      const frame_analysis& r = ring()[slot];
      EXPECT_EQ(r.frame_time, static_cast<double>(r.frame_number) * frame_samples / rate_hz) << "slot " << slot;
    }
    char time[32];
    std::snprintf(time, sizeof time, " %6.2fs", shown_analysis()->frame_time);
    const std::string text = label();
    ASSERT_GE(text.size(), std::strlen(time));
    EXPECT_EQ(text.substr(text.size() - std::strlen(time)), time);
  }

  // Steps to the end of the input ten frames at a time. The progress label counts the frames
  // shown against a total in the same frames: the shown frame never lies beyond the total,
  // the bar shows the frame's share of it, and at the end the frame is the total and the bar
  // full. The total estimated at the start is the one reached, within a frame, unless the
  // input's length was wrong (estimate_holds false).
  void expect_progress_row_to_agree_to_the_end(bool estimate_holds) {
    int first_total = -1, frame = -1, total = -1;
    for (int step = 0; step < 1000; ++step) {
      ASSERT_EQ(std::sscanf(label().c_str(), "Frame:%d/%d", &frame, &total), 2) << label();
      if (first_total < 0) first_total = total;
      EXPECT_EQ(frame, shown_frame());
      EXPECT_LE(frame, total) << label();
      char share[16];
      std::snprintf(share, sizeof share, "%.0f%%", total > 0 ? 100.0 * frame / total : 0.0);
      EXPECT_EQ(percent(), share) << label();
      if (drive().end_reached) break;
      click(PLUS_10);
    }
    ASSERT_EQ(drive().end_reached, 1);
    EXPECT_EQ(frame, total) << label();
    EXPECT_EQ(percent(), "100%");
    if (estimate_holds) {
      EXPECT_LE(std::abs(first_total - total), 1) << "estimated " << first_total << ", ended at " << total;
    } else {
      EXPECT_GT(std::abs(first_total - total), 1) << "the input's length was wrong, so should be the estimate";
    }
  }

  std::string write_wav(const pcm16& samples, int channels, int rate) {
    const std::string path = dir_.file("in.wav");
    write_file(path, make_wav(samples, channels, rate));
    return path;
  }

  static std::unique_ptr<xvfb_display> display_;
  static scratch_dir home_;
  scratch_dir dir_;
  std::vector<char*> argv_;
  path_buffers paths_;
  id3_record id3_{};
  input_state input_;
  std::unique_ptr<encoder_state> encoder_ = std::make_unique<encoder_state>();
  std::unique_ptr<analyzer_state> analyzer_ = std::make_unique<analyzer_state>();
  bool opened_ = false;
};

std::unique_ptr<xvfb_display> AnalyzerWindow::display_;
scratch_dir AnalyzerWindow::home_;

TEST_F(AnalyzerWindow, StepsThroughTheFramesOfASoundFile) {
  if (!open({}, write_wav(music_like(44100 * 2, 2, 44100, 5), 2, 44100))) GTEST_SKIP() << "one stream per process";
  char startup_label[64];
  std::snprintf(startup_label, sizeof startup_label, "Frame:   0/%4i    0.00s", encoder_->total_frames - 1);

  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ui().window)), ("Scop: " + dir_.file("in.wav")).c_str());
  static const char* const labels[6] = {"-1", "+1", "+10", "+100", "finish mp3", "stop/plot"};
  for (int b = 0; b < 6; ++b) EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ui().buttons[b])), labels[b]);
  for (const char* path : {"/File/Quit", "/Plotting/While advancing", "/Plotting/After advancing", "/Channel/show Left",
                           "/Channel/show Right", "/Channel/show Mid", "/Channel/show Side",
                           "/Spectrum/Scalefactor bands", "/Spectrum/Wave number", "/MDCT/Original",
                           "/MDCT/Compressed", "/MDCT/Toggle SFB lines", "/Stats/Show", "/Help/Documentation",
                           "/Help/About"}) {
    EXPECT_NE(gtk_item_factory_get_item(ui().menu_factory, path), nullptr) << path;
  }

  // Start-up: frames 0..10 are made and frame 0 is shown.
  EXPECT_EQ(ring()[0].frame_number, 10);
  EXPECT_EQ(shown_frame(), 0);
  EXPECT_EQ(label(), startup_label);
  EXPECT_EQ(percent(), "0%");
  EXPECT_EQ(header().rfind("44.1kHz ", 0), 0u) << header();
  EXPECT_NE(header().find(" mdb="), std::string::npos);
  EXPECT_EQ(header().find("/NA"), std::string::npos);

  activate("/Stats/Show");
  GtkWidget* stats = dialog("Statistics");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(text_of(stats).rfind("frames processed so far: 11 \ngranules processed so far: 44 \n\n", 0), 0u);
  gtk_button_clicked(GTK_BUTTON(close_button_of(stats)));
  settle();
  EXPECT_EQ(dialog("Statistics"), nullptr);

  click(MINUS_1);  // nothing before frame 0
  EXPECT_EQ(shown_frame(), 0);
  click(PLUS_1);
  EXPECT_EQ(shown_frame(), 1);
  EXPECT_EQ(ring()[0].frame_number, 11);
  click(PLUS_10);
  EXPECT_EQ(shown_frame(), 11);
  for (int i = 0; i < 8; ++i) click(MINUS_1);
  EXPECT_EQ(shown_frame(), 5);  // six back at most
  EXPECT_EQ(drive().frames_back, 6);
  click(PLUS_1);
  EXPECT_EQ(shown_frame(), 6);
  EXPECT_EQ(ring()[0].frame_number, 21);  // stepping forward made no frame

  expect_decoded_frames_follow_the_lag();

  press_key(GDK_2);
  EXPECT_EQ(short_windows_shown(), 10);
  press_key(GDK_3);
  EXPECT_EQ(short_windows_shown(), 1);
  press_key(GDK_0);
  EXPECT_EQ(short_windows_shown(), 111);

  activate("/Channel/show Side");
  EXPECT_EQ(view().view_mid_side, 1);
  EXPECT_EQ(view().view_channel, 1);
  activate("/Channel/show Left");
  EXPECT_EQ(view().view_mid_side + view().view_channel, 0);
  activate("/MDCT/Toggle SFB lines");
  EXPECT_EQ(view().show_sfb_lines, 0);
  activate("/MDCT/Compressed");
  EXPECT_EQ(view().view_compressed_mdct, 1);
  activate("/Spectrum/Wave number");
  EXPECT_EQ(view().view_wave_number, 1);
  activate("/Plotting/While advancing");
  EXPECT_EQ(view().plot_while_advancing, 1);
  click(PLUS_1);  // every step of the advance is drawn
  activate("/Plotting/After advancing");
  EXPECT_EQ(view().plot_while_advancing, 0);

  // +100 runs past the end of two seconds of input and stops on the last frame.
  click(PLUS_100);
  EXPECT_EQ(drive().end_reached, 1);
  EXPECT_EQ(shown_frame(), drive().end_frame_total - 1);
  const std::string last = std::to_string(drive().end_frame_total - 1);
  EXPECT_EQ(label().rfind("Frame:" + std::string(4 - last.size(), ' ') + last + "/", 0), 0u) << label();
  EXPECT_EQ(percent(), "100%");
  const int newest = ring()[0].frame_number;
  click(PLUS_10);  // after the end no frame is made
  EXPECT_EQ(ring()[0].frame_number, newest);

  // Closing the main window destroys the open dialogs, but not again one closed before.
  activate("/Help/Documentation");
  activate("/Help/About");
  GtkWidget* about = dialog("About");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(text_of(about), analyzer_text_for(analyzer_.get(), 1));
  gtk_button_clicked(GTK_BUTTON(close_button_of(about)));
  settle();
  ASSERT_NE(dialog("Documentation"), nullptr);
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(ui().window->window));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  settle();
  EXPECT_EQ(dialog("Documentation"), nullptr);
  EXPECT_EQ(dialog("About"), nullptr);
}

// What the plots show for a frame must be that frame's own, whatever the bitrate does.
TEST_F(AnalyzerWindow, TheDecoderSideShownIsTheShownFramesOwn) {
  if (!open({}, write_wav(sweep_with_clicks(), 2, 44100))) GTEST_SKIP() << "one stream per process";
  expect_every_frame_shows_its_own_data(true);
}

TEST_F(AnalyzerWindow, VariableBitrateFramesShowTheirOwnData) {
  if (!open({"-v"}, write_wav(sweep_with_clicks(), 2, 44100))) GTEST_SKIP() << "one stream per process";
  expect_every_frame_shows_its_own_data(false);
}

TEST_F(AnalyzerWindow, UpSampledInputKeepsOneRecordPerFrame) {
  // 44.1 kHz encoded at 48 kHz: now and then one encoder call finishes two frames.
  if (!open({"--resample", "48"}, write_wav(music_like(44100, 1, 44100, 9), 1, 44100))) {
    GTEST_SKIP() << "one stream per process";
  }
  for (int step = 0; step < 3; ++step) {
    click(PLUS_10);
    for (int slot = 0; slot < kAnalysisRingSize - 1; ++slot) {
      EXPECT_EQ(ring()[slot].frame_number, ring()[slot + 1].frame_number + 1) << slot;
    }
    expect_decoded_frames_follow_the_lag();
    EXPECT_EQ(shown_frame(), 10 * (step + 1));
  }
}

TEST_F(AnalyzerWindow, ATinyInputRateKeepsOneRecordPerFrame) {
  // 100 Hz encoded at 16 kHz: every read of the input makes 160 frames, far more than the ring.
  if (!open({}, write_wav(sine(300, 1, 100, 10.0, 0.5), 1, 100))) GTEST_SKIP() << "one stream per process";
  for (int step = 0; step < 3; ++step) {
    click(PLUS_10);
    for (int slot = 0; slot < kAnalysisRingSize - 1; ++slot) {
      EXPECT_EQ(ring()[slot].frame_number, ring()[slot + 1].frame_number + 1) << slot;
    }
    expect_decoded_frames_follow_the_lag();
    EXPECT_EQ(shown_frame(), 10 * (step + 1));
  }
}


// An MPEG-2 stream has 576 samples per frame: the last frame of 3.08 s at 22.05 kHz is shown
// at about 3.1 s, not at twice that.
TEST_F(AnalyzerWindow, Mpeg2FramesAreTimedByTheirOwnLength) {
  const int samples = 22050 * 308 / 100;
  if (!open({}, write_wav(music_like(samples, 2, 22050, 4), 2, 22050))) GTEST_SKIP() << "one stream per process";
  expect_frame_times(576, 22050);
  click(PLUS_100);
  click(PLUS_100);
  ASSERT_EQ(drive().end_reached, 1);
  expect_frame_times(576, 22050);
  EXPECT_LT(shown_analysis()->frame_time, 3.08 + 3 * 576.0 / 22050);
}

// MP3 input shows the input's own frames: MPEG-2 frames of 576 samples at 22.05 kHz, though
// the output is resampled to MPEG-1 at 44.1 kHz.
TEST_F(AnalyzerWindow, Mp3InputFramesAreTimedByTheInputsRateAndLength) {
  const std::string wav = write_wav(music_like(22050 * 2, 2, 22050, 6), 2, 22050);
  const std::string mp3 = dir_.file("in.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", wav, mp3}).status, 0);
  if (!open({"--resample", "44.1"}, mp3)) GTEST_SKIP() << "one stream per process";
  ASSERT_EQ(encoder_->settings.output_rate_hz, 44100);
  click(PLUS_10);
  expect_frame_times(576, 22050);
  click(PLUS_100);
  ASSERT_EQ(drive().end_reached, 1);
  expect_frame_times(576, 22050);
  // Two seconds of input, the encoder's delay and the flush; 1152 samples would give 4.2 s.
  EXPECT_LT(shown_analysis()->frame_time, 2.2);
}

// MP3 input: nothing is encoded, every record is filled by the decoder as the input frame is
// read, and the header line has no reservoir to show.
TEST_F(AnalyzerWindow, Mp3InputShowsTheDecodersFrames) {
  const std::string wav = write_wav(music_like(44100, 2, 44100, 5), 2, 44100);
  const std::string mp3 = dir_.file("in.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", "-b", "160", wav, mp3}).status, 0);
  if (!open({}, mp3)) GTEST_SKIP() << "one stream per process";
  EXPECT_EQ(view().view_mp3_input, 1);
  EXPECT_EQ(view().view_compressed_mdct, 1);
  EXPECT_EQ(shown_frame(), 0);
  for (int step = 0; step < 2; ++step) {
    const std::string line = header();
    EXPECT_EQ(line.rfind("44.1kHz 160kbs ", 0), 0u) << line;
    EXPECT_EQ(line.size() - line.rfind("/NA"), 3u) << line;
    const plot_records records = analyzer_find_plot_records(&analyzer_->ring, shown_analysis());
    EXPECT_TRUE(records.synced);
    EXPECT_EQ(records.info, shown_analysis());
    for (int slot = 0; slot <= READ_AHEAD; ++slot) {
      const frame_analysis& r = ring()[slot];
      EXPECT_EQ(r.decoded_frame_number, r.frame_number - 1);
      EXPECT_EQ(r.bitrate_kbps, 160);
      EXPECT_GT(r.decoder_frame_bits, 0);
      EXPECT_EQ(r.input_pcm[0][800], 0.0);  // nothing was encoded
    }
    click(PLUS_10);
  }
  click(PLUS_100);
  EXPECT_EQ(drive().end_reached, 1);
  EXPECT_EQ(shown_frame(), drive().end_frame_total - 1);
}

// Damaged MP3 input: the header line of every frame given as silence for damage, whole or a
// granule of it, names the byte offset of the warning that counts it, and its bits are only
// those it decoded: a frame lost with its side information and the frame behind it, whose
// main data began in it, name the lost frame's offset with no bits (the frame behind its own
// main_data_begin); a frame whose second granule's Huffman data are cut short names its own
// with the first granule's bits.
TEST_F(AnalyzerWindow, Mp3InputSilenceForDamageIsNamedOnTheHeaderLine) {
  const std::string wav = write_wav(music_like(44100 * 2, 2, 44100, 5), 2, 44100);
  const std::string clean = dir_.file("clean.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", "-b", "128", wav, clean}).status, 0);
  std::string bytes = read_file(clean);
  const stream_walk walk = walk_stream(bytes);
  const size_t lost = frame_whose_loss_costs_the_next(walk, 12);
  ASSERT_LT(lost + 8, walk.frames.size());
  const frame_fields& lost_frame = walk.frames[lost];
  std::fill(bytes.begin() + static_cast<long>(lost_frame.offset),
            bytes.begin() + static_cast<long>(lost_frame.offset + 4 + static_cast<size_t>(lost_frame.side_info_bytes)),
            '\0');
  const size_t cut = lost + 6;
  const frame_fields& cut_frame = walk.frames[cut];
  set_bits(&bytes, cut_frame.offset, granule_bit(1, 0), 12,
           static_cast<uint32_t>(cut_frame.gr[1][0].part2_3_length / 3));
  const std::string mp3 = dir_.file("damaged.mp3");
  write_file(mp3, bytes);
  if (!open({}, mp3)) GTEST_SKIP() << "one stream per process";

  for (size_t frame = 0; frame <= cut + 1; ++frame) {
    ASSERT_EQ(shown_frame(), static_cast<int>(frame));
    long long offset = -1;
    if (frame == lost || frame == lost + 1) offset = static_cast<long long>(lost_frame.offset);
    if (frame == cut) offset = static_cast<long long>(cut_frame.offset);
    if (offset < 0) {
      EXPECT_EQ(header().find("silence"), std::string::npos) << "frame " << frame << ": " << header();
    } else {
      // The lost frame's side information is gone; the frame behind it and the cut one have
      // theirs, which say where their main data begin.
      const int mdb = frame == lost ? 0 : walk.frames[frame].main_data_begin;
      const int bits = frame == cut ? cut_frame.gr[0][0].part2_3_length + cut_frame.gr[0][1].part2_3_length : 0;
      EXPECT_EQ(header(), "44.1kHz 128kbs  silence for damaged input at byte " + std::to_string(offset) +
                              "  mdb=" + std::to_string(mdb) + " " + std::to_string(bits) + "/NA")
          << "frame " << frame;
    }
    click(PLUS_1);
  }
}

// A frame whose header was damaged in one bit and set back says "mended" on its header line,
// in front of its stereo mode; the frames around it do not.
TEST_F(AnalyzerWindow, Mp3InputMendedHeaderIsNamedOnTheHeaderLine) {
  const std::string wav = write_wav(music_like(44100, 2, 44100, 5), 2, 44100);
  const std::string clean = dir_.file("clean.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", "-b", "128", wav, clean}).status, 0);
  std::string bytes = read_file(clean);
  const stream_walk walk = walk_stream(bytes);
  const size_t mended = 12;
  ASSERT_LT(mended + 2, walk.frames.size());
  bytes[walk.frames[mended].offset + 1] = static_cast<char>(bytes[walk.frames[mended].offset + 1] ^ 0x10);  // version
  const std::string mp3 = dir_.file("mended.mp3");
  write_file(mp3, bytes);
  if (!open({}, mp3)) GTEST_SKIP() << "one stream per process";
  for (size_t frame = 0; frame <= mended + 1; ++frame) {
    ASSERT_EQ(shown_frame(), static_cast<int>(frame));
    EXPECT_EQ(header().rfind("44.1kHz 128kbs  mended jstereo", 0) == 0, frame == mended) << frame << ": " << header();
    click(PLUS_1);
  }
}

// MP3 input is shown frame by frame of the input: the progress row counts those frames, also
// when the output is another rate, whose frames are fewer (16 kHz: 576 samples every 36 ms,
// against 1152 every 26 ms at 44.1 kHz).
TEST_F(AnalyzerWindow, ResampledMp3InputCountsTheInputsFrames) {
  const std::string wav = write_wav(music_like(44100 * 3, 2, 44100, 8), 2, 44100);
  const std::string mp3 = dir_.file("in.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", wav, mp3}).status, 0);
  if (!open({"--resample", "16"}, mp3)) GTEST_SKIP() << "one stream per process";
  ASSERT_EQ(encoder_->settings.output_rate_hz, 16000);
  expect_progress_row_to_agree_to_the_end(true);
  EXPECT_GE(shown_frame(), 3 * 44100 / 1152);
}

TEST_F(AnalyzerWindow, Mp3InputAtItsOwnRateCountsItsFrames) {
  const std::string wav = write_wav(music_like(44100 * 3, 2, 44100, 8), 2, 44100);
  const std::string mp3 = dir_.file("in.mp3");
  ASSERT_EQ(run_program({program_path("velk-console"), "-S", wav, mp3}).status, 0);
  if (!open({}, mp3)) GTEST_SKIP() << "one stream per process";
  expect_progress_row_to_agree_to_the_end(true);
  EXPECT_GE(shown_frame(), 3 * 44100 / 1152);
}

// A WAV cut short of the samples its header announces: the total falls to the frames there
// were once the input ends, and the bar, which counts against the same total, is then full.
TEST_F(AnalyzerWindow, ACutSoundFileEndsWithAFullBar) {
  std::string bytes = make_wav(music_like(44100 * 3, 2, 44100, 8), 2, 44100);
  bytes.resize(bytes.size() - 2 * 2 * 44100);  // one second of the three missing
  const std::string path = dir_.file("cut.wav");
  write_file(path, bytes);
  if (!open({}, path)) GTEST_SKIP() << "one stream per process";
  expect_progress_row_to_agree_to_the_end(false);
}

}  // namespace
}  // namespace velk_test
