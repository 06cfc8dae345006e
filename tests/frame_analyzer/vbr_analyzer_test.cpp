// The analyzer's record after a VBR frame shows the quantisation the frame keeps, not the
// last trial of the search: the kept trial's gain and noise (no band over its allowance) and
// the final part2_3_length of every granule and channel.
#include <gtest/gtest.h>

#include <memory>

#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "tests/quantization/vbr_frame.h"

namespace {

TEST(VbrAnalyzer, RecordShowsTheKeptTrial) {
  vbr_test::vbr_stream q(44100, 2, 4, 1, 14);
  auto record = std::make_unique<frame_analysis>();
  for (int frame = 0; frame < 4; ++frame) {
    record->frame_number = frame;
    static vbr_test::vbr_frame f;
    f = vbr_test::vbr_frame{};
    const double level[2] = {0.02 * (frame + 1), 0.01};
    vbr_test::fill(q, f, 90 + frame, level, 0);
    vbr_test::quantise(q, f, record.get());
    for (int gr = 0; gr < 2; ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        const granule_info& gi = q.side_info.gr[gr][ch];
        EXPECT_EQ(record->encoder_global_gain[gr][ch], gi.global_gain) << frame << " " << gr << " " << ch;
        EXPECT_EQ(record->encoder_part2_3_length[gr][ch], gi.part2_3_length) << frame << " " << gr << " " << ch;
        EXPECT_EQ(record->distorted_bands[gr][ch], 0) << frame << " " << gr << " " << ch;
        EXPECT_LE(record->max_noise[gr][ch], 0.0) << frame << " " << gr << " " << ch;
      }
    }
  }
}

}  // namespace
