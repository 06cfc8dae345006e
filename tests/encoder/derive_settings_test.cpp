// Derivation of the encoding parameters, seen through the settings, the header and the
// banner the run prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "encoder/derive_settings.h"
#include "front_end/banners.h"
#include "front_end/messages.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/frame_records.h"
#include "layer3/mpeg_tables.h"
#include "signal_path/filterbank.h"
#include "tests/support/capture_stream.h"
#include "tests/support/signals.h"

namespace {

// The derivation's results: the settings, the stream's header and what it reported.
struct derived {
  encoder_settings settings{};
  frame_header header{};
  derive_report report;
};

// A 44.1 kHz stereo input of ten seconds, written to a named file, with the options the
// case applies on top of the defaults.
derived derive_with(const std::function<void(encoder_settings&)>& options) {
  derived d;
  load_default_settings(&d.settings);
  d.settings.in_path = "in.wav";
  d.settings.out_path = "out.mp3";
  d.settings.in_channels = 2;
  d.settings.input_rate_hz = 44100;
  d.settings.sample_count = 441000;
  options(d.settings);
  d.report = derive_encoder_settings(&d.settings, &d.header);
  return d;
}

std::string banner_of(const derived& d) {
  return velk_test::capture_stderr([&] { print_encoding_banner(&d.settings, &d.header); });
}

// The derivation's refusal as the program's entry reports it.
void derive_and_report(const std::function<void(encoder_settings&)>& options) {
  const derived d = derive_with(options);
  report_derived_settings(d.report, &d.settings, &d.header);
}

std::string banner_line(const std::string& banner, const std::string& start) {
  const size_t at = banner.find(start);
  if (at == std::string::npos) return "";
  return banner.substr(at, banner.find('\n', at) - at);
}

TEST(DeriveSettings, DefaultsFor44100HzStereo) {
  derived d = derive_with([](encoder_settings&) {});
  EXPECT_EQ(d.settings.output_rate_hz, 44100);
  EXPECT_EQ(d.settings.granules, 2);
  EXPECT_EQ(d.settings.frame_size, 1152);
  EXPECT_EQ(d.settings.bitrate_kbps, 128);
  EXPECT_EQ(d.settings.mode, MODE_JOINT_STEREO);
  EXPECT_EQ(d.settings.lowpass_subband, 22);
  EXPECT_EQ(d.settings.highpass_subband, -1);
  EXPECT_EQ(estimate_total_frames(&d.settings), 384);  // 441000 / 1152 = 382.8, + 2
  EXPECT_EQ(d.header.version_id, 1);
  EXPECT_EQ(d.header.bitrate_index, 9);
  EXPECT_EQ(d.header.samplerate_index, 0);
  EXPECT_EQ(d.settings.use_psy_model, 1);
  EXPECT_EQ(d.settings.ms_thresholds, 0);
  EXPECT_EQ(d.settings.write_vbr_tag, 0);
  sfb_bounds_record bounds{};
  sfb_bounds_for_rate(&d.header, &bounds);
  EXPECT_EQ(bounds.long_starts[21], 418);
  const std::string banner = banner_of(d);
  EXPECT_EQ(banner_line(banner, "Using polyphase lowpass"),
            "Using polyphase lowpass filter,  passband:  15115 Hz - 15648 Hz");
  EXPECT_EQ(banner_line(banner, "Encoding as"), "Encoding as 44.1 kHz 128 kbps j-stereo MPEG1 LayerIII (11.0x)  qual=5");
  EXPECT_EQ(banner_line(banner, "Encoding in"), "Encoding in.wav to out.mp3");
}

TEST(DeriveSettings, VbrQuality4SwitchesToStereoAndLowpassSubband28) {
  derived d = derive_with([](encoder_settings& s) {
    s.vbr = 1;
    s.vbr_quality = 4;
  });
  EXPECT_EQ(d.settings.mode, MODE_STEREO);
  EXPECT_EQ(d.settings.lowpass_subband, 28);
  EXPECT_EQ(d.settings.quality, 2);
  EXPECT_EQ(d.settings.vbr_max_index, 12);
  EXPECT_EQ(d.settings.vbr_min_index, 1);
  EXPECT_EQ(d.settings.ms_thresholds, 1);
  const std::string banner = banner_of(d);
  EXPECT_EQ(banner_line(banner, "Using polyphase lowpass"),
            "Using polyphase lowpass filter,  passband:  19383 Hz - 19916 Hz");
  EXPECT_EQ(banner_line(banner, "Encoding as"), "Encoding as 44.1kHz VBR(q=4) stereo MPEG1 LayerIII  qual=2");
}

TEST(DeriveSettings, LowBitratesPickLowerOutputRates) {
  derived d = derive_with([](encoder_settings& s) { s.bitrate_kbps = 96; });
  EXPECT_EQ(d.settings.output_rate_hz, 32000);
  EXPECT_EQ(d.settings.granules, 2);

  d = derive_with([](encoder_settings& s) { s.bitrate_kbps = 64; });
  EXPECT_EQ(d.settings.output_rate_hz, 22050);
  EXPECT_EQ(d.settings.granules, 1);
  EXPECT_EQ(d.settings.frame_size, 576);
  EXPECT_EQ(d.header.version_id, 0);
  EXPECT_FLOAT_EQ(d.settings.rate_ratio, 2.0f);
  const std::string banner = banner_of(d);
  EXPECT_EQ(banner_line(banner, "Resampling"), "Resampling:  input=44kHz  output=22kHz");
  EXPECT_NE(banner.find("Encoding as 22.1 kHz 64 kbps"), std::string::npos) << banner;
}

TEST(DeriveSettings, Bitrate320EndsVbr) {
  derived d = derive_with([](encoder_settings& s) {
    s.bitrate_kbps = 320;
    s.vbr_min_kbps = 320;
    s.vbr = 1;
  });
  EXPECT_EQ(d.settings.vbr, 0);
  EXPECT_EQ(d.header.bitrate_index, 14);
  EXPECT_EQ(d.settings.write_vbr_tag, 0);
}

TEST(DeriveSettings, VbrMaximumIndexByQuality) {
  const struct { int quality, min_kbps, max_index; } cases[] = {
      {0, 0, 14}, {1, 0, 13}, {3, 0, 13}, {4, 0, 12}, {7, 0, 12}, {8, 0, 9}, {9, 0, 9}, {2, 256, 14},
      // A minimum above the automatic maximum raises the maximum to it.
      {4, 256, 13}};
  for (const auto& c : cases) {
    const derived d = derive_with([&](encoder_settings& s) {
      s.vbr = 1;
      s.vbr_quality = c.quality;
      s.vbr_min_kbps = c.min_kbps;
      s.bitrate_kbps = c.min_kbps;
    });
    EXPECT_EQ(d.settings.vbr_max_index, c.max_index) << c.quality << " " << c.min_kbps;
    EXPECT_LE(d.settings.vbr_min_index, d.settings.vbr_max_index);
  }
}

TEST(DeriveSettings, ForcedMidSideHoldsOnlyInJointStereo) {
  derived d = derive_with([](encoder_settings& s) {
    s.mode_by_user = 1;
    s.ms_forced = 1;
  });
  EXPECT_EQ(d.settings.ms_forced, 1);
  d = derive_with([](encoder_settings& s) {
    s.mode_by_user = 1;
    s.ms_forced = 1;
    s.mode = MODE_STEREO;  // a later -m s
  });
  EXPECT_EQ(d.settings.ms_forced, 0);
  d = derive_with([](encoder_settings& s) {
    s.ms_forced = 1;
    s.in_channels = 1;
  });
  EXPECT_EQ(d.settings.mode, MODE_MONO);
  EXPECT_EQ(d.settings.out_channels, 1);
  EXPECT_EQ(d.settings.ms_forced, 0);
}

TEST(DeriveSettings, ExplicitFilters) {
  // A lowpass whose width reaches 0 Hz leaves no lowpass subband.
  derived d = derive_with([](encoder_settings& s) {
    s.lowpass_hz = 1000;
    s.lowpass_width_hz = 2000;
  });
  EXPECT_EQ(d.settings.lowpass_start, 0.0f);
  EXPECT_EQ(d.settings.lowpass_subband, 32);

  d = derive_with([](encoder_settings& s) {
    s.highpass_hz = 1000;
    s.highpass_width_hz = 500;
  });
  EXPECT_EQ(d.settings.highpass_subband, 1);
  const std::string banner = banner_of(d);
  EXPECT_EQ(banner_line(banner, "Using polyphase highpass"),
            "Using polyphase highpass filter, passband: 711 Hz -  1956 Hz");

  EXPECT_FALSE(d.report.highpass_disabled);
  d = derive_with([](encoder_settings& s) { s.highpass_hz = 100; });
  EXPECT_TRUE(d.report.status.ok());
  EXPECT_TRUE(d.report.highpass_disabled);
  const std::string warning =
      velk_test::capture_stderr([&] { report_derived_settings(d.report, &d.settings, &d.header); });
  EXPECT_EQ(warning, "Warning: highpass filter disabled.  highpass frequency to small\n");
  EXPECT_EQ(d.settings.highpass_end, 0.0f);
  EXPECT_EQ(d.settings.highpass_subband, -1);
}

// The refusal of a highpass that leaves nothing must match what the filterbank does with
// the edges derived: over a sweep of highpass frequencies below the Nyquist frequency, for
// lowpasses chosen by bitrate or given, the spectrum of full-band noise is all zero exactly
// where the highpass is refused as stopping every subband the lowpass passes, and the
// limit the refusal names is the first frequency refused. A lowpass whose width reaches
// 0 Hz stops no subband: a highpass above it is still refused by the frequency given,
// though sound would pass.
TEST(DeriveSettings, HighpassIsRefusedExactlyWhereNoSubbandPasses) {
  struct lowpass_case {
    const char* what;
    std::function<void(encoder_settings&)> options;
  };
  const lowpass_case cases[] = {
      {"44.1 kHz 128 kbps", [](encoder_settings&) {}},
      {"44.1 kHz -V 9",
       [](encoder_settings& s) {
         s.vbr = 1;
         s.vbr_quality = 9;
       }},
      {"44.1 kHz -V 4, lowpass moved up a subband",
       [](encoder_settings& s) {
         s.vbr = 1;
         s.vbr_quality = 4;
       }},
      {"44.1 kHz 320 kbps, no lowpass", [](encoder_settings& s) { s.bitrate_kbps = 320; }},
      {"44.1 kHz 40 kbps, subband 0 alone",
       [](encoder_settings& s) {
         s.output_rate_hz = 44100;
         s.bitrate_kbps = 40;
       }},
      {"48 kHz 128 kbps", [](encoder_settings& s) { s.output_rate_hz = 48000; }},
      {"32 kHz 96 kbps", [](encoder_settings& s) { s.bitrate_kbps = 96; }},
      {"24 kHz mono 32 kbps",
       [](encoder_settings& s) {
         s.in_channels = 1;
         s.output_rate_hz = 24000;
         s.bitrate_kbps = 32;
       }},
      {"22.05 kHz 64 kbps", [](encoder_settings& s) { s.bitrate_kbps = 64; }},
      {"16 kHz 64 kbps", [](encoder_settings& s) { s.output_rate_hz = 16000; }},
      {"lowpass 10 kHz, widths",
       [](encoder_settings& s) {
         s.lowpass_hz = 10000;
         s.lowpass_width_hz = 2000;
         s.highpass_width_hz = 1500;
       }},
      {"lowpass 4 kHz to 0 Hz",
       [](encoder_settings& s) {
         s.lowpass_hz = 4000;
         s.lowpass_width_hz = 4000;
       }},
  };
  const velk_test::pcm16 noise = velk_test::white_noise(2 * 1152, 2, 0.5, 11);
  std::vector<int16_t> left(2 * 1152), right(2 * 1152);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = noise[2 * i];
    right[i] = noise[2 * i + 1];
  }
  auto is_silent = [&](const encoder_settings& s) {
    filterbank_state fb;
    filterbank_init(&fb);
    frame_side_info side{};
    mdct_spectrum spectrum{};
    compute_spectrum(&fb, &s, left.data(), right.data(), spectrum, &side);
    for (const auto& granule : spectrum) {
      for (const auto& channel : granule) {
        for (double line : channel) {
          if (line != 0) return false;
        }
      }
    }
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int nyquist_hz = derive_with(c.options).settings.output_rate_hz / 2;
    int first_refused_hz = 0;
    encoder_settings last_accepted{};
    for (int hz = 1; hz < nyquist_hz; ++hz) {
      derived d = derive_with([&](encoder_settings& s) {
        c.options(s);
        s.highpass_hz = hz;
      });
      const highpass_refusal refusal = d.report.highpass_refused;
      const bool leaves_nothing = refusal == HIGHPASS_ABOVE_LAST_SUBBAND || refusal == HIGHPASS_ABOVE_ONLY_SUBBAND;
      if (leaves_nothing && first_refused_hz == 0) {
        first_refused_hz = hz;
        // The last one accepted still passes a subband.
        if (hz > 1) {
          ASSERT_FALSE(is_silent(last_accepted)) << hz - 1;
        }
      }
      if (!leaves_nothing) last_accepted = d.settings;
      // Once refused, every higher highpass is refused, with the same limit.
      ASSERT_EQ(leaves_nothing, first_refused_hz != 0) << hz;
      if (refusal == HIGHPASS_ABOVE_LAST_SUBBAND) {
        ASSERT_EQ(d.report.highpass_limit_hz, first_refused_hz) << hz;
      }
      // The filterbank at every 23rd Hz and at the first refused. A refused run is never
      // encoded, but the derivation has still snapped both edges.
      if (hz % 23 == 0 || hz == first_refused_hz) {
        ASSERT_EQ(is_silent(d.settings), leaves_nothing) << hz;
      }
    }
  }
}

TEST(DeriveSettings, XingHeaderSwitch) {
  // The bitrate 64 stands for an MPEG-2 output (22.05 kHz), which carries the header too.
  // The ID3 tag for standard output is the option parser's to drop.
  const struct { const char* out; int bitrate; int analyzer; int xing; } cases[] = {
      {"out.mp3", 0, 0, 1}, {"-", 0, 0, 0}, {"out.mp3", 64, 0, 1}, {"out.mp3", 0, 1, 0}};
  for (const auto& c : cases) {
    const derived d = derive_with([&](encoder_settings& s) {
      s.out_path = c.out;
      s.vbr = 1;
      s.output_rate_hz = c.bitrate == 64 ? 22050 : 0;
      s.run_analyzer = c.analyzer;
    });
    EXPECT_EQ(d.settings.write_vbr_tag, c.xing) << c.out << c.bitrate << c.analyzer;
  }
}

// The derivation prints nothing itself: it names what it refuses, and the program's entry
// speaks (below).
TEST(DeriveSettings, RefusalsAreReportedWithTheValueTheyName) {
  const struct {
    std::function<void(encoder_settings&)> options;
    int code, value;
  } cases[] = {
      {[](encoder_settings& s) { s.output_rate_hz = 11000; }, CODEC_ILLEGAL_SAMPLE_RATE, 11000},
      {[](encoder_settings& s) { s.bitrate_kbps = 144; }, CODEC_ILLEGAL_BITRATE, 144},
      {[](encoder_settings& s) { s.vbr = 1; s.vbr_max_kbps = 100; }, CODEC_ILLEGAL_BITRATE, 100},
      {[](encoder_settings& s) { s.vbr = 1; s.vbr_min_kbps = 99; }, CODEC_ILLEGAL_BITRATE, 99},
      {[](encoder_settings& s) { s.bitrate_kbps = 192; s.output_rate_hz = 16000; }, CODEC_ILLEGAL_BITRATE, 192},
  };
  for (const auto& c : cases) {
    derived d;
    const std::string printed = velk_test::capture_stderr([&] { d = derive_with(c.options); });
    EXPECT_EQ(printed, "") << c.value;
    EXPECT_EQ(d.report.status.code, c.code) << c.value;
    EXPECT_EQ(d.report.status.value, c.value);
  }
}

TEST(DeriveSettingsDeath, IllegalRatesAndBitratesEndWithTheList) {
  const std::string list = "MPEG1 samplerates\\(kHz\\): 32 44.1 48 .*bitrates\\(kbs\\): 8 16 24";
  EXPECT_EXIT(derive_and_report([](encoder_settings& s) { s.output_rate_hz = 11000; }), testing::ExitedWithCode(1),
              "SmpFrqIndex: 11000Hz is not a legal sample rate\n\n" + list);
  EXPECT_EXIT(derive_and_report([](encoder_settings& s) { s.bitrate_kbps = 144; }), testing::ExitedWithCode(1),
              "Bitrate 144kbs not legal for 44100Hz output sampling.\n\n" + list);
  EXPECT_EXIT(derive_and_report([](encoder_settings& s) {
                s.vbr = 1;
                s.vbr_max_kbps = 100;
              }),
              testing::ExitedWithCode(1), "Bitrate 100kbs not legal for 44100Hz output sampling.\n");
  // Bitrates far beyond the table reach the same error without undefined arithmetic.
  EXPECT_EXIT(derive_and_report([](encoder_settings& s) { s.bitrate_kbps = 2000000000; }), testing::ExitedWithCode(1),
              "Bitrate 2000000000kbs not legal");
  EXPECT_EXIT(derive_and_report([](encoder_settings& s) { s.bitrate_kbps = -2000000000; }), testing::ExitedWithCode(1),
              "Bitrate -2000000000kbs not legal");
}

TEST(Banners, VersionStringsAndStdioNames) {
  EXPECT_STREQ(encoder_version_string(), "3.63");
  EXPECT_STREQ(model_version_string(), "0.76");
  EXPECT_STREQ(gui_version_string(), "0:82");
  derived d = derive_with([](encoder_settings& s) {
    s.in_path = "-";
    s.out_path = "-";
  });
  const std::string banner = banner_of(d);
  EXPECT_EQ(banner.rfind("VELK version 3.63 (", 0), 0u) << banner;
  EXPECT_NE(banner.find("\npsycho-acoustic model:  QUORBEL version 0.76\n"), std::string::npos);
  EXPECT_EQ(banner_line(banner, "Encoding stdin"), "Encoding stdin to stdout");
  d = derive_with([](encoder_settings& s) { s.run_analyzer = 1; });
  const std::string analyzing = banner_of(d);
  EXPECT_NE(analyzing.find("Analyzing in.wav \n"), std::string::npos);
  EXPECT_EQ(analyzing.find("Encoding"), std::string::npos);
}

}  // namespace
