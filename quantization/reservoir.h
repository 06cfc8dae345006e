// The bit reservoir: bits a frame leaves unused are lent to the frames after it, within what
// the frame size and the main_data_begin field allow (ISO/IEC 11172-3 2.4.3.4.3). Entries:
// resv_open_frame, resv_granule_budget, resv_charge_granule, resv_close_frame. Keeps the
// fill and its limit in a reservoir_state; writes frame_side_info.stuffing_bits.
#pragma once

#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

struct frame_analysis;

// Frames longer than this keep no reservoir.
constexpr int kReservoirFrameLimitBits = 7680;
// The largest back pointers main_data_begin can hold: 511 bytes (MPEG-1, 9 bits) and 255
// bytes (MPEG-2, 8 bits).
constexpr int kReservoirMaxBitsMpeg1 = 4088;
constexpr int kReservoirMaxBitsMpeg2 = 2040;

// The reservoir of one run; a run starts with it empty (value-initialised).
struct reservoir_state {
  // Bits left over by earlier frames that the current frame may use.
  int resv_bits = 0;
  // The largest fill the reservoir may keep at the end of the current frame.
  int resv_limit = 0;
};

// Prepares the reservoir for a frame of frame_bits bits; returns the bits available to it,
// mean_bits x granules + resv_bits. Shows the fill to the observer, when there is one.
int resv_open_frame(reservoir_state* rv, const encoder_settings* s, const frame_header* header, int mean_bits,
                    int frame_bits, frame_analysis* observer);

// The target of one granule for all its channels and the extra bits the reservoir may add.
void resv_granule_budget(const reservoir_state* rv, int mean_bits, int* target, int* extra);

// Charges one granule and channel with its final part2_3_length.
void resv_charge_granule(reservoir_state* rv, const encoder_settings* s, const granule_info* gi, int mean_bits);

// Ends the frame: what the reservoir may not keep becomes stuffing, and the fill carried on
// is a whole number of bytes.
void resv_close_frame(reservoir_state* rv, const encoder_settings* s, frame_side_info* side_info, int mean_bits);
