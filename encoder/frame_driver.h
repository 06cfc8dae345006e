// The frame driver: one Layer III frame from the buffered samples (padding, model,
// filterbank, mid/side decision, quantisation loop, formatting, copy-out). Entries
// frame_driver_init and encode_frame; keeps the padding, the stream's bit count and the
// model's switch ratios from frame to frame in a frame_driver_state inside the encoder's
// state, and reports what it has to say about a frame in a frame_report.
#pragma once

#include <cstdint>

#include "bitstream/l3_formatter.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"

struct encoder_state;

// What the driver has to tell about the frame it just wrote; the caller prints it.
struct frame_report {
  // Granules the formatter filled up with stuffing bits ("opps - adding stuffing bits = %i.").
  stuffing_fill_report stuffing;
  // The frame is not a whole number of bytes long ("Sent %ld bits = %ld slots plus %ld");
  // it is sent all the same.
  bool partial_slot = false;
  uint32_t frame_bits = 0;

  bool any() const { return stuffing.count > 0 || partial_slot; }
};

// The records of one encode_frame call: kept with the driver because they are too large
// for every frame's stack, and cleared at the start of each frame.
struct frame_storage {
  mdct_spectrum spectrum;
  quant_values ix;
  scalefac_frame scalefacs;
  band_masking_frame masking_lr;
  band_masking_frame masking_ms;
  pe_frame pe_lr;
  pe_frame pe_ms;
  double side_energy_share[kMaxGranules];
  double ms_switch_ratio_ahead;
  double ms_switch_ratio_previous;
  int block_type_out[kMaxChannels];
};

struct frame_driver_state {
  // The model's mid/side switch ratio per granule of the current frame; carried into the
  // next frame's decision.
  double ms_switch_ratio[kMaxGranules] = {};
  int slot_bits = 0;
  double padding_fraction = 0;  // fractional part of the nominal frame length in bytes
  double padding_accumulator = 0;
  // 64 bits: a 32-bit count of the stream's bits wraps after about 537 MB, which would
  // corrupt the positions of the VBR header's seek table on long runs.
  uint64_t bits_sent = 0;
  frame_storage storage;
  frame_report report;  // of the latest frame
};

// Starts a stream at the derived bitrate: no bits sent, the padding of the first frame in
// header->padding_bit.
void frame_driver_init(frame_driver_state* driver, const encoder_settings* settings, frame_header* header);

// Encodes the first frame_size + 752 samples of each channel into the encoder's bit buffer
// and copies its complete bytes to `out`; returns their count. The frame's report is left in
// encoder->driver.report; a fault goes to encoder->fault, and the frame is then abandoned.
int encode_frame(encoder_state* encoder, const int16_t* left, const int16_t* right, uint8_t* out);
