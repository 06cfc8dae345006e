// The polyphase filterbank and MDCT against their direct definitions, the subband
// selectivity of the analysis window, the band-edge weighting and zeroing, and the joining
// of granules across frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "layer3/analysis_window.h"
#include "layer3/encoder_settings.h"
#include "signal_path/filterbank.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The last reference read for granule 1 reaches 576 + 32 * 17 + 511 = 1631, so 1632 samples are
// needed.
constexpr int kFrameSamples = 1632;  // samples one two-granule frame reads

// One stream's filterbank as an encoder holds it: the settings it reads (no filter unless a
// test sets one) and its memory, which starts as that of silent granules.
struct bank {
  encoder_settings settings{};
  // Kept on the heap so that the test stack does not hold the filterbank memory.
  std::unique_ptr<filterbank_state> state = std::make_unique<filterbank_state>();

  bank(int granules, int channels) {
    // After the defaults, lowpass subband 32 and highpass -1 keep every subband, and the zero
    // ramps weight none of them.
    load_default_settings(&settings);
    settings.granules = granules;
    settings.out_channels = channels;
    settings.filter_method = 0;
    settings.lowpass_subband = 32;
    settings.highpass_subband = -1;
    settings.lowpass_start = settings.lowpass_end = 0;
    settings.highpass_start = settings.highpass_end = 0;
    filterbank_init(state.get());
  }

  void spectrum(const int16_t* left, const int16_t* right, mdct_spectrum out, const frame_side_info* si) {
    compute_spectrum(state.get(), &settings, left, right, out, si);
  }
};

std::vector<int16_t> noise(size_t n, uint32_t seed, int amplitude = 20000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  // A fixed seed makes every run, and each failure, repeatable.
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(d(rng));
  return x;
}

double direct_subband(const int16_t* window, int i) {
  double sum = 0;
  for (int k = 0; k < 64; ++k) {
    double y = 0;
    // Eight taps of the analysis window, spaced 64 apart, fold the 512 input samples into 64 sums,
    // each sample read back to front from window[511].
    for (int j = 0; j < 8; ++j) y += analysis_window_c[k + 64 * j] * window[511 - (k + 64 * j)];
    // A 32 x 64 cosine matrix with the (k - 16) phase turns the 64 sums into subband i.
    sum += std::cos((2 * i + 1) * (k - 16) * kPi / 64) * y;
  }
  return sum;
}

double long_window(int bt, int k) {
  // Block type 1 is a long sine rise, then six ones, a short-window fall and six zeros; block type
  // 3 mirrors it; every other type uses the plain 36-point sine window.
  if (bt == 1) return k < 18 ? std::sin(kPi / 36 * (k + 0.5)) : k < 24 ? 1 : k < 30 ? std::sin(kPi / 12 * (k - 18 + 0.5)) : 0;
  if (bt == 3) return k < 6 ? 0 : k < 12 ? std::sin(kPi / 12 * (k - 6 + 0.5)) : k < 18 ? 1 : std::sin(kPi / 36 * (k + 0.5));
  return std::sin(kPi / 36 * (k + 0.5));
}

// Steps 1 to 4 of the transform for one channel, written out directly from the formulas.
struct reference_filterbank {
  // The previous granule's 18 slots of each subband, zero at the start, which is the same as
  // silent granules.
  double previous[18][32] = {};

  void granule(const encoder_settings& st, const int16_t* s, int gr, int bt, double* lines) {
    double current[18][32];
    for (int t = 0; t < 18; ++t) {
      for (int i = 0; i < 32; ++i) {
        // Slot t of granule gr starts 32 * t samples into that granule, so 18 slots cover 576
        // samples.
        current[t][i] = direct_subband(s + 576 * gr + 32 * t, i);
        // Odd subbands are negated in odd slots before the MDCT.
        if ((t & 1) && (i & 1)) current[t][i] = -current[t][i];
      }
    }
    // x maps subband 0..31 onto 0..1; within a ramp the weight falls from 1 to 0 as a quarter
    // cosine, for example subband 18 with a lowpass ramp of 16.25/31 to 20/31 gives (18 - 16.25) /
    // 3.75 = 0.467 and a weight of cos(0.733) = 0.743.
    for (int sb = st.highpass_subband + 1; sb < st.lowpass_subband; ++sb) {
      const double x = sb / 31.0;
      double w = 1;
      if (st.lowpass_start < x && x < st.lowpass_end) w *= std::cos(kPi / 2 * (x - st.lowpass_start) / (st.lowpass_end - st.lowpass_start));
      if (st.highpass_start < x && x < st.highpass_end) w *= std::cos(kPi / 2 * (st.highpass_end - x) / (st.highpass_end - st.highpass_start));
      for (int t = 0; t < 18; ++t) current[t][sb] *= w;
    }
    for (int sb = 0; sb < 32; ++sb) {
      double z[36];
      for (int t = 0; t < 18; ++t) {
        z[t] = previous[t][sb];
        z[18 + t] = current[t][sb];
      }
      for (int i = 0; i < 18; ++i) lines[18 * sb + i] = 0;
      // Subbands outside the pass range keep the zero lines just written.
      if (sb <= st.highpass_subband || sb >= st.lowpass_subband) continue;
      if (bt == 2) {
        for (int w = 0; w < 3; ++w)
          for (int i = 0; i < 6; ++i) {
            double sum = 0;
            for (int k = 0; k < 12; ++k) sum += z[6 + 6 * w + k] * std::sin(kPi / 12 * (k + 0.5)) * std::cos(kPi / 24 * (2 * k + 7) * (2 * i + 1));
            lines[18 * sb + 3 * i + w] = sum / 3 / 32768;
          }
      } else {
        for (int i = 0; i < 18; ++i) {
          double sum = 0;
          for (int k = 0; k < 36; ++k) sum += long_window(bt, k) * z[k] * std::cos(kPi / 72 * (2 * k + 19) * (2 * i + 1));
          // Scaling by 1/9 and 1/32768 maps 16-bit samples to the spectrum's units.
          lines[18 * sb + i] = sum / 9 / 32768;
        }
      }
    }
    // Long, start and stop blocks get eight butterflies at each of the 31 subband boundaries;
    // short blocks get none.
    if (bt != 2) {
      static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
      for (int b = 1; b < 32; ++b)
        for (int k = 0; k < 8; ++k) {
          const double cs = 1 / std::sqrt(1 + c[k] * c[k]), ca = c[k] / std::sqrt(1 + c[k] * c[k]);
          const double lo = lines[18 * b - 1 - k], up = lines[18 * b + k];
          lines[18 * b - 1 - k] = lo * cs + up * ca;
          lines[18 * b + k] = up * cs - lo * ca;
        }
    }
    // The current slots become the overlap for the channel's next granule.
    std::memcpy(previous, current, sizeof previous);
  }
};

TEST(Filterbank, PolyphaseMatchesTheDirectSum) {
  const auto x = noise(512, 7, 32767);
  double out[32];
  polyphase_window(x.data(), out);
  // The tolerance scales 1e-9 by the full 16-bit range.
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(out[i], direct_subband(x.data(), i), 1e-9 * 32768) << "subband " << i;
}

TEST(Filterbank, SpectrumMatchesTheDirectFormulasForEveryBlockType) {
  struct edge_case {
    int lowpass_subband, highpass_subband;
    float lowpass_start, lowpass_end, highpass_start, highpass_end;
  };
  const edge_case edges[] = {{32, -1, 0, 0, 0, 0},
                             {20, 2, static_cast<float>(16.25 / 31), static_cast<float>(20.0 / 31), static_cast<float>(2.0 / 31),
                              static_cast<float>(4.75 / 31)}};
  // Granule (frame, gr, ch) takes entry (2 * frame + gr + ch) % 8, so each channel passes through
  // start, short, stop and long neighbours.
  const int block_sequence[] = {0, 1, 2, 2, 3, 0, 2, 3};
  for (const edge_case& e : edges) {
    bank b(2, 2);
    b.settings.lowpass_subband = e.lowpass_subband;
    b.settings.highpass_subband = e.highpass_subband;
    b.settings.lowpass_start = e.lowpass_start;
    b.settings.lowpass_end = e.lowpass_end;
    b.settings.highpass_start = e.highpass_start;
    b.settings.highpass_end = e.highpass_end;
    // One reference per channel, since each channel keeps its own overlap memory.
    reference_filterbank ref[2];
    // Frame 3 starts at 3456 and reads 1632 samples, ending at exactly 5088.
    const auto input = noise(1152 * 4 + 480, 99);
    const auto input_r = noise(1152 * 4 + 480, 98);
    static mdct_spectrum spectrum;
    for (int frame = 0; frame < 4; ++frame) {
      frame_side_info si{};
      for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) si.gr[gr][ch].block_type = block_sequence[(2 * frame + gr + ch) % 8];
      const int16_t* l = input.data() + 1152 * frame;
      const int16_t* r = input_r.data() + 1152 * frame;
      b.spectrum(l, r, spectrum, &si);
      for (int ch = 0; ch < 2; ++ch) {
        for (int gr = 0; gr < 2; ++gr) {
          double expected[576];
          ref[ch].granule(b.settings, ch == 0 ? l : r, gr, si.gr[gr][ch].block_type, expected);
          for (int i = 0; i < 576; ++i) {
            ASSERT_NEAR(spectrum[gr][ch][i], expected[i], 1e-12) << "frame " << frame << " gr " << gr << " ch " << ch << " line " << i;
          }
        }
      }
    }
  }
}

TEST(Filterbank, CentredSinusoidStaysInItsSubband) {
  for (int band : {0, 1, 7, 16, 30, 31}) {
    std::vector<int16_t> x(512 + 32 * 64);
    // A cosine at (2 * band + 1) / 128 cycles per sample lies at the centre of subband band.
    for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<int16_t>(std::lround(20000 * std::cos(2 * kPi * (2 * band + 1) / 128.0 * n)));
    double energy[32] = {};
    // 64 windows, 32 samples apart, read up to sample 2016 + 511, inside the 2560 samples.
    for (int t = 0; t < 64; ++t) {
      double out[32];
      polyphase_window(x.data() + 32 * t, out);
      for (int i = 0; i < 32; ++i) energy[i] += out[i] * out[i];
    }
    for (int i = 0; i < 32; ++i) {
      if (i == band) continue;
      EXPECT_LT(10 * std::log10(energy[i] / energy[band]), -90.0) << "sinusoid of subband " << band << " in subband " << i;
    }
  }
}

TEST(Filterbank, LowpassZeroesAboveTheEdgeAndLeavesTheButterflyShare) {
  for (int bt : {0, 2}) {
    bank b(2, 1);
    b.settings.lowpass_subband = 20;
    // When start and end are equal, the strict tests in the ramp are never true, so subbands below
    // 20 keep a weight of 1.
    b.settings.lowpass_start = b.settings.lowpass_end = static_cast<float>(20.0 / 31);
    const auto x = noise(kFrameSamples, 5);
    frame_side_info si{};
    si.gr[0][0].block_type = si.gr[1][0].block_type = bt;
    static mdct_spectrum spectrum;
    b.spectrum(x.data(), nullptr, spectrum, &si);
    for (int gr = 0; gr < 2; ++gr) {
      const double* lines = spectrum[gr][0];
      if (bt == 0) {
        for (int k = 0; k < 8; ++k) EXPECT_NE(lines[360 + k], 0.0) << "line " << 360 + k;
        for (int i = 368; i < 576; ++i) ASSERT_EQ(lines[i], 0.0) << "line " << i;
      } else {
        // Short blocks have no butterflies, so everything from subband 20 up is zero.
        for (int i = 360; i < 576; ++i) ASSERT_EQ(lines[i], 0.0) << "line " << i;
      }
      EXPECT_NE(lines[359], 0.0);
    }
  }
}

TEST(Filterbank, TransitionSubbandsAreWeightedByTheCosineRamp) {
  // Short blocks have no butterflies, so each subband's lines scale by its own factor once
  // both granules of the window carry weighted samples.
  const auto x = noise(kFrameSamples * 2, 11);
  static mdct_spectrum plain, weighted;
  frame_side_info si{};
  for (auto& gr : si.gr) gr[0].block_type = 2;
  bank unfiltered(2, 1);
  unfiltered.spectrum(x.data(), nullptr, plain, &si);
  unfiltered.spectrum(x.data() + 1152, nullptr, plain, &si);
  bank b(2, 1);
  encoder_settings& settings = b.settings;
  settings.lowpass_subband = 26;
  settings.lowpass_start = static_cast<float>(21.25 / 31);
  settings.lowpass_end = static_cast<float>(26.0 / 31);
  settings.highpass_subband = 1;
  settings.highpass_start = static_cast<float>(1.0 / 31);
  settings.highpass_end = static_cast<float>(4.75 / 31);
  b.spectrum(x.data(), nullptr, weighted, &si);
  b.spectrum(x.data() + 1152, nullptr, weighted, &si);
  for (int sb = 0; sb < 32; ++sb) {
    const double xs = sb / 31.0;
    double w = 1;
    // Highpass subband 1 zeroes subbands 0 and 1, and lowpass 26 zeroes 26 to 31; subband 24, for
    // example, is weighted cos(pi/2 * (24 - 21.25) / 4.75) = 0.615.
    if (sb <= 1 || sb >= 26) w = 0;
    if (xs > 21.25 / 31 && xs < 26.0 / 31) w *= std::cos(kPi / 2 * (xs - settings.lowpass_start) / (settings.lowpass_end - settings.lowpass_start));
    if (xs > 1.0 / 31 && xs < 4.75 / 31) w *= std::cos(kPi / 2 * (settings.highpass_end - xs) / (settings.highpass_end - settings.highpass_start));
    for (int i = 0; i < 18; ++i) {
      // Only granule 1 of the second frame is compared, after both windows it overlaps were
      // weighted.
      EXPECT_NEAR(weighted[1][0][18 * sb + i], w * plain[1][0][18 * sb + i], 1e-12) << "subband " << sb;
    }
  }
}

TEST(Filterbank, OneGranuleFramesJoinLikeTwoGranuleFrames) {
  // The last two-granule frame starts at 2304 and reads 1632 samples, ending at 576 * 6 + 480.
  const auto x = noise(576 * 6 + 480, 3);
  static mdct_spectrum two, one;
  // Zeroed side info gives long blocks throughout.
  frame_side_info si{};
  bank two_granules(2, 1);
  std::vector<double> joined, separate;
  for (int f = 0; f < 3; ++f) {
    two_granules.spectrum(x.data() + 1152 * f, nullptr, two, &si);
    for (int gr = 0; gr < 2; ++gr) joined.insert(joined.end(), two[gr][0], two[gr][0] + 576);
  }
  bank one_granule(1, 1);
  for (int f = 0; f < 6; ++f) {
    one_granule.spectrum(x.data() + 576 * f, nullptr, one, &si);
    separate.insert(separate.end(), one[0][0], one[0][0] + 576);
  }
  ASSERT_EQ(joined.size(), separate.size());
  // Exact equality: a one-granule stream must carry its overlap between frames just as the
  // two-granule stream does between its granules.
  for (size_t i = 0; i < joined.size(); ++i) ASSERT_EQ(joined[i], separate[i]) << "line " << i;
}

}  // namespace
