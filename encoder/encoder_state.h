// The state of one encoding run: every layer's own record, gathered so that the caller
// creates one encoder_state, owns it and hands it to the encoder by pointer. Each layer
// defines its record in its own headers and adds it here.
#pragma once

#include "quantization/quant_state.h"

struct encoder_state {
  quant_state quant;  // quantisation loops and bit reservoir
};

// Interim: the one instance the frame driver and the derivation reach directly while the
// layers move their state into the record; it goes when the encoder's calls take the state
// by pointer.
extern encoder_state the_encoder;
