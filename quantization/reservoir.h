// The bit reservoir: bits a frame leaves unused are lent to the frames after it, within what
// the frame size and the main_data_begin field allow (ISO/IEC 11172-3 2.4.3.4.3). Entries:
// resv_open_frame, resv_granule_budget, resv_charge_granule, resv_close_frame. Keeps the
// fill and its limit; writes frame_side_info.stuffing_bits.
#pragma once

#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

// Frames longer than this keep no reservoir.
constexpr int kReservoirFrameLimitBits = 7680;
// The largest back pointers main_data_begin can hold: 511 bytes (MPEG-1, 9 bits) and 255
// bytes (MPEG-2, 8 bits).
constexpr int kReservoirMaxBitsMpeg1 = 4088;
constexpr int kReservoirMaxBitsMpeg2 = 2040;

// Bits left over by earlier frames that the current frame may use.
extern int resv_bits;
// The largest fill the reservoir may keep at the end of the current frame.
extern int resv_limit;

// Prepares the reservoir for a frame of frame_bits bits; returns the bits available to it,
// mean_bits x granules + resv_bits.
int resv_open_frame(frame_context* context, frame_side_info* side_info, int mean_bits, int frame_bits);

// The target of one granule for all its channels and the extra bits the reservoir may add.
void resv_granule_budget(int mean_bits, int* target, int* extra);

// Charges one granule and channel with its final part2_3_length.
void resv_charge_granule(const granule_info* gi, frame_side_info* side_info, int mean_bits);

// Ends the frame: what the reservoir may not keep becomes stuffing, and the fill carried on
// is a whole number of bytes.
void resv_close_frame(frame_side_info* side_info, int mean_bits);
