// The option parser of the programs with the frame analyzer: -g switches it on silently.
#include <gtest/gtest.h>

#include "front_end/options.h"
#include "layer3/encoder_settings.h"
#include "tests/support/capture_stream.h"
#include "tests/support/settings_builder.h"

namespace {

TEST(AnalyzerOptions, GRunsTheAnalyzer) {
  encoder_settings s = velk_test::default_settings();
  id3_record id3{};
  path_buffers paths;
  bool histogram = true;
  char program[] = "velk", g[] = "-g", in[] = "in.wav";
  char* argv[] = {program, g, in, nullptr};
  velk_test::capture_stream err(stderr);
  parse_command_line(3, argv, &s, &id3, &paths, &histogram);
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(s.run_analyzer, 1);
}

}  // namespace
