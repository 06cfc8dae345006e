// The analyzer's bookkeeping without a display: the ring shift, stepping back and forward
// over frames already made, the end of the input, the re-synthesis record search, the
// plot-area arithmetic and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "encoder/encoder_state.h"
#include "frame_analyzer/analysis_ring.h"
#include "frame_analyzer/analyzer_drive.h"
#include "frame_analyzer/analyzer_plots.h"
#include "frame_analyzer/analyzer_state.h"
#include "frame_analyzer/analyzer_window.h"
#include "frame_analyzer/plotarea.h"
#include "frame_analyzer/text_windows.h"
#include "layer3/encoder_settings.h"
#include "layer3/versions.h"

namespace {

// Frames 0..newest made, frame k in slot newest - k, each decoded one frame late.
void fill_ring(analysis_ring* ring, int newest) {
  analysis_ring_clear(ring);
  // Each shift makes slot 0 the active record as a copy of the previous newest one (the shift test
  // below checks that copy), so these assignments overwrite copied values.
  for (int k = 0; k <= newest; ++k) {
    analysis_ring_shift(ring);
    frame_analysis& r = *ring->active_analysis;
    r.frame_number = k;
    r.decoded_frame_number = k - 1;
    r.sample_rate = 44100;
  }
  // Leaves no record active, as after analysis_ring_clear, so the tests start between frames.
  ring->active_analysis = nullptr;
}

class AnalyzerDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture owns the encoder record and links it into the analyzer state; both outlive
    // TearDown's stop of the drive.
    encoder_->settings.run_analyzer = 1;
    encoder_->total_frames = 40;
    analyzer_->encoder = encoder_.get();
  }
  // The idle step an advance registers must not outlive the record.
  void TearDown() override { analyzer_drive_stop(analyzer_.get()); }
  std::unique_ptr<encoder_state> encoder_ = std::make_unique<encoder_state>();
  std::unique_ptr<analyzer_state> analyzer_ = std::make_unique<analyzer_state>();
  // These references bind into analyzer_ and depend on it being declared above them, since members
  // are initialised in declaration order.
  analysis_ring& ring_ = analyzer_->ring;
  frame_analysis* const slots_ = ring_.frame_analysis_ring;
  analyzer_drive_state& drive_ = analyzer_->drive;
  void fill_ring(int newest) { ::fill_ring(&ring_, newest); }
  // Valid only after a test has set shown_analysis.
  int shown_frame() const { return ring_.shown_analysis->frame_number; }
  // The data string is the button's step as text: "-1", "1", "10" or "100".
  void press(const char* data) { analyzer_step(analyzer_.get(), data); }
  // Runs idle steps until the advance stops; each step over a frame already made.
  int run_advance() {
    // The cap of 1000 makes an advance that never ends fail the test instead of hanging it. The
    // return value counts idle steps.
    int steps = 0;
    while (drive_.advancing && steps < 1000) {
      analyzer_idle_step(analyzer_.get());
      ++steps;
    }
    return steps;
  }
};

// With frames 0 to 20, slot 16 holds 20 - 16 = 4. One more shift moves everything up a slot, so
// slot 16 then holds frame 5.
TEST_F(AnalyzerDrive, ShiftKeepsTheNewestRecordInSlotZeroAndDropsTheOldest) {
  fill_ring(20);
  EXPECT_EQ(slots_[0].frame_number, 20);
  EXPECT_EQ(slots_[16].frame_number, 4);
  analysis_ring_shift(&ring_);
  EXPECT_EQ(ring_.active_analysis, &slots_[0]);
  EXPECT_EQ(std::memcmp(&slots_[0], &slots_[1], sizeof(frame_analysis)), 0);
  EXPECT_EQ(slots_[16].frame_number, 5);
}

TEST_F(AnalyzerDrive, NoRecordIsActiveBeforeTheFirstFrameIsStarted) {
  analysis_ring_clear(&ring_);
  EXPECT_EQ(ring_.active_analysis, nullptr);
  analysis_ring_shift(&ring_);
  EXPECT_EQ(ring_.active_analysis, &slots_[0]);
}

// The assertion pins READ_AHEAD against fill_ring: slot READ_AHEAD of a ring filled to frame 20
// shows frame 10. Eight presses stop at six back, on frame 4.
TEST_F(AnalyzerDrive, StepsBackAtMostSixFramesAndNeverBeforeFrameZero) {
  fill_ring(20);
  ring_.shown_analysis = &slots_[READ_AHEAD];
  ASSERT_EQ(shown_frame(), 10);
  for (int i = 0; i < 8; ++i) press("-1");
  EXPECT_EQ(drive_.frames_back, 6);
  EXPECT_EQ(shown_frame(), 4);

  // fill_ring does not touch the drive, so frames_back is cleared by hand. With frame 0 shown,
  // there is nothing to step back to.
  fill_ring(10);
  drive_.frames_back = 0;
  ring_.shown_analysis = &slots_[READ_AHEAD];
  ASSERT_EQ(shown_frame(), 0);
  press("-1");
  EXPECT_EQ(drive_.frames_back, 0);
  EXPECT_EQ(shown_frame(), 0);
}

// From frame 7, +1 takes one idle step to frame 8. Slot 0 still holds frame 20, so the step reuses
// a made frame.
TEST_F(AnalyzerDrive, StepsForwardOverFramesAlreadyMadeWithoutMakingOne) {
  fill_ring(20);
  ring_.shown_analysis = &slots_[READ_AHEAD];
  press("-1");
  press("-1");
  press("-1");
  ASSERT_EQ(shown_frame(), 7);
  press("1");
  EXPECT_EQ(run_advance(), 1);
  EXPECT_EQ(shown_frame(), 8);
  EXPECT_EQ(slots_[0].frame_number, 20);
  EXPECT_EQ(drive_.advancing, 0);
}

// Six back from frame 10 shows frame 4. Presses made during an advance add to advance_target (1 +
// 10 = 11, then + 100 = 111), while advance_count counts the idle steps already run.
TEST_F(AnalyzerDrive, AStepRequestedDuringAnAdvanceExtendsIt) {
  fill_ring(20);
  ring_.shown_analysis = &slots_[READ_AHEAD + 6];
  drive_.frames_back = 6;
  press("1");
  press("10");
  EXPECT_EQ(drive_.advance_target, 11);
  analyzer_idle_step(analyzer_.get());
  press("100");
  EXPECT_EQ(drive_.advance_target, 111);
  EXPECT_EQ(drive_.advance_count, 1);
}

// From frame 8, two back, +100 ends after three idle steps on frame 10, and no frame past slot 0's
// frame 20 is made.
TEST_F(AnalyzerDrive, AfterTheEndAnAdvanceStopsOnTheLastFrame) {
  fill_ring(20);
  drive_.end_reached = 1;
  drive_.end_frame_total = 12;
  ring_.shown_analysis = &slots_[READ_AHEAD + 2];
  drive_.frames_back = 2;
  press("100");
  EXPECT_EQ(run_advance(), 3);
  EXPECT_EQ(shown_frame(), 10);
  EXPECT_EQ(slots_[0].frame_number, 20);
}

// Each record decodes the frame three before it, so shown frame 10 is decoded by frame 13 in slot
// READ_AHEAD - 3, and the info comes from slot READ_AHEAD - 2. When no record decoded it, the
// search is unsynced and falls back to one slot newer and to the shown slot.
TEST_F(AnalyzerDrive, ResynthesisIsFoundInTheNewerRecordThatDecodedTheShownFrame) {
  fill_ring(20);
  for (int slot = 0; slot < kAnalysisRingSize; ++slot) {
    slots_[slot].decoded_frame_number = slots_[slot].frame_number - 3;
  }
  const plot_records r = analyzer_find_plot_records(&ring_, &slots_[READ_AHEAD]);
  EXPECT_TRUE(r.synced);
  EXPECT_EQ(r.resynthesis, &slots_[READ_AHEAD - 3]);
  EXPECT_EQ(r.info, &slots_[READ_AHEAD - 2]);

  for (int slot = 0; slot < kAnalysisRingSize; ++slot) slots_[slot].decoded_frame_number = -1;
  const plot_records lost = analyzer_find_plot_records(&ring_, &slots_[READ_AHEAD]);
  EXPECT_FALSE(lost.synced);
  EXPECT_EQ(lost.resynthesis, &slots_[READ_AHEAD - 1]);
  EXPECT_EQ(lost.info, &slots_[READ_AHEAD]);
}

// 128000 * 1152 / 44100 is about 3343 bits per frame. Taking 288 in stereo and 168 in mono gives
// 3055 and 3175, which matches the 4-byte header plus 32 or 17 bytes of side information. With no
// bitrate, only -168 remains.
TEST(AnalyzerPlots, MeanBitsOfTheDecodedBitrate) {
  frame_analysis r{};
  r.bitrate_kbps = 128;
  r.sample_rate = 44100;
  r.channels = 2;
  EXPECT_EQ(analyzer_approx_mean_bits(r), 3055);
  r.channels = 1;
  EXPECT_EQ(analyzer_approx_mean_bits(r), 3175);
  r.sample_rate = 0;  // an empty record counts as 1 Hz
  r.bitrate_kbps = 0;
  EXPECT_EQ(analyzer_approx_mean_bits(r), -168);
}

// Here the arguments are value, window minimum, window maximum and pixel count. Results are held
// to the int16 range, and an empty window (minimum equal to maximum) maps to -32768.
TEST(PlotArea, DataWindowCornersMapToTheCornerPixels) {
  EXPECT_EQ(plotarea_map(0, 0, 1599, 500), 0);
  EXPECT_EQ(plotarea_map(1599, 0, 1599, 500), 499);
  // y runs from ymax at the top row to ymin at the bottom row.
  EXPECT_EQ(plotarea_map(15, 15, 3, 95), 0);
  EXPECT_EQ(plotarea_map(3, 15, 3, 95), 94);
  // Far outside the window and empty windows stay within 16-bit coordinates.
  EXPECT_EQ(plotarea_map(1e12, 0, 1, 95), 32767);
  EXPECT_EQ(plotarea_map(-1e12, 0, 1, 95), -32768);
  EXPECT_EQ(plotarea_map(1, 1, 1, 95), -32768);
}

// 22 bars in 95 pixels get 3 pixels. 576 bars are held at 1 and a single bar at 5.
TEST(PlotArea, AutomaticBarWidthIsClampedToOneToFivePixels) {
  EXPECT_EQ(plotarea_auto_bar_width(95, 22), 3);
  EXPECT_EQ(plotarea_auto_bar_width(95, 576), 1);
  EXPECT_EQ(plotarea_auto_bar_width(95, 1), 5);
}

// The title is "Scop: " followed by at most 70 characters of the name.
TEST(AnalyzerWindow, TitleHoldsAtMostSeventyCharactersOfTheName) {
  char title[96];
  analyzer_window_title("song.wav", title, sizeof title);
  EXPECT_STREQ(title, "Scop: song.wav");
  const std::string long_name(100, 'x');
  analyzer_window_title(long_name.c_str(), title, sizeof title);
  EXPECT_EQ(std::string(title), "Scop: " + std::string(70, 'x'));
}

// Counts run from slot 0's frame 10: 11 frames and 44 granules, and 800 * 4 gives 3200. The
// average is printed with one decimal, so 3012.25 shows as 3012.2. analyzer_drive_reset runs after
// the ring is set up.
TEST(AnalyzerTexts, StatisticsCountFromTheNewestFrameMade) {
  const auto analyzer = std::make_unique<analyzer_state>();
  analysis_ring_clear(&analyzer->ring);
  analyzer->ring.frame_analysis_ring[0].frame_number = 10;
  analyzer->ring.frame_analysis_ring[0].half_mean_bits = 800;
  analyzer_drive_reset(analyzer.get());
  analyzer->stats.average_bits = 3012.25;
  analyzer->stats.short_granules = 3;
  EXPECT_EQ(analyzer_text_for(analyzer.get(), 2),
            "frames processed so far: 11 \n"
            "granules processed so far: 44 \n\n"
            "mean bits/frame (approximate): 0\n"
            "mean bits/frame (from VELK): 3200\n"
            "bitsize of largest frame: 0 \n"
            "average bits/frame: 3012.2 \n\n"
            "ms_stereo frames: 0 \n"
            "i_stereo frames: 0 \n"
            "de-emphasis frames: 0 \n"
            "short block granules: 3 \n"
            "mixed block granules: 0 \n");
}

// Index 1 is the About text, index 0 the documentation, and any other index gives an empty string.
// The texts are matched verbatim.
TEST(AnalyzerTexts, AboutNamesTheVersionsInOrderAndDocumentationHasFiveParagraphs) {
  const auto analyzer = std::make_unique<analyzer_state>();
  const std::string about = analyzer_text_for(analyzer.get(), 1);
  std::string expected_start = std::string("VELK version ") + encoder_version_string() + " \n";
  EXPECT_EQ(about.rfind(expected_start, 0), 0u) << about;
  EXPECT_NE(about.find(std::string("psycho-acoustic model:  QUORBEL version ") + model_version_string() + "\n"),
            std::string::npos);
  EXPECT_NE(about.find(std::string("frame analyzer: Scop version ") + gui_version_string() + "\n\n"),
            std::string::npos);
  EXPECT_NE(about.find("decoder:  rivlet/sablin  .59q  \n"), std::string::npos);
  const std::string about_end = "Encoder, decoder & psy-models based on ISO\ndemonstration source. ";
  EXPECT_EQ(about.substr(about.size() - about_end.size()), about_end);

  const std::string doc = analyzer_text_for(analyzer.get(), 0);
  EXPECT_EQ(doc.rfind("Frame header information: First the bitrate", 0), 0u);
  EXPECT_NE(doc.find("followed byt the size of the bit resevoir"), std::string::npos);
  EXPECT_NE(doc.find("\n\nPCM re-synthesis data (second graph)"), std::string::npos);
  const std::string doc_end = "bands with audible distortion is shown.  (This info not available when analyzing .mp3 files.)";
  EXPECT_EQ(doc.substr(doc.size() - doc_end.size()), doc_end);
  EXPECT_EQ(analyzer_text_for(analyzer.get(), 7), "");
}

}  // namespace
