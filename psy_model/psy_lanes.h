// Four values of one kind computed side by side (vectors of the compiler's own extension):
// every lane does the operations of the scalar code in its order and precision, so each
// result equals the scalar one. Loads widen single-precision values to double, stores round
// them back; the reversed forms serve the lines N - k that run downwards while k runs up.
#pragma once

#include <cstring>

#include "layer3/lane_abi.h"

constexpr int kPsyLanes = 4;

typedef float psy_float_lanes __attribute__((vector_size(kPsyLanes * sizeof(float))));
typedef double psy_double_lanes __attribute__((vector_size(kPsyLanes * sizeof(double))));

// What a comparison of two psy_double_lanes gives: all ones in a lane where it holds.
using psy_lane_mask = decltype(psy_double_lanes{} < psy_double_lanes{});

// Lane by lane: when ? then : otherwise.
inline psy_double_lanes psy_select_lanes(psy_lane_mask when, psy_double_lanes then, psy_double_lanes otherwise) {
  return (psy_double_lanes)((when & (psy_lane_mask)then) | (~when & (psy_lane_mask)otherwise));
}

// |v| of each lane: the sign bit cleared, as std::fabs does.
inline psy_double_lanes psy_abs_lanes(psy_double_lanes v) {
  const psy_lane_mask sign = (psy_lane_mask)psy_double_lanes{-0.0, -0.0, -0.0, -0.0};
  return (psy_double_lanes)((psy_lane_mask)v & ~sign);
}

// p[0], p[1], p[2], p[3].
inline psy_double_lanes psy_load_lanes(const float* p) {
  psy_float_lanes v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, psy_double_lanes);
}

// p[3], p[2], p[1], p[0].
inline psy_double_lanes psy_load_lanes_reversed(const float* p) {
  psy_float_lanes v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(__builtin_shufflevector(v, v, 3, 2, 1, 0), psy_double_lanes);
}

// Each lane rounded to single precision and widened again.
inline psy_double_lanes psy_round_lanes(psy_double_lanes v) {
  return __builtin_convertvector(__builtin_convertvector(v, psy_float_lanes), psy_double_lanes);
}

inline void psy_store_lanes(float* p, psy_double_lanes v) {
  const psy_float_lanes f = __builtin_convertvector(v, psy_float_lanes);
  std::memcpy(p, &f, sizeof f);
}

// Lane 0 to p[3], lane 3 to p[0].
inline void psy_store_lanes_reversed(float* p, psy_double_lanes v) {
  psy_float_lanes f = __builtin_convertvector(v, psy_float_lanes);
  f = __builtin_shufflevector(f, f, 3, 2, 1, 0);
  std::memcpy(p, &f, sizeof f);
}
