#include "psy_model/psy_model.h"

namespace {

constexpr float kNeutralUnpredictability = 0.4f;
constexpr double kInitialSideShare = 0.25;

}  // namespace

codec_status psy_model_init(psy_model_state* model, const encoder_settings* settings, const frame_header* header,
                            double rate_hz) {
  // Everything a new stream starts from: no masking saved, no history, no entropy, the
  // switch ratios 0, stop blocks pending, and every line's unpredictability at its neutral
  // value until a call computes it.
  *model = psy_model_state{};
  for (float& u : model->unpredictability) u = kNeutralUnpredictability;
  model->block_type_memory[0] = kBlockStop;
  model->block_type_memory[1] = kBlockStop;
  model->saved_side_share = kInitialSideShare;
  if (!psy_tables_setup(&model->tables, rate_hz, header->version_id, settings->cw_limit_khz, &model->fault,
                        model->fault_text)) {
    return model->fault;
  }
  return codec_status{};
}
