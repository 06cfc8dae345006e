// Settings of a test run made the way the program makes them: the program's defaults, the
// options and input facts a test names, then the derivation. encoder() goes on to a whole
// encoder: an encoder_state of its own on the heap, derived and set up by encoder_init.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "encoder/derive_settings.h"
#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"

namespace velk_test {

// The program's defaults, before any option.
inline encoder_settings default_settings() {
  encoder_settings s{};
  load_default_settings(&s);
  return s;
}

class settings_builder {
 public:
  settings_builder() { load_default_settings(&settings_); }

  // What the input layer reports: rate, channels and, when known, samples per channel.
  settings_builder& input(int rate_hz, int channels, uint32_t samples = kUnknownSampleCount) {
    settings_.input_rate_hz = rate_hz;
    settings_.in_channels = channels;
    settings_.sample_count = samples;
    return *this;
  }
  settings_builder& bitrate(int kbps) { return with([kbps](encoder_settings& s) { s.bitrate_kbps = kbps; }); }
  settings_builder& output_rate(int hz) { return with([hz](encoder_settings& s) { s.output_rate_hz = hz; }); }
  // -m: a channel_mode, chosen by the user.
  settings_builder& mode(int mode) {
    return with([mode](encoder_settings& s) {
      s.mode = mode;
      s.mode_by_user = 1;
    });
  }
  settings_builder& quality(int q) { return with([q](encoder_settings& s) { s.quality = q; }); }
  // -V: variable bitrate at `quality` 0..9.
  settings_builder& vbr(int quality) {
    return with([quality](encoder_settings& s) {
      s.vbr = 1;
      s.vbr_quality = quality;
    });
  }
  settings_builder& silent() { return with([](encoder_settings& s) { s.silent = 1; }); }
  // The output's name; "-" (standard output) writes no Xing header.
  settings_builder& output(const char* path) { return with([path](encoder_settings& s) { s.out_path = path; }); }
  // Any other option, as the option parser would set it.
  settings_builder& with(const std::function<void(encoder_settings&)>& change) {
    change(settings_);
    return *this;
  }

  // The settings as the options leave them, before the derivation.
  const encoder_settings& options() const { return settings_; }

  // The derived settings and the stream's header; a refusal fails the test.
  encoder_settings derive(frame_header* header) const {
    encoder_settings s = settings_;
    *header = frame_header{};
    const derive_report report = derive_encoder_settings(&s, header);
    EXPECT_TRUE(report.status.ok()) << "the derivation refused code " << report.status.code;
    return s;
  }

  // A whole encoder for these settings, ready for encode_samples; a fault fails the test.
  std::unique_ptr<encoder_state> encoder() const {
    auto enc = std::make_unique<encoder_state>();
    enc->settings = derive(&enc->header);
    const codec_status started = encoder_init(enc.get());
    EXPECT_TRUE(started.ok()) << "encoder_init failed with code " << started.code;
    return enc;
  }

 private:
  encoder_settings settings_{};
};

}  // namespace velk_test
