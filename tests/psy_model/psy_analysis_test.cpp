// psy_analyze_granule driven as the frame driver drives it, on generated signals at every
// output rate: block-type sequences and decisions, thresholds, entropy and mid/side outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "front_end/messages.h"
#include "layer3/frame_header.h"
#include "psy_model/psy_fft.h"
#include "psy_model/psy_model.h"
#include "psy_model/psy_state.h"
#include "psy_model/psy_tables.h"
#include "tests/psy_model/model_harness.h"
#include "tests/support/signals.h"

namespace {

using namespace psy_test;

constexpr int kRates[] = {48000, 44100, 32000, 24000, 22050, 16000};
constexpr double kFrameDriverMsLimit = 0.35;

// The block types one encoded channel got, call by call.
std::vector<int> types_of(const std::vector<call_output>& out, int ch) {
  std::vector<int> t;
  for (const call_output& o : out) t.push_back(o.block_type[ch]);
  return t;
}

std::string text_of(const std::vector<int>& types) {
  std::string s;
  for (int t : types) s += static_cast<char>('0' + t);
  return s;
}

// The window shapes must join: long or stop before long or start, start or short before
// short or stop; the stream begins with the stop (or short) block of the initial memory.
void expect_legal_sequence(const std::vector<int>& types) {
  ASSERT_FALSE(types.empty());
  EXPECT_TRUE(types[0] == 3 || types[0] == 2) << text_of(types);
  for (size_t i = 1; i < types.size(); ++i) {
    const int a = types[i - 1], b = types[i];
    const bool ends_short = a == 1 || a == 2;
    const bool starts_short = b == 2 || b == 3;
    ASSERT_EQ(ends_short, starts_short) << "at " << i << ": " << text_of(types);
  }
}

double quiet_band_long(const psy_tables_record& t, int s) {
  return psy_band_sum(t.quiet_long, t.band_first_long[s], t.band_last_long[s], t.band_w1_long[s], t.band_w2_long[s]);
}

double quiet_band_short(const psy_tables_record& t, int s) {
  return psy_band_sum(t.quiet_short, t.band_first_short[s], t.band_last_short[s], t.band_w1_short[s],
                      t.band_w2_short[s]);
}

void expect_quiet_thresholds(const psy_tables_record& t, const band_masking& m, bool short_too = true) {
  for (int s = 0; s < kPsyLongBands; ++s) EXPECT_DOUBLE_EQ(m.threshold_l[s], quiet_band_long(t, s)) << s;
  for (int s = 0; s < kPsyShortBands && short_too; ++s) {
    for (int w = 0; w < 3; ++w) EXPECT_DOUBLE_EQ(m.threshold_s[s][w], quiet_band_short(t, s)) << s;
  }
}

TEST(PsyAnalysis, SilenceGivesTheQuietThresholdsAndNoEntropy) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    model_config config;
    config.rate_hz = rate;
    const int calls = 6;
    const auto model = std::make_unique<psy_model_state>();
    const auto out = run_model(config, {silence(samples_for(calls)), silence(samples_for(calls))}, calls, model.get());
    for (int n = 1; n < calls; ++n) {
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(out[n].pe_lr[c], 0.0);
        expect_quiet_thresholds(model->tables, out[n].lr[c]);
        for (double e : out[n].lr[c].energy_l) EXPECT_EQ(e, 0.0);
      }
    }
    EXPECT_EQ(text_of(types_of(out, 0)), "300000");
  }
}

TEST(PsyAnalysis, FirstCallOutputsNothingAnalysedYet) {
  model_config config;
  config.rate_hz = 44100;
  const auto out = run_model(config, {noise(samples_for(2), 0.5, 1), noise(samples_for(2), 0.5, 2)}, 2);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(out[0].pe_lr[c], 0.0);
    for (double v : out[0].lr[c].threshold_l) EXPECT_EQ(v, 0.0);
    for (double v : out[0].lr[c].energy_l) EXPECT_EQ(v, 0.0);
    EXPECT_GT(out[1].pe_lr[c], 0.0);
  }
}

TEST(PsyAnalysis, BlockTypesFollowTheLegalSequenceInEveryChannel) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const int calls = 40;
    const int n = samples_for(calls);
    std::vector<int> onsets;
    const auto cast = velk_test::castanets(n, 2, rate, 7, &onsets);
    const auto music = velk_test::music_like(n, 2, rate, 3);
    for (const auto* signal : {&cast, &music}) {
      for (int mode : {MODE_STEREO, MODE_JOINT_STEREO}) {
        model_config config;
        config.rate_hz = rate;
        config.mode = mode;
        config.allow_diff_blocks = true;
        const auto out = run_model(config, {channel_of(*signal, 2, 0), channel_of(*signal, 2, 1)}, calls);
        expect_legal_sequence(types_of(out, 0));
        expect_legal_sequence(types_of(out, 1));
      }
    }
  }
}

TEST(PsyAnalysis, ClickInSilenceGetsShortBlocksAroundIt) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const int calls = 20;
    const int at = 576 * 10 + 700;  // inside the short sub-blocks of call 10 only
    model_config config;
    config.rate_hz = rate;
    config.channels = 1;
    config.mode = MODE_MONO;
    const auto out = run_model(config, {click(samples_for(calls), at)}, calls);
    // Call 10's analysis is output by call 11; the granule before it becomes a start block,
    // the long window of call 11 still holds the click, and a stop block ends the run.
    EXPECT_EQ(text_of(types_of(out, 0)), "30000000001223000000");
  }
}

TEST(PsyAnalysis, SteadyToneAndNoiseStayLong) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const int calls = 30;
    const int n = samples_for(calls);
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind);
      model_config config;
      config.rate_hz = rate;
      std::vector<channel_pcm> pcm;
      if (kind == 0) pcm = {tone(n, rate, 997, 0.5), tone(n, rate, 997, 0.5)};
      if (kind == 1) pcm = {noise(n, 0.3, 1), noise(n, 0.3, 2)};
      if (kind == 2) pcm = {tone(n, rate, 3001, 0.05), noise(n, 0.01, 3)};
      const auto out = run_model(config, pcm, calls);
      // The start of a signal is an onset (no masking history yet); from then on long.
      for (int ch = 0; ch < 2; ++ch) {
        const auto types = types_of(out, ch);
        expect_legal_sequence(types);
        EXPECT_EQ(std::count(types.begin() + 4, types.end(), 0), calls - 4) << text_of(types);
      }
    }
  }
}

TEST(PsyAnalysis, NoShortNeverGivesShortBlocks) {
  for (int rate : kRates) {
    SCOPED_TRACE(rate);
    const int calls = 30;
    const int n = samples_for(calls);
    const auto cast = velk_test::castanets(n, 2, rate, 5, nullptr);
    model_config config;
    config.rate_hz = rate;
    config.long_blocks_only = true;
    const auto out = run_model(config, {channel_of(cast, 2, 0), click(n, 576 * 5 + 500)}, calls);
    for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(text_of(types_of(out, ch)), "3" + std::string(calls - 1, '0'));
  }
}

TEST(PsyAnalysis, ChannelsDifferOnlyInPlainStereoWithDifferentBlocksAllowed) {
  struct case_t {
    int mode;
    bool allow_diff;
    bool may_differ;
  };
  const case_t cases[] = {
      {MODE_STEREO, true, true},
      {MODE_DUAL_CHANNEL, true, true},
      {MODE_JOINT_STEREO, true, false},
      {MODE_STEREO, false, false},
  };
  for (int rate : kRates) {
    for (const case_t& c : cases) {
      SCOPED_TRACE(std::to_string(rate) + " mode " + std::to_string(c.mode) + " -d " + std::to_string(c.allow_diff));
      const int calls = 20;
      const int n = samples_for(calls);
      model_config config;
      config.rate_hz = rate;
      config.mode = c.mode;
      config.allow_diff_blocks = c.allow_diff;
      const auto out = run_model(config, {click(n, 576 * 10 + 700), silence(n)}, calls);
      EXPECT_EQ(text_of(types_of(out, 0)), "30000000001223000000");
      EXPECT_EQ(text_of(types_of(out, 1)), c.may_differ ? "30000000000000000000" : "30000000001223000000");
    }
  }
}

TEST(PsyAnalysis, SwitchRatiosSeparateAlikeFromUnrelatedChannels) {
  for (int rate : {48000, 44100, 32000}) {
    SCOPED_TRACE(rate);
    const int calls = 12;
    const int n = samples_for(calls);
    model_config config;
    config.rate_hz = rate;
    config.mode = MODE_JOINT_STEREO;
    const auto music = velk_test::music_like(n, 1, rate, 9);
    const auto alike = run_model(config, {music, music}, calls);
    const auto unrelated = run_model(config, {tone(n, rate, 1000, 0.5), noise(n, 0.01, 3)}, calls);
    EXPECT_EQ(alike[0].switch_ratio, 0.0);  // nothing saved yet
    for (int k = 2; k < calls; ++k) {
      EXPECT_LT(alike[k].switch_ratio, kFrameDriverMsLimit);
      EXPECT_LT(alike[k].switch_ratio_ahead, kFrameDriverMsLimit);
      EXPECT_GT(unrelated[k].switch_ratio, kFrameDriverMsLimit);
      EXPECT_GT(unrelated[k].switch_ratio_ahead, kFrameDriverMsLimit);
      EXPECT_LE(unrelated[k].switch_ratio, 0.5);
      // Without mid/side thresholds the side share repeats the granule's ratio.
      EXPECT_EQ(unrelated[k].side_share, unrelated[k].switch_ratio);
    }
    // The ratio output with a granule is the one computed a call earlier.
    for (int k = 1; k < calls; ++k) {
      if (unrelated[k].block_type[0] != 2) {
        EXPECT_EQ(unrelated[k].switch_ratio, unrelated[k - 1].switch_ratio_ahead);
      }
    }

    // Plain stereo or MPEG-2 frames may not use mid/side: both ratios stay 0.
    config.mode = MODE_STEREO;
    for (const call_output& o : run_model(config, {tone(n, rate, 1000, 0.5), noise(n, 0.01, 3)}, calls)) {
      EXPECT_EQ(o.switch_ratio, 0.0);
      EXPECT_EQ(o.switch_ratio_ahead, 0.0);
      EXPECT_EQ(o.side_share, 0.0);
    }
  }
}

TEST(PsyAnalysis, ToneThresholdsPeakAtItsBandAndFallAlongTheSpreading) {
  for (int rate : kRates) {
    for (double freq : {997.0, 3001.0}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, tone " + std::to_string(freq));
      const int calls = 8;
      model_config config;
      config.rate_hz = rate;
      config.channels = 1;
      config.mode = MODE_MONO;
      const auto model = std::make_unique<psy_model_state>();
      const auto out = run_model(config, {tone(samples_for(calls), rate, freq, 0.8)}, calls, model.get());
      const band_masking& m = out[calls - 1].lr[0];
      const int peak = static_cast<int>(std::max_element(m.threshold_l, m.threshold_l + kPsyLongBands) - m.threshold_l);
      const int loudest = static_cast<int>(std::max_element(m.energy_l, m.energy_l + kPsyLongBands) - m.energy_l);
      EXPECT_LE(std::abs(peak - loudest), 1);  // the tone's partition may straddle two bands
      // Three bands to each side the threshold falls, by more than 30 dB at the third.
      for (int dir : {-1, 1}) {
        for (int d = 1; d <= 3 && peak + d * dir >= 0 && peak + d * dir < kPsyLongBands; ++d) {
          const int s = peak + d * dir;
          EXPECT_LT(m.threshold_l[s], m.threshold_l[s - dir]) << s;
          if (d == 3) {
            EXPECT_LT(m.threshold_l[s], 1e-3 * m.threshold_l[peak]) << s;
          }
        }
      }
      // The spreading rows sum to 10^-0.6 and no masking factor exceeds 1.
      EXPECT_LT(m.threshold_l[peak], 0.5 * m.energy_l[loudest]);
      EXPECT_GT(m.threshold_l[peak], 1e6 * quiet_band_long(model->tables, peak));
    }
  }
}

TEST(PsyAnalysis, SteadyTonesArePredictedAtAnyFrequencyAndNoiseIsNot) {
  struct tone_case {
    int rate;
    double freq;
  };
  // 100 Hz lies in the lines predicted from the long spectra of earlier calls, the others in
  // the lines predicted from the short sub-blocks.
  const tone_case cases[] = {{44100, 100}, {44100, 997}, {44100, 3001}, {44100, 5003}, {48000, 2222},
                             {32000, 1500}, {24000, 4000}, {22050, 700}, {16000, 3333}};
  for (const tone_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, tone " + std::to_string(c.freq));
    const int calls = 4;
    model_config config;
    config.rate_hz = c.rate;
    config.channels = 1;
    config.mode = MODE_MONO;
    const auto model = std::make_unique<psy_model_state>();
    run_model(config, {tone(samples_for(calls), c.rate, c.freq, 0.5)}, calls, model.get());
    const int line = static_cast<int>(std::lround(c.freq * kPsyLongFft / c.rate));
    const int lines[] = {line, line < 6 ? line : 4 * static_cast<int>(std::lround(c.freq * kPsyShortFft / c.rate)) - 2};
    for (int j : lines) EXPECT_LT(model->unpredictability[j], 0.05) << j;
  }
  model_config config;
  config.channels = 1;
  config.mode = MODE_MONO;
  const auto model = std::make_unique<psy_model_state>();
  run_model(config, {noise(samples_for(4), 0.5, 8)}, 4, model.get());
  const int high = model->tables.tonality_high_line;
  double sum = 0;
  for (int j = 0; j < high; ++j) sum += model->unpredictability[j];
  EXPECT_GT(sum / high, 0.3);
  for (int j = high + 3; j < kPsyLongLines; ++j) ASSERT_EQ(model->unpredictability[j], 0.4f);
}

TEST(PsyAnalysis, LoudOnsetAfterSilenceIsHeldToTheQuietThresholdsForTwoCalls) {
  const int rate = 44100;
  const int calls = 12;
  const int n = samples_for(calls);
  channel_pcm signal = noise(n, 0.5, 11);
  const int onset = 576 * 5 + 1024 - 200;  // first inside the long window of call 5
  std::fill(signal.begin(), signal.begin() + onset, 0);
  model_config config;
  config.rate_hz = rate;
  config.channels = 1;
  config.mode = MODE_MONO;
  const auto model = std::make_unique<psy_model_state>();
  const auto out = run_model(config, {signal}, calls, model.get());
  // Calls 5 and 6 are output by calls 6 and 7: their long thresholds are limited by twice
  // and sixteen times the silent calls before them (short blocks have no such memory).
  for (int k : {6, 7}) {
    SCOPED_TRACE(k);
    expect_quiet_thresholds(model->tables, out[k].lr[0], false);
    EXPECT_GT(out[k].pe_lr[0], 3000.0);
  }
  EXPECT_GT(out[8].lr[0].threshold_l[10], 1e3 * quiet_band_long(model->tables, 10));
  EXPECT_EQ(text_of(types_of(out, 0)), "300001223000");
}

TEST(PsyAnalysis, MonoWritesOnlyItsOwnChannel) {
  model_config config;
  config.rate_hz = 24000;
  config.channels = 1;
  config.mode = MODE_MONO;
  const auto out = run_model(config, {noise(samples_for(3), 0.2, 4)}, 3);
  for (const call_output& o : out) {
    EXPECT_EQ(o.block_type[1], -1);
    EXPECT_EQ(o.pe_lr[1], kUntouched);
    EXPECT_EQ(o.lr[1].threshold_l[0], kUntouched);
    EXPECT_EQ(o.pe_ms[0], kUntouched);
    EXPECT_EQ(o.ms[0].threshold_l[0], kUntouched);
    EXPECT_NE(o.block_type[0], -1);
  }
}

TEST(PsyAnalysis, MidSideThresholdsOnlyForJointStereoWithMsThresholds) {
  const int calls = 6;
  const int n = samples_for(calls);
  model_config config;
  config.rate_hz = 44100;
  config.ms_thresholds = true;
  config.mode = MODE_STEREO;
  const auto out = run_model(config, {noise(n, 0.2, 1), noise(n, 0.2, 2)}, calls);
  for (const call_output& o : out) {
    EXPECT_EQ(o.pe_ms[0], kUntouched);
    EXPECT_EQ(o.ms[1].threshold_l[0], kUntouched);
  }
  // The side share still comes from the mid/side energies, which no call computed.
  EXPECT_EQ(out[0].side_share, 0.25);
  EXPECT_EQ(out[1].side_share, 0.0);
}

TEST(PsyAnalysis, IdenticalChannelsRaiseTheSideThresholdsToTheMidMasking) {
  const int rate = 44100;
  const int calls = 8;
  const int n = samples_for(calls);
  model_config config;
  config.rate_hz = rate;
  config.mode = MODE_JOINT_STEREO;
  config.ms_thresholds = true;
  const auto music = velk_test::music_like(n, 1, rate, 2);
  const auto model = std::make_unique<psy_model_state>();
  const auto out = run_model(config, {music, music}, calls, model.get());
  const psy_tables_record& t = model->tables;
  EXPECT_EQ(out[0].side_share, 0.25);  // the share before anything was analysed
  for (int k = 1; k < calls; ++k) {
    SCOPED_TRACE(k);
    const band_masking& mid = out[k].ms[0];
    const band_masking& side = out[k].ms[1];
    EXPECT_GT(out[k].pe_ms[0], 0.0);
    EXPECT_EQ(out[k].pe_ms[1], 0.0);   // a silent side signal
    EXPECT_EQ(out[k].side_share, 0.0);
    for (int s = 0; s < kPsyLongBands; ++s) {
      EXPECT_EQ(side.energy_l[s], 0.0);
      const double expected = std::max(quiet_band_long(t, s), std::min(mid.threshold_l[s], t.ms_ld_long[s] * mid.energy_l[s]));
      EXPECT_DOUBLE_EQ(side.threshold_l[s], expected) << s;
    }
    for (int s = 0; s < kPsyShortBands; ++s) {
      for (int w = 0; w < 3; ++w) {
        const double expected = std::max(quiet_band_short(t, s), std::min(mid.threshold_s[s][w], t.ms_ld_short[s] * mid.energy_s[s][w]));
        EXPECT_DOUBLE_EQ(side.threshold_s[s][w], expected) << s;
      }
    }
  }
  // Opposite channels: all of the energy is in the side signal.
  channel_pcm inverted(music.size());
  for (size_t i = 0; i < music.size(); ++i) inverted[i] = static_cast<int16_t>(-std::max<int>(music[i], -32767));
  const auto opposite = run_model(config, {music, inverted}, calls);
  EXPECT_DOUBLE_EQ(opposite[calls - 1].side_share, 1.0);
}

TEST(PsyAnalysis, TwoModelsFedInTurnMatchTheirSeparateRuns) {
  // Everything a stream needs lives in its own state: two streams of different rates and
  // channel modes, analysed granule by granule in turn, give what each gives alone.
  model_config a;
  a.rate_hz = 44100;
  a.mode = MODE_JOINT_STEREO;
  a.ms_thresholds = true;
  model_config b;
  b.rate_hz = 16000;
  b.channels = 1;
  b.mode = MODE_MONO;
  b.cw_limit_khz = 5;
  const int calls = 16;
  const int n = samples_for(calls);
  const auto cast = velk_test::castanets(n, 2, a.rate_hz, 4, nullptr);
  const std::vector<channel_pcm> pcm_a = {channel_of(cast, 2, 0), channel_of(cast, 2, 1)};
  const std::vector<channel_pcm> pcm_b = {channel_of(velk_test::music_like(n, 1, b.rate_hz, 5), 1, 0)};
  const auto alone_a = run_model(a, pcm_a, calls);
  const auto alone_b = run_model(b, pcm_b, calls);

  const auto model_a = std::make_unique<psy_model_state>();
  const auto model_b = std::make_unique<psy_model_state>();
  run_model(a, pcm_a, 0, model_a.get());  // the set-up only
  run_model(b, pcm_b, 0, model_b.get());
  for (int k = 0; k < calls; ++k) {
    SCOPED_TRACE(k);
    call_output oa, ob;
    ASSERT_TRUE(call_model(model_a.get(), a, pcm_a, k, &oa).ok());
    ASSERT_TRUE(call_model(model_b.get(), b, pcm_b, k, &ob).ok());
    EXPECT_EQ(std::memcmp(&oa, &alone_a[static_cast<size_t>(k)], sizeof oa), 0);
    EXPECT_EQ(std::memcmp(&ob, &alone_b[static_cast<size_t>(k)], sizeof ob), 0);
  }
}

TEST(PsyAnalysis, SetUpStartsTheStreamAfresh) {
  // A state used for one stream and set up again analyses the next as a new one.
  model_config config;
  config.rate_hz = 48000;
  config.mode = MODE_JOINT_STEREO;
  config.ms_thresholds = true;
  const int calls = 10;
  const int n = samples_for(calls);
  const std::vector<channel_pcm> first = {click(n, 576 * 8 + 700), noise(n, 0.4, 2)};
  const std::vector<channel_pcm> second = {noise(n, 0.2, 3), tone(n, 48000, 440, 0.3)};
  const auto fresh = run_model(config, second, calls);
  const auto model = std::make_unique<psy_model_state>();
  run_model(config, first, calls, model.get());
  const auto reused = run_model(config, second, calls, model.get());
  for (int k = 0; k < calls; ++k) {
    EXPECT_EQ(std::memcmp(&reused[static_cast<size_t>(k)], &fresh[static_cast<size_t>(k)], sizeof fresh[0]), 0) << k;
  }
}

}  // namespace

namespace {

// A start block is only ever output, never remembered; a memory holding one means the
// model's state is broken, and a long decision then has no legal block type.
codec_status call_with_start_remembered(psy_model_state* model, const model_config& config,
                                        const std::vector<channel_pcm>& pcm, call_output* out) {
  run_model(config, pcm, 1, model);
  model->block_type_memory[0] = 1;
  return call_model(model, config, pcm, 1, out);
}

TEST(PsyAnalysis, ImpossibleBlockMemoryIsReportedAndStopsTheModel) {
  model_config config;
  config.rate_hz = 44100;
  config.channels = 1;
  config.mode = MODE_MONO;
  const std::vector<channel_pcm> quiet = {silence(samples_for(3))};
  const auto model = std::make_unique<psy_model_state>();
  call_output o;
  const codec_status st = call_with_start_remembered(model.get(), config, quiet, &o);
  EXPECT_EQ(st.code, CODEC_PSY_BLOCK_SELECTING);
  EXPECT_EQ(o.block_type[0], 0);  // something legal for the call that found the fault

  // The fault is kept: later calls return it and write nothing.
  const codec_status later = call_model(model.get(), config, quiet, 2, &o);
  EXPECT_EQ(later.code, CODEC_PSY_BLOCK_SELECTING);
  EXPECT_EQ(o.block_type[0], -1);
  EXPECT_EQ(o.pe_lr[0], kUntouched);
}

TEST(PsyAnalysisDeathTest, ImpossibleBlockMemoryAbortsTheRun) {
  model_config config;
  config.rate_hz = 44100;
  config.channels = 1;
  config.mode = MODE_MONO;
  const std::vector<channel_pcm> quiet = {silence(samples_for(2))};
  const auto model = std::make_unique<psy_model_state>();
  call_output o;
  const codec_status st = call_with_start_remembered(model.get(), config, quiet, &o);
  EXPECT_DEATH(exit_on_codec_fault(st), "^Error in block selecting\n$");
}

}  // namespace
