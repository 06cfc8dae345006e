#include "quantization/reservoir.h"

#include "layer3/frame_analysis.h"

namespace {

// About 6.6 % of the mean is held back from a granule while the reservoir is not full.
constexpr double kHoldBackShare = 0.06578947368421052;  // 1/15.2

}  // namespace

int resv_open_frame(reservoir_state* rv, const encoder_settings* s, const frame_header* header, int mean_bits,
                    int frame_bits, frame_analysis* observer) {
  rv->resv_limit = frame_bits <= kReservoirFrameLimitBits ? kReservoirFrameLimitBits - frame_bits : 0;
  if (s->no_reservoir) rv->resv_limit = 0;
  const int cap = header->version_id == 1 ? kReservoirMaxBitsMpeg1 : kReservoirMaxBitsMpeg2;
  if (rv->resv_limit > cap) rv->resv_limit = cap;

  if (observer != nullptr) {
    observer->half_mean_bits = mean_bits / 2;
    observer->reservoir_bits = rv->resv_bits;
  }
  return mean_bits * s->granules + rv->resv_bits;
}

void resv_granule_budget(const reservoir_state* rv, int mean_bits, int* target, int* extra) {
  const int full = rv->resv_limit * 9 / 10;
  int excess = 0;
  if (rv->resv_bits > full) {
    // A nearly full reservoir must be spent, or its bits are lost as stuffing.
    excess = rv->resv_bits - full;
    *target = mean_bits + excess;
  } else {
    *target = mean_bits - static_cast<int>(mean_bits * kHoldBackShare);
  }
  const int lendable = rv->resv_limit * 6 / 10 < rv->resv_bits ? rv->resv_limit * 6 / 10 : rv->resv_bits;
  *extra = lendable - excess > 0 ? lendable - excess : 0;
}

void resv_charge_granule(reservoir_state* rv, const encoder_settings* s, const granule_info* gi, int mean_bits) {
  rv->resv_bits += mean_bits / s->out_channels - gi->part2_3_length;
}

void resv_close_frame(reservoir_state* rv, const encoder_settings* s, frame_side_info* side_info, int mean_bits) {
  // Each channel was credited the truncated half of an odd mean.
  if (s->out_channels == 2 && (mean_bits & 1)) rv->resv_bits += 1;
  int stuffing = 0;
  const int over = rv->resv_bits - rv->resv_limit;
  if (over > 0) {
    rv->resv_bits -= over;
    stuffing = over;
  }
  // A negative fill (granules that spent more than the frame had) is carried on as it is:
  // there is nothing to stuff.
  if (rv->resv_bits > 0) {
    const int rem = rv->resv_bits % 8;
    rv->resv_bits -= rem;
    stuffing += rem;
  }
  side_info->stuffing_bits = stuffing;
}
