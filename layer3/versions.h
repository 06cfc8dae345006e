// The version strings of the encoder, the psychoacoustic model and the frame analyzer, as
// the banners, the analyzer's About text and the Xing header's encoder text show them.
#pragma once

constexpr const char* encoder_version_string() { return "3.63"; }
constexpr const char* model_version_string() { return "0.76"; }
constexpr const char* gui_version_string() { return "0:82"; }
