// The bit reservoir's worked numbers: limits by frame size, granule budgets around 9/10 of
// the limit, the odd-mean credit, stuffing, and a fill that stays whole bytes within its limit.
#include <gtest/gtest.h>

#include <random>

#include "layer3/encoder_settings.h"
#include "layer3/mpeg_tables.h"
#include "quantization/reservoir.h"
#include "tests/quantization/quant_fixture.h"

namespace {

// Opens a frame on the test stream's reservoir, taking the mean bits before the frame bits and
// leaving the last argument null; as the first test shows, it returns the frame's main-data budget
// of two granules' mean bits plus the current fill.
int open_with(quant_test::stream& q, int frame_bits, int mean_bits) {
  return resv_open_frame(&q.quant.reservoir, &q.settings, &q.header, mean_bits, frame_bits, nullptr);
}

TEST(Reservoir, ARunStartsEmptyAndLaterFramesSpendTheFill) {
  quant_test::stream q(44100, 2);
  q.quant.reservoir.resv_bits = 777;
  // The restart discards the 777 bits set just above, so the first frame of a run gets only 2 *
  // 1524; the second open shows that a fill set later is added in full.
  q.restart();
  EXPECT_EQ(open_with(q, 3336, 1524), 2 * 1524);
  q.quant.reservoir.resv_bits = 800;
  EXPECT_EQ(open_with(q, 3336, 1524), 2 * 1524 + 800);
}

TEST(Reservoir, LimitFollowsFrameSizeFieldWidthAndNores) {
  quant_test::stream q(44100, 2);
  struct case_row {
    int version, frame_bits, no_reservoir, limit;
  };
  // The rows fit a limit of 7680 minus the frame bits, held to 4088 (511 bytes) for MPEG-1 and
  // 2040 (255 bytes) for MPEG-2, and never below 0: 7680 - 7000 = 680, 7680 - 11520 clamps to 0,
  // and no_reservoir gives 0 whatever the frame size.
  const case_row rows[] = {
      {1, 3336, 0, 4088},  // 128 kbps, 44.1 kHz
      {1, 3344, 0, 4088},  // padded
      {1, 11520, 0, 0},    // 320 kbps, 32 kHz
      {1, 7680, 0, 0},     // exactly the limit
      {1, 7000, 0, 680},
      {0, 1664, 0, 2040},  // MPEG-2: 255 bytes
      {1, 3336, 1, 0},
  };
  for (const case_row& r : rows) {
    q.header.version_id = r.version;
    q.settings.no_reservoir = r.no_reservoir;
    open_with(q, r.frame_bits, 1000);
    EXPECT_EQ(q.quant.reservoir.resv_limit, r.limit) << r.frame_bits;
  }
}

TEST(Reservoir, GranuleBudgetSpendsAFullReservoirAndLendsUpTo6Tenths) {
  struct case_row {
    int fill, limit, mean, target, extra;
  };
  // Above 9/10 of the 4088 limit (3679) the excess goes to the target: 4000 - 3679 = 321. The rows
  // then fit extra = min(fill, 2452, which is 6/10 of the limit) less that excess: 2452 - 321 =
  // 2131, 2452 - 1 = 2451, and min(100, 2452) = 100.
  const case_row rows[] = {
      {4000, 4088, 1500, 1500 + 321, 2131},
      {3679, 4088, 1000, 935, 2452},
      {3680, 4088, 1000, 1001, 2451},
      {0, 0, 1000, 935, 0},      // --nores
      {100, 4088, 1527, 1527 - 100, 100},
  };
  for (const case_row& r : rows) {
    const reservoir_state rv{r.fill, r.limit};
    // The -1 values show that the call writes both outputs in every row.
    int target = -1, extra = -1;
    resv_granule_budget(&rv, r.mean, &target, &extra);
    EXPECT_EQ(target, r.target) << r.fill;
    EXPECT_EQ(extra, r.extra) << r.fill;
  }
}

TEST(Reservoir, OddMeanCreditAndStuffing) {
  quant_test::stream q(44100, 2);
  reservoir_state& rv = q.quant.reservoir;
  frame_side_info si{};
  granule_info gi{};
  gi.part2_3_length = 0;
  rv.resv_bits = 0;
  // With two channels and no bits used, one charge credits half the 1527 mean, rounded down to
  // 763.
  resv_charge_granule(&rv, &q.settings, &gi, 1527);
  EXPECT_EQ(rv.resv_bits, 763);

  rv.resv_limit = 4088;
  rv.resv_bits = 1003;
  // An odd mean adds back the bit lost in halving, so 1003 + 1 = 1004; that is rounded down to
  // 1000, a whole byte, and the 4 bits left over are stuffed.
  resv_close_frame(&rv, &q.settings, &si, 1527);
  EXPECT_EQ(rv.resv_bits, 1000);
  EXPECT_EQ(si.stuffing_bits, 4);

  rv.resv_bits = 5000;
  // 5000 + 1 = 5001 is over the 4088 limit, so 5001 - 4088 = 913 bits are stuffed.
  resv_close_frame(&rv, &q.settings, &si, 1527);
  EXPECT_EQ(rv.resv_bits, 4088);
  EXPECT_EQ(si.stuffing_bits, 913);

  // --nores: everything left over is drained.
  rv.resv_limit = 0;
  rv.resv_bits = 1234;
  resv_close_frame(&rv, &q.settings, &si, 1000);
  EXPECT_EQ(rv.resv_bits, 0);
  EXPECT_EQ(si.stuffing_bits, 1234);

  // A negative fill has nothing to stuff and no remainder step.
  rv.resv_limit = 4088;
  rv.resv_bits = -13;
  resv_close_frame(&rv, &q.settings, &si, 1000);
  EXPECT_EQ(rv.resv_bits, -13);
  EXPECT_EQ(si.stuffing_bits, 0);
}

TEST(Reservoir, FillStaysWholeBytesWithinTheLimitOverAStream) {
  quant_test::stream q(44100, 2);
  const reservoir_state& rv = q.quant.reservoir;
  frame_side_info si{};
  std::mt19937 rng(3);
  for (int frame = 0; frame < 2000; ++frame) {
    // Every 49th frame, frame 0 included, is unpadded (3336 bits); the rest are padded (3344
    // bits).
    const int frame_bits = frame % 49 ? 3344 : 3336;
    int mean = 0;
    q.header.padding_bit = frame % 49 ? 1 : 0;
    q.header.bitrate_index = 9;
    int bits = 0;
    compute_frame_bits(&q.settings, &q.header, &bits, &mean);
    ASSERT_EQ(bits, frame_bits);
    const int available = open_with(q, frame_bits, mean);
    int used = 0;
    for (int gr = 0; gr < 2; ++gr) {
      int target = 0, extra = 0;
      resv_granule_budget(&rv, mean, &target, &extra);
      for (int ch = 0; ch < 2; ++ch) {
        granule_info gi{};
        const int share = target / 2 + (ch == 0 ? extra : 0);
        // Each channel spends a random 0 ..= share bits, where share is half the granule target
        // plus, on channel 0 only, the extra it may borrow.
        gi.part2_3_length = static_cast<int>(rng() % (share + 1));
        used += gi.part2_3_length;
        resv_charge_granule(&q.quant.reservoir, &q.settings, &gi, mean);
      }
    }
    ASSERT_LE(used, available);
    resv_close_frame(&q.quant.reservoir, &q.settings, &si, mean);
    ASSERT_GE(rv.resv_bits, 0);
    ASSERT_EQ(rv.resv_bits % 8, 0);
    ASSERT_LE(rv.resv_bits, rv.resv_limit);
    // Nothing is lost: the bits the frame had, less those it used and those it stuffed, are
    // exactly the new fill.
    ASSERT_EQ(available - used - si.stuffing_bits, rv.resv_bits);
  }
}

}  // namespace
