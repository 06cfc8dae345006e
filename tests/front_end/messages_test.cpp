// What the front end prints for the faults the codec reports, and the exit statuses that go
// with them, byte for byte: the codec's layers only record the code.
#include "front_end/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture_stream.h"

namespace {

TEST(CodecFaultMessagesDeathTest, EachCodeEndsTheRunWithItsMessageAndStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  codec_status internal;
  internal.code = CODEC_INTERNAL_ERROR;
  internal.what = "negative stuffing bit count";
  internal.file = "l3_formatter.cpp";
  internal.line = 42;
  const struct {
    int code;
    int exit_status;
    const char* message;
  } cases[] = {
      {CODEC_BUFFER_ALLOCATION_FAILED, 1, "^Unable to allocate buffer\n$"},
      {CODEC_LINK_ALLOCATION_FAILED, 1, "^cannot allocate side_info_link$"},
      {CODEC_ILLEGAL_SAMPLERATE_INDEX, 255, "^illegal sampling frequency index\n$"},
      {CODEC_XING_FRAME_TOO_SHORT, 255, "^Xing VBR header problem\\.\\.\\.use -t\n$"},
  };
  for (const auto& c : cases) {
    codec_status status;
    codec_fail(&status, c.code);
    EXPECT_EXIT(exit_on_codec_fault(status), testing::ExitedWithCode(c.exit_status), c.message) << c.code;
  }
  EXPECT_EXIT(exit_on_codec_fault(internal), testing::ExitedWithCode(255),
              "^velk: internal error \\(l3_formatter\\.cpp:42\\): negative stuffing bit count\n$");
}

TEST(CodecFaultMessages, StuffingFillsAreReportedInOrderAndTheRunGoesOn) {
  stuffing_fill_report report;
  report.bits[report.count++] = 3;
  report.bits[report.count++] = 40;
  EXPECT_EQ(velk_test::capture_stderr([&] { print_stuffing_fills(report); }),
            "opps - adding stuffing bits = 3.\nthis should not happen...\n"
            "opps - adding stuffing bits = 40.\nthis should not happen...\n");
  EXPECT_EQ(velk_test::capture_stderr([] { print_stuffing_fills(stuffing_fill_report{}); }), "");
}

}  // namespace
