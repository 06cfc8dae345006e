// Derivation of the encoding parameters: output rate, granules, bitrate and sample-rate
// indexes, VBR range, filter edges and subbands, frame header, quality switches and the
// reserved Xing frame. Runs once after the options are parsed and the input is open.
#pragma once

void derive_encoder_settings();
