#include "quantization/reservoir.h"

#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"

int resv_bits;
int resv_limit;

namespace {

// About 6.6 % of the mean is held back from a granule while the reservoir is not full.
constexpr double kHoldBackShare = 0.06578947368421052;  // 1/15.2

}  // namespace

int resv_open_frame(frame_context* context, frame_side_info*, int mean_bits, int frame_bits) {
  if (settings.frame_num == 0) resv_bits = 0;
  resv_limit = frame_bits <= kReservoirFrameLimitBits ? kReservoirFrameLimitBits - frame_bits : 0;
  if (settings.no_reservoir) resv_limit = 0;
  const int cap = context->header->version_id == 1 ? kReservoirMaxBitsMpeg1 : kReservoirMaxBitsMpeg2;
  if (resv_limit > cap) resv_limit = cap;

  if (frame_analysis* fa = analysis_target()) {
    fa->half_mean_bits = mean_bits / 2;
    fa->reservoir_bits = resv_bits;
  }
  return mean_bits * settings.granules + resv_bits;
}

void resv_granule_budget(int mean_bits, int* target, int* extra) {
  const int full = resv_limit * 9 / 10;
  int excess = 0;
  if (resv_bits > full) {
    // A nearly full reservoir must be spent, or its bits are lost as stuffing.
    excess = resv_bits - full;
    *target = mean_bits + excess;
  } else {
    *target = mean_bits - static_cast<int>(mean_bits * kHoldBackShare);
  }
  const int lendable = resv_limit * 6 / 10 < resv_bits ? resv_limit * 6 / 10 : resv_bits;
  *extra = lendable - excess > 0 ? lendable - excess : 0;
}

void resv_charge_granule(const granule_info* gi, frame_side_info*, int mean_bits) {
  resv_bits += mean_bits / settings.out_channels - gi->part2_3_length;
}

void resv_close_frame(frame_side_info* side_info, int mean_bits) {
  // Each channel was credited the truncated half of an odd mean.
  if (settings.out_channels == 2 && (mean_bits & 1)) resv_bits += 1;
  int stuffing = 0;
  const int over = resv_bits - resv_limit;
  if (over > 0) {
    resv_bits -= over;
    stuffing = over;
  }
  // A negative fill (granules that spent more than the frame had) is carried on as it is:
  // there is nothing to stuff.
  if (resv_bits > 0) {
    const int rem = resv_bits % 8;
    resv_bits -= rem;
    stuffing += rem;
  }
  side_info->stuffing_bits = stuffing;
}
