// The front end's words for what the codec reports, byte for byte: the message and exit
// status of every code, the stuffing report, and the list of legal rates and bitrates that
// refusals and the full help end with.
#include "front_end/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture_stream.h"

namespace {

const char kBitrateList[] =
    "\nMPEG1 samplerates(kHz): 32 44.1 48 \n"
    "bitrates(kbs): 32 40 48 56 64 80 96 112 128 160 192 224 256 320 \n"
    "\nMPEG2 samplerates(kHz): 16 22.05 24 \n"
    "bitrates(kbs): 8 16 24 32 40 48 56 64 80 96 112 128 144 160 \n";

// The comparison is byte for byte, so the trailing blank after each rate and bitrate in
// kBitrateList must match what print_bitrate_list writes.
TEST(PrintBitrateList, PrintsBothVersions) {
  EXPECT_EQ(velk_test::capture_stdout([] { print_bitrate_list(stdout); }), kBitrateList);
}

// The text as a pattern that matches it exactly.
std::string exactly(const std::string& text) {
  // The text is turned into a regular expression anchored at both ends, so extra output before or
  // after the message fails the match; for example "(unit.cpp:12)" becomes "\(unit\.cpp:12\)".
  std::string pattern = "^";
  for (char c : text) {
    // Only these metacharacters get a backslash; a newline passes unchanged and matches itself.
    if (std::string("()[]{}.*+?|^$\\").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

TEST(MessagesDeath, EveryCodeHasItsMessageAndStatus) {
  // The settings carry the 22050 Hz output rate that the bitrate refusal names, while the
  // sample-rate refusal names the 11000 stored in its own status.
  encoder_settings s{};
  s.output_rate_hz = 22050;
  codec_status rate, bitrate, internal;
  codec_fail(&rate, CODEC_ILLEGAL_SAMPLE_RATE, 11000);
  codec_fail(&bitrate, CODEC_ILLEGAL_BITRATE, 320);
  codec_internal_error(&internal, "a broken invariant", "unit.cpp", 12);
  const struct {
    codec_status status;
    int exit_status;
    std::string message;
  } cases[] = {
      {rate, 1, std::string("SmpFrqIndex: 11000Hz is not a legal sample rate\n") + kBitrateList},
      {bitrate, 1, std::string("Bitrate 320kbs not legal for 22050Hz output sampling.\n") + kBitrateList},
      {internal, 255, "velk: internal error (unit.cpp:12): a broken invariant\n"},
  };
  // Each case runs in a child process; the expected message is streamed into the failure text so a
  // mismatch shows it unescaped.
  for (const auto& c : cases) {
    EXPECT_EXIT(exit_on_codec_fault(c.status, &s), testing::ExitedWithCode(c.exit_status), exactly(c.message))
        << c.message;
  }
}

TEST(CodecFaultMessagesDeathTest, EachCodeEndsTheRunWithItsMessageAndStatus) {
  // The threadsafe style re-executes the test binary for each death test instead of forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  codec_status internal;
  internal.code = CODEC_INTERNAL_ERROR;
  internal.what = "negative stuffing bit count";
  internal.file = "l3_formatter.cpp";
  internal.line = 42;
  // The patterns show two exit statuses, 1 for the allocation failures and 255 for the other
  // codes, and the link-allocation message is the only one here without a trailing newline.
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
    // Only a code is passed here, unlike the sample-rate and bitrate refusals, which also carry a
    // value.
    codec_fail(&status, c.code);
    EXPECT_EXIT(exit_on_codec_fault(status), testing::ExitedWithCode(c.exit_status), c.message) << c.code;
  }
  // The internal status is filled field by field rather than through codec_internal_error, and its
  // message is built from what, file and line.
  EXPECT_EXIT(exit_on_codec_fault(internal), testing::ExitedWithCode(255),
              "^velk: internal error \\(l3_formatter\\.cpp:42\\): negative stuffing bit count\n$");
}

TEST(CodecFaultMessages, StuffingFillsAreReportedInOrderAndTheRunGoesOn) {
  stuffing_fill_report report;
  // count is both the next free slot and the number of fills, so the fills print in the order they
  // were stored.
  report.bits[report.count++] = 3;
  report.bits[report.count++] = 40;
  EXPECT_EQ(velk_test::capture_stderr([&] { print_stuffing_fills(report); }),
            "opps - adding stuffing bits = 3.\nthis should not happen...\n"
            "opps - adding stuffing bits = 40.\nthis should not happen...\n");
  // A value-initialized report has count 0 and writes nothing.
  EXPECT_EQ(velk_test::capture_stderr([] { print_stuffing_fills(stuffing_fill_report{}); }), "");
}

TEST(CodecFaultMessages, AFrameReportPrintsItsStuffingThenALengthOfNoWholeBytes) {
  frame_report report;
  report.stuffing.bits[report.stuffing.count++] = 5;
  report.partial_slot = true;
  // The slot is 8 bits in this example: 8001 bits is 1000 whole slots and 1 bit left over, and
  // partial_slot asks for that line after the stuffing lines.
  report.frame_bits = 8001;
  EXPECT_EQ(velk_test::capture_stderr([&] { print_frame_report(report); }),
            "opps - adding stuffing bits = 5.\nthis should not happen...\n"
            "Sent 8001 bits = 1000 slots plus 1\n");
  // With no stuffing and no partial slot, the report prints nothing.
  EXPECT_EQ(velk_test::capture_stderr([] { print_frame_report(frame_report{}); }), "");
}

}  // namespace
