// The state of one encoding run: every layer's own record, gathered so that the caller
// creates one encoder_state, owns it and hands it to the encoder by pointer. Each layer
// defines its record in its own headers and adds it here.
#pragma once

#include "psy_model/psy_state.h"

struct encoder_state {
  psy_model_state psy_model;   // set up by the derivation when the run uses the model
};

// Interim: the one instance the frame driver and the derivation reach directly while the
// layers move their state into the record; it goes when the encoder's calls take the state
// by pointer.
extern encoder_state the_encoder;
