// The encoder's calls on their own encoder_state: the silent frames of the flush, the
// analyzer's single frames, the stops for the progress line with the state the line is drawn
// from, and two encoders fed frame by frame in turn giving the bytes each gives alone.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "layer3/encoder_settings.h"
#include "tests/support/encoder_run.h"
#include "tests/support/settings_builder.h"
#include "tests/support/signals.h"

namespace {

// The two channels of an interleaved signal, each padded with a frame of silence so that a
// read may reach past the end.
struct channels {
  std::vector<int16_t> left, right;
  channels(const velk_test::pcm16& interleaved, int count) {
    const size_t n = interleaved.size() / static_cast<size_t>(count);
    left.assign(n + 1152, 0);
    right.assign(n + 1152, 0);
    for (size_t i = 0; i < n; ++i) {
      left[i] = interleaved[i * static_cast<size_t>(count)];
      right[i] = interleaved[i * static_cast<size_t>(count) + static_cast<size_t>(count - 1)];
    }
  }
};

int counted_frames(const encoder_state& enc) {
  return std::accumulate(std::begin(enc.bitrate_frame_counts), std::end(enc.bitrate_frame_counts), 0);
}

TEST(Encoder, InitSetsTheRunUpFromTheDerivation) {
  const auto enc = velk_test::settings_builder().input(44100, 2, 441000).silent().encoder();
  EXPECT_EQ(enc->frame_num, 0);
  EXPECT_EQ(enc->total_frames, 384);  // 441000 / 1152 = 382.8, + 2
  EXPECT_EQ(enc->sfb_bounds.long_starts[21], 418);
  EXPECT_EQ(enc->sfb_bounds.short_starts[12], 136);
  EXPECT_EQ(enc->observer, nullptr);
  EXPECT_EQ(enc->header.padding_bit, 1);  // 128 kbps at 44.1 kHz: 417.96 bytes a frame
}

TEST(Encoder, FlushEncodesUntilADecoderHasPlayedTheLastSample) {
  // A decoder's output runs 1329 samples behind the input, so the run must end with at least
  // N + 1329 samples framed: ceil((1329 + N - F E) / F) silent frames after E frames.
  struct flush_case {
    int granules, samples, frames_before, silent_frames;
  };
  const flush_case cases[] = {{2, 0, 0, 2},       {1, 0, 0, 3},       {2, 1152 * 12, 12, 2}, {2, 1152 * 12 + 1000, 12, 3},
                              {2, 1152 * 12 - 600, 11, 2}, {1, 576 * 7 + 20, 7, 3}};
  for (const flush_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples, " + std::to_string(c.granules) + " granules");
    const int rate = c.granules == 2 ? 44100 : 22050;
    const auto enc = velk_test::settings_builder().input(rate, 1).silent().encoder();
    const channels x(velk_test::music_like(c.samples, 1, rate, 7), 1);
    velk_test::encoder_run run(enc.get());
    const int f = enc->settings.frame_size;
    for (int pos = 0;; pos += f) {
      const int n = std::max(0, std::min(f, c.samples - pos));
      run.feed(x.left.data() + pos, nullptr, n);
      if (n == 0) break;
    }
    ASSERT_EQ(enc->frames_encoded, c.frames_before);
    run.flush();
    EXPECT_EQ(enc->frames_encoded - c.frames_before, c.silent_frames);
    EXPECT_GE(enc->frames_encoded * f, c.samples + 1329);
    EXPECT_EQ(enc->frame_num, enc->frames_encoded - 1);
  }
}

TEST(Encoder, SingleFramesOfTheAnalyzerLeaveNothingPending) {
  const auto enc = velk_test::settings_builder().input(44100, 2).silent().encoder();
  const channels x(velk_test::music_like(1152 * 3, 2, 44100, 3), 2);
  std::vector<uint8_t> out(16384);
  for (int k = 0; k < 3; ++k) {
    const encode_result r =
        encode_single_frame(enc.get(), x.left.data() + 1152 * k, x.right.data() + 1152 * k, 1152, out.data(), 16384);
    ASSERT_TRUE(r.status.ok());
    ASSERT_EQ(r.samples_consumed, 1152);
  }
  EXPECT_EQ(enc->frame_num, 3);
  velk_test::encoder_run(enc.get()).flush();
  EXPECT_EQ(enc->frames_encoded, 3);
}

// Where the calls stop for the progress line, and what the state holds then: the frame
// about to be encoded, and the counts of every frame before it for the histogram.
TEST(Encoder, StopsRightBeforeEveryFrameDueForTheProgressLine) {
  struct progress_case {
    int rate, frames;
    bool silent, analyzer;
    std::vector<int> due;
  };
  const progress_case cases[] = {
      {44100, 120, false, false, {0, 50, 100}},
      {22050, 230, false, false, {0, 200}},
      {44100, 60, true, false, {}},
      {44100, 60, false, true, {}},
  };
  for (const progress_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.silent ? " silent" : "") + (c.analyzer ? " analyzer" : ""));
    velk_test::settings_builder settings;
    settings.input(c.rate, 1).quality(9);
    if (c.silent) settings.silent();
    if (c.analyzer) settings.with([](encoder_settings& s) { s.run_analyzer = 1; });
    const auto enc = settings.encoder();
    const int f = enc->settings.frame_size;
    const channels x(velk_test::sine(f * c.frames, 1, c.rate, 440.0, 0.3), 1);
    std::vector<uint8_t> out(16384);
    std::vector<int> due;
    for (int pos = 0; pos < f * c.frames; pos += f) {
      for (int taken = 0; taken < f;) {
        const encode_result r = encode_samples(enc.get(), x.left.data() + pos + taken, nullptr, f - taken, out.data(), 16384);
        ASSERT_TRUE(r.status.ok());
        taken += r.samples_consumed;
        if (r.progress_due) {
          due.push_back(enc->frame_num);
          EXPECT_EQ(counted_frames(*enc), enc->frame_num);
        }
      }
    }
    EXPECT_EQ(due, c.due);
    int final_lines = 0;
    for (bool done = false; !done;) {
      const flush_result r = flush_encoder(enc.get(), out.data(), 16384);
      ASSERT_TRUE(r.status.ok());
      if (r.final_progress_due) {
        ++final_lines;
        EXPECT_EQ(enc->frame_num, enc->frames_encoded - 1);
      }
      done = r.done;
    }
    EXPECT_EQ(final_lines, c.silent || c.analyzer ? 0 : 1);
  }
}

TEST(Encoder, ACallWithNoRoomForAFrameIsAFault) {
  const auto enc = velk_test::settings_builder().input(44100, 2).silent().encoder();
  std::vector<int16_t> x(1152);
  std::vector<uint8_t> out(kMaxFrameOutputBytes - 1);
  const encode_result r = encode_samples(enc.get(), x.data(), x.data(), 1152, out.data(), kMaxFrameOutputBytes - 1);
  EXPECT_EQ(r.status.code, CODEC_INTERNAL_ERROR);
  EXPECT_EQ(r.samples_consumed, 0);
  // The fault stays: nothing more is encoded.
  std::vector<uint8_t> room(16384);
  EXPECT_EQ(encode_samples(enc.get(), x.data(), x.data(), 1152, room.data(), 16384).status.code, CODEC_INTERNAL_ERROR);
  EXPECT_EQ(flush_encoder(enc.get(), room.data(), 16384).status.code, CODEC_INTERNAL_ERROR);
}

// Two encoders in one process know nothing of each other: fed one read each in turn, each
// gives exactly the stream it gives alone.
TEST(Encoder, TwoEncodersFedInTurnGiveTheBytesOfTwoSeparateRuns) {
  const int seconds = 3;
  const channels stereo(velk_test::music_like(44100 * seconds, 2, 44100, 11), 2);
  const channels mono(velk_test::music_like(22050 * seconds, 1, 22050, 12), 1);
  const auto cbr_joint = [] { return velk_test::settings_builder().input(44100, 2).silent(); };
  const auto vbr_mono_h = [] { return velk_test::settings_builder().input(22050, 1).vbr(4).quality(2).silent(); };

  const auto alone_a = cbr_joint().encoder();
  const std::string expected_a =
      velk_test::encoder_run(alone_a.get()).encode(stereo.left.data(), stereo.right.data(), 44100 * seconds);
  const auto alone_b = vbr_mono_h().encoder();
  const std::string expected_b = velk_test::encoder_run(alone_b.get()).encode(mono.left.data(), nullptr, 22050 * seconds);
  ASSERT_EQ(alone_a->header.mode, MODE_JOINT_STEREO);
  ASSERT_EQ(alone_b->settings.vbr, 1);

  const auto a = cbr_joint().encoder();
  const auto b = vbr_mono_h().encoder();
  velk_test::encoder_run run_a(a.get()), run_b(b.get());
  std::string stream_a, stream_b;
  const int fa = a->settings.frame_size, fb = b->settings.frame_size;
  bool a_done = false, b_done = false;
  for (int k = 0; !a_done || !b_done; ++k) {
    if (!a_done) {
      const int n = std::max(0, std::min(fa, 44100 * seconds - k * fa));
      stream_a += run_a.feed(stereo.left.data() + k * fa * (n > 0), stereo.right.data() + k * fa * (n > 0), n);
      a_done = n == 0;
    }
    if (!b_done) {
      const int n = std::max(0, std::min(fb, 22050 * seconds - k * fb));
      stream_b += run_b.feed(mono.left.data() + k * fb * (n > 0), nullptr, n);
      b_done = n == 0;
    }
    ASSERT_FALSE(HasFailure());
  }
  stream_a += run_a.flush();
  stream_b += run_b.flush();
  EXPECT_GT(expected_a.size(), 40000u);
  EXPECT_GT(expected_b.size(), 5000u);
  EXPECT_TRUE(stream_a == expected_a) << stream_a.size() << " bytes in turn, " << expected_a.size() << " alone";
  EXPECT_TRUE(stream_b == expected_b) << stream_b.size() << " bytes in turn, " << expected_b.size() << " alone";
}

}  // namespace
