#include "psy_model/psy_state.h"

#include <cstring>

namespace {

constexpr float kNeutralUnpredictability = 0.4f;
constexpr double kInitialSideShare = 0.25;

constexpr psy_model_state initial_state() {
  psy_model_state s{};
  s.saved_side_share = kInitialSideShare;
  return s;
}

}  // namespace

psy_model_state psy_state = initial_state();

void psy_state_reset_for_run() {
  for (psy_channel_state& c : psy_state.channel) {
    std::memset(&c.saved_masking, 0, sizeof c.saved_masking);
    std::memset(c.spread_history_1, 0, sizeof c.spread_history_1);
    std::memset(c.spread_history_2, 0, sizeof c.spread_history_2);
    std::memset(c.history_radius, 0, sizeof c.history_radius);
    std::memset(c.history_a, 0, sizeof c.history_a);
    std::memset(c.history_b, 0, sizeof c.history_b);
  }
  for (float& u : psy_state.unpredictability) u = kNeutralUnpredictability;
  psy_state.block_type_memory[0] = kBlockStop;
  psy_state.block_type_memory[1] = kBlockStop;
}

void psy_model_reset_for_testing() {
  psy_state = initial_state();
  psy_tables = psy_tables_record{};
}
