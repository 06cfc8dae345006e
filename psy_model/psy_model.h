// The psychoacoustic model's entries: psy_model_init sets a psy_model_state up for a run;
// psy_analyze_granule gives, per granule, the masking thresholds and energies of the
// scalefactor bands, the perceptual entropy, the block types and the mid/side switch ratios,
// all describing the samples of the previous call. Reads the settings, writes only the
// state and its outputs (and the observer's fields when one is given).
#pragma once

#include <cstdint>

#include "layer3/codec_status.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_analysis.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "psy_model/psy_state.h"

// Sets *model up for a new stream at the output rate rate_hz (one of the six rates of the
// model's table; header->version_id and settings->cw_limit_khz are read): builds the tables
// of the rate and resets all memory. Returns CODEC_PSY_INVALID_RATE (value: the rate in
// whole Hz) or CODEC_PSY_TABLE_FAULT on failure; the state must not be analysed with then.
[[nodiscard]] codec_status psy_model_init(psy_model_state* model, const encoder_settings* settings,
                                          const frame_header* header, double rate_hz);

// One granule: pcm points at the 1024 samples of each input channel to analyse; reads
// settings->out_channels, ms_thresholds, long_blocks_only and allow_diff_blocks and
// header->mode. observer, when not null, receives the model's analyzer fields. Returns the
// state's first fault (CODEC_PSY_BLOCK_SELECTING when the block-type memory is broken); once
// a state has a fault, calls analyse nothing and leave the outputs as they are.
[[nodiscard]] codec_status psy_analyze_granule(psy_model_state* model, const encoder_settings* settings,
                                               const int16_t* const pcm[2], int gr, const frame_header* header,
                                               int ms_allowed, double* switch_ratio, double* switch_ratio_ahead,
                                               double* side_share,
                                               band_masking masking_lr[kMaxGranules][kMaxChannels],
                                               band_masking masking_ms[kMaxGranules][kMaxChannels],
                                               double pe_lr[kMaxChannels], double pe_ms[kMaxChannels],
                                               int block_types[kMaxChannels], frame_analysis* observer);
