// The whole signal path with a plain stand-in for the frame driver: samples go through the
// sample buffer (with resampling), the filterbank and MDCT, a fixed-step quantiser written
// here, the formatter and the flush; libmad decodes the stream, and the sound must come
// back at its level and frequency, with the last input samples inside the stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bitstream/bit_buffer.h"
#include "bitstream/l3_formatter.h"
#include "encoder/encoder_state.h"
#include "encoder/frame_driver.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "layer3/mpeg_tables.h"
#include "signal_path/filterbank.h"
#include "signal_path/sample_buffer.h"
#include "tests/bitstream/stream_builder.h"
#include "tests/support/mad_decode.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGlobalGain = 158;  // finest step 2^-13 of full scale: noise near -80 dB

int carried_main_data_begin = 0;

// The smallest escape table that holds every value of the granule.
int table_for(const int* ix, int count) {
  int largest = 0;
  for (int i = 0; i < count; ++i) largest = std::max(largest, std::abs(ix[i]));
  for (int t = 24; t < 32; ++t) {
    if (largest - 15 <= huff_code_tables[t].escape_limit) return t;
  }
  return 31;
}

}  // namespace

// Stands in for the frame driver: long blocks, one global gain, no scalefactors.
int encode_frame(const int16_t* left, const int16_t* right, uint8_t* out) {
  static mdct_spectrum spectrum;
  auto frame = signal_test::new_frame();
  frame_side_info& si = frame->si;
  compute_spectrum(left, right, spectrum, &si);
  // A plain rate loop: the finest step whose frame fits the main-data space.
  for (int gain = kGlobalGain;; gain += 2) {
    const double step = std::pow(2.0, (gain - 210) / 4.0);
    for (int gr = 0; gr < settings.granules; ++gr) {
      for (int ch = 0; ch < settings.out_channels; ++ch) {
        int* ix = frame->ix[gr][ch];
        int last = -1;
        for (int i = 0; i < 576; ++i) {
          const double x = spectrum[gr][ch][i];
          const int q = static_cast<int>(std::lround(std::pow(std::fabs(x) / step, 0.75)));
          ix[i] = x < 0 ? -q : q;
          if (q != 0) last = i;
        }
        granule_info& gi = si.gr[gr][ch];
        const int big_values = (last + 2) / 2;
        signal_test::long_granule(gi, big_values, table_for(ix, 2 * big_values), gain);
        signal_test::finish_granule(gi, ix, the_frame_header.version_id, gr, si.scfsi[ch], sfb_bounds);
      }
    }
    if (signal_test::fill_with_stuffing(*frame, settings, the_frame_header)) break;
  }
  int bits = 0, mean = 0;
  compute_frame_bits(&settings, &the_frame_header, &bits, &mean);
  si.main_data_begin = carried_main_data_begin;
  const codec_status st = write_l3_frame(&the_encoder.formatter, &the_encoder.side_info_queue, &the_encoder.output_bits,
                                         &settings, &sfb_bounds, bits, &the_frame_header, frame->ix, &si, frame->sf);
  EXPECT_TRUE(st.ok()) << st.what;
  carried_main_data_begin = si.main_data_begin;
  const int n = bs_copy_out(out, &the_encoder.output_bits);
  bs_rewind(&the_encoder.output_bits);
  settings.frame_num += 1;
  return n;
}

namespace {

struct chain_case {
  int input_rate;
  int output_rate;
  int samplerate_index;
  int channels;
  int samples;
};

// Silence up to `onset`, then a 1 kHz sine of amplitude 0.5 up to the last sample.
std::vector<int16_t> tone_after(int samples, int onset, int rate) {
  std::vector<int16_t> x(static_cast<size_t>(samples));
  for (int n = onset; n < samples; ++n) x[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * kPi * 1000.0 * n / rate)));
  return x;
}

constexpr int kGuardBytes = 64;
constexpr uint8_t kGuard = 0xA5;

// Encodes in reads of `read_samples` per channel (a frame's worth when 0) into an output
// buffer of `buffer_bytes`, followed by guard bytes that no call may touch.
std::string encode(const chain_case& c, const std::vector<int16_t>& left, const std::vector<int16_t>& right,
                   int read_samples = 0, int buffer_bytes = 16384) {
  signal_test::stream_config config;
  config.version_id = c.output_rate > 24000 ? 1 : 0;
  config.samplerate_index = c.samplerate_index;
  config.bitrate_index = 14;
  config.mode = c.channels == 1 ? MODE_MONO : MODE_STEREO;
  // The sample buffer and its flush still work on the run's global records.
  load_default_settings();
  signal_test::configure_stream(config, &settings, &the_frame_header, &sfb_bounds);
  bs_reset_formatter(&the_encoder.side_info_queue);
  formatter_init(&the_encoder.formatter);
  EXPECT_TRUE(bs_open(&the_encoder.output_bits));
  settings.silent = 1;
  settings.input_rate_hz = c.input_rate;
  settings.output_rate_hz = c.output_rate;
  settings.rate_ratio = c.input_rate == c.output_rate ? 1.0f : static_cast<float>(c.input_rate) / static_cast<float>(c.output_rate);
  settings.lowpass_subband = 32;
  settings.highpass_subband = -1;
  // Re-arm the buffer and the resampler for a new run, the way a run's second frame does.
  settings.frame_num = 1;
  int used = 0;
  (void)encode_samples(nullptr, nullptr, 0, nullptr, 0);
  for (int ch = 0; ch < 2; ++ch) resample_channel(nullptr, 0, nullptr, 0, &used, ch);
  settings.frame_num = 0;
  carried_main_data_begin = 0;

  std::string mp3;
  std::vector<uint8_t> out(static_cast<size_t>(buffer_bytes + kGuardBytes), kGuard);
  const auto take = [&](int bytes) {
    ASSERT_LE(bytes, buffer_bytes);
    mp3.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(bytes));
    for (int i = buffer_bytes; i < buffer_bytes + kGuardBytes; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], kGuard) << "guard byte " << i - buffer_bytes;
  };
  const int read = read_samples > 0 ? read_samples : settings.frame_size;  // the entry reads a frame per call
  for (int pos = 0; pos <= c.samples; pos += read) {
    const int n = std::min(read, c.samples - pos);
    int taken = 0;
    do {
      const encode_result r = encode_samples(left.data() + pos + taken, right.data() + pos + taken, n - taken, out.data(), buffer_bytes);
      take(r.bytes_written);
      taken += r.samples_consumed;
    } while (taken < n);
  }
  for (bool done = false; !done;) {
    const flush_result r = flush_encoder(out.data(), buffer_bytes);
    take(r.bytes_written);
    done = r.done;
  }
  return mp3;
}

int first_above(const std::vector<double>& x, double threshold) {
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > threshold) return static_cast<int>(i);
  return -1;
}

TEST(SignalChain, ToneComesBackWholeUpToTheLastInputSample) {
  const chain_case cases[] = {
      {44100, 44100, 0, 1, 20000},  {44100, 44100, 0, 2, 23456}, {48000, 48000, 1, 1, 1152 * 12},
      {22050, 22050, 0, 1, 15001},  {48000, 44100, 0, 1, 21111}, {88200, 44100, 0, 1, 30000},
      {44100, 48000, 1, 1, 19999},  {32000, 22050, 0, 2, 17000},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate) + ", " + std::to_string(c.samples) + " samples");
    const int onset = 3000;
    const auto left = tone_after(c.samples + 1152, onset, c.input_rate);
    const auto mp3 = encode(c, left, left);
    const auto r = velk_test::mad_decode(mp3);
    for (const auto& e : r.errors) ADD_FAILURE() << e;
    ASSERT_EQ(r.channels, c.channels);
    const std::vector<double>& y = r.pcm[0];
    const double ratio = static_cast<double>(c.input_rate) / c.output_rate;
    // The decoder's delay: roughly at the tone's onset, exactly where the steady tone fits.
    const int rough = first_above(y, 8000) - static_cast<int>(std::lround(onset / ratio));
    ASSERT_GT(rough, 0);
    int delay = rough;
    double best = 1e300;
    for (int d = rough - 40; d <= rough + 40; ++d) {
      double e = 0;
      for (int n = 6000; n < 7000; ++n) {
        const double expected = 16384 * std::sin(2 * kPi * 1000.0 * (n - d) * ratio / c.input_rate);
        e += (y[static_cast<size_t>(n)] - expected) * (y[static_cast<size_t>(n)] - expected);
      }
      if (e < best) {
        best = e;
        delay = d;
      }
    }
    // Every input sample is in the stream: the decoded tone lasts up to the last one.
    const int end = static_cast<int>((c.samples - 1) / ratio) + delay;
    ASSERT_LT(end, static_cast<int>(y.size())) << "decoded " << y.size() << " samples, delay " << delay;
    double err = 0, ref = 0;
    for (int n = end - 400; n <= end - 20; ++n) {
      const double t = (n - delay) * ratio;
      const double expected = 16384 * std::sin(2 * kPi * 1000.0 * t / c.input_rate);
      err += (y[static_cast<size_t>(n)] - expected) * (y[static_cast<size_t>(n)] - expected);
      ref += expected * expected;
    }
    EXPECT_LT(10 * std::log10(err / ref), -30.0) << "the tone does not reach the end of the input";
    // Level of the steady tone.
    double level = 0;
    const int a = static_cast<int>(onset / ratio) + delay + 1000, b = end - 1000;
    for (int n = a; n < b; ++n) level += y[static_cast<size_t>(n)] * y[static_cast<size_t>(n)];
    EXPECT_NEAR(10 * std::log10(level / (b - a) / (16384.0 * 16384.0 / 2)), 0.0, 0.1);
    if (c.channels == 2) {
      EXPECT_EQ(r.pcm[1], r.pcm[0]);
    }
  }
}

}  // namespace

// A read at a tiny input rate becomes more frames than any buffer holds: the encoder fills
// the buffer it is given and no further, and the stream does not depend on how the input or
// the output was split over the calls.
TEST(SignalChain, AnOutputBufferOfOneFrameBoundTakesTheSameStreamInMoreCalls) {
  const chain_case cases[] = {
      {2000, 48000, 1, 2, 2500},  // 24 frames of 960 bytes from each read of 1152 samples
      {100, 16000, 2, 1, 120},    // 160 output samples per input sample
      {44100, 44100, 0, 2, 9000},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input_rate) + " -> " + std::to_string(c.output_rate));
    std::vector<int16_t> left(static_cast<size_t>(c.samples)), right(left.size());
    for (size_t n = 0; n < left.size(); ++n) {
      left[n] = static_cast<int16_t>(std::lround(12000 * std::sin(0.3 * static_cast<double>(n))));
      right[n] = static_cast<int16_t>(std::lround(9000 * std::cos(0.2 * static_cast<double>(n))));
    }
    const std::string whole = encode(c, left, right, c.samples, 1 << 23);
    const std::string small = encode(c, left, right, 1152, kMaxFrameOutputBytes);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(whole.size(), static_cast<size_t>(kMaxFrameOutputBytes));  // the small buffer needed more calls
    EXPECT_TRUE(small == whole) << small.size() << " bytes in small calls, " << whole.size() << " in one";
    EXPECT_TRUE(velk_test::mad_decode(small).errors.empty());
  }
}
