// The decoder against the reference decoder on frames written by the test-side writer:
// every version and rate, long, start, short, stop and mixed blocks, mid/side and
// intensity stereo, scfsi, preemphasis, CRC and the bit reservoir; and, where the
// reference decoder misses the standard (the top band of intensity stereo), against
// values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder/dec_interface.h"
#include "layer3/frame_analysis_record.h"
#include "tests/decoder/decode_helpers.h"
#include "tests/decoder/frame_writer.h"
#include "tests/support/mad_decode.h"

namespace velk_test {
namespace {

struct stream_case {
  const char* name;
  int version;
  int rate_code;
  int mode;
  int mode_extension;
  std::vector<int> blocks;   // block type per frame, repeated
  int mixed;                 // short blocks are mixed
  int crc;
  int bitrate_index;
  // MPEG-2 intensity channel: int_scalefac_compress (scalefac_compress / 2) giving its slen
  // values, with positions over their whole range; -1 keeps them at slen 3 and below 7.
  int intensity_slen_code = -1;
  int global_gain = 150;     // lowest global_gain of the frames
};

// Right-channel intensity positions must stay within what both decoders read alike.
constexpr int kMpeg1IntensityCompress = 13;          // slen 3 and 3
constexpr int kMpeg2IntensityCompress = 2 * 129;     // slen 3, 3, 3 (row 3)

std::vector<frame_spec> make_frames(const stream_case& c, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  const bool intensity = c.mode == 1 && (c.mode_extension & 1);
  const bool full_range = c.version != 1 && c.intensity_slen_code >= 0;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.version = c.version;
    f.rate_code = c.rate_code;
    f.mode = c.mode;
    f.mode_extension = c.mode_extension;
    f.crc = c.crc;
    f.bitrate_index = c.bitrate_index;
    const int granules = f.granules();
    for (int gr = 0; gr < granules; ++gr) {
      const int block = c.blocks[static_cast<size_t>((k * granules + gr) % static_cast<int>(c.blocks.size()))];
      for (int ch = 0; ch < f.channels(); ++ch) {
        granule_spec& g = f.gr[gr][ch];
        g.block_type = block;
        g.mixed_block_flag = block == 2 ? c.mixed : 0;
        g.global_gain = c.global_gain + static_cast<int>(rng() % 10);
        g.scalefac_scale = static_cast<int>(rng() % 2);
        g.count1table_select = static_cast<int>(rng() % 2);
        g.region0_count = static_cast<int>(rng() % 8);
        g.region1_count = static_cast<int>(rng() % 6);
        for (int w = 0; w < 3; ++w) g.subblock_gain[w] = block == 2 ? static_cast<int>(rng() % 3) : 0;
        const bool is_channel = intensity && ch == 1;
        if (f.version == 1) {
          g.scalefac_compress = is_channel ? kMpeg1IntensityCompress : static_cast<int>(rng() % 16);
          g.preflag = block != 2 && rng() % 3 == 0;
        } else {
          const int code = c.intensity_slen_code >= 0 ? 2 * c.intensity_slen_code : kMpeg2IntensityCompress;
          g.scalefac_compress = is_channel ? code + static_cast<int>(rng() % 2) : static_cast<int>(rng() % 512);
        }
        random_scalefactors(f, gr, ch, &rng, is_channel && !full_range ? 7 : 1 << 30);
        if (f.version == 1 && gr == 1 && block != 2 && f.gr[0][ch].block_type != 2 && rng() % 2) {
          f.scfsi[ch] = static_cast<int>(rng() % 16);
          // Groups taken over from granule 0 hold granule 0's values.
          static const int group_start[5] = {0, 6, 11, 16, 21};
          for (int gi = 0; gi < 4; ++gi) {
            if (f.scfsi[ch] & (8 >> gi)) {
              for (int b = group_start[gi]; b < group_start[gi + 1]; ++b) g.scalefactors[static_cast<size_t>(b)] = f.gr[0][ch].scalefactors[static_cast<size_t>(b)];
            }
          }
        }
        // The intensity channel carries data in its lowest bands only; with positions over
        // their whole range, in the bands of its first partition only (the first 36 lines at
        // every rate): a 5-bit scalefactor read as the gain of a band below the intensity
        // bound can take it 2^-38 down, which the reference decoder does not reproduce.
        const int pairs = !is_channel ? 40 + static_cast<int>(rng() % 80)
                          : full_range ? 6 + static_cast<int>(rng() % 13)
                                       : 10 + static_cast<int>(rng() % 20);
        const int quads = is_channel ? 0 : static_cast<int>(rng() % 30);
        g.values = random_values(&rng, pairs, rng() % 4 == 0 ? 300 : 20, quads);
      }
    }
    frames.push_back(f);
  }
  return frames;
}

class HandMadeStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(HandMadeStream, DecodesLikeTheReferenceDecoder) {
  const stream_case& c = GetParam();
  const std::string mp3 = write_stream(make_frames(c, 14, 1234));
  const mad_result mad = mad_decode(mp3);
  ASSERT_TRUE(mad.errors.empty()) << mad.errors.front();
  const decoded_stream ours = decode_with_velk(mp3, {1000, 1, 7, 333});
  EXPECT_EQ(ours.frames, mad.frames);
  ASSERT_EQ(ours.channels, mad.channels);
  ASSERT_EQ(ours.pcm[0].size(), mad.pcm[0].size());
  const pcm_match m = compare_pcm(ours.pcm, mad.pcm);
  EXPECT_GE(m.fraction(), 0.999) << "worst difference " << m.worst << ", rms " << m.reference_rms;
  EXPECT_LE(m.worst, 2.0);
  EXPECT_GT(m.reference_rms, 100.0) << "the stream should not be near silence";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HandMadeStream,
    ::testing::Values(
        stream_case{"mpeg1_44k_mono_long", 1, 0, 3, 0, {0}, 0, 0, 14},
        stream_case{"mpeg1_48k_stereo_switching", 1, 1, 0, 0, {0, 1, 2, 2, 3, 0}, 0, 1, 14},
        stream_case{"mpeg1_32k_mid_side_mixed", 1, 2, 1, 2, {0, 1, 2, 3}, 1, 0, 14},
        stream_case{"mpeg1_44k_intensity", 1, 0, 1, 1, {0, 1, 2, 3}, 0, 0, 14},
        stream_case{"mpeg1_48k_intensity_mid_side_mixed", 1, 1, 1, 3, {1, 2, 3, 0}, 1, 0, 14},
        stream_case{"mpeg1_44k_dual_channel", 1, 0, 2, 0, {0}, 0, 0, 14},
        stream_case{"mpeg2_22k_stereo_switching_crc", 2, 0, 0, 0, {0, 1, 2, 3}, 0, 1, 14},
        stream_case{"mpeg2_24k_intensity_mid_side", 2, 1, 1, 3, {0, 0, 1, 2, 3}, 0, 0, 14},
        stream_case{"mpeg2_16k_mono_mixed", 2, 2, 3, 0, {1, 2, 3}, 1, 0, 14},
        stream_case{"mpeg2_22k_intensity_short", 2, 0, 1, 1, {2}, 0, 0, 14},
        stream_case{"mpeg25_11k_stereo", 25, 0, 0, 0, {0, 1, 2, 3}, 0, 0, 14},
        stream_case{"mpeg25_12k_mid_side", 25, 1, 1, 2, {0, 1, 2, 3}, 0, 1, 14},
        stream_case{"mpeg25_8k_mono", 25, 2, 3, 0, {0, 1, 2, 3}, 0, 0, 14},
        stream_case{"mpeg25_8k_short", 25, 2, 3, 0, {2}, 0, 0, 14},
        stream_case{"mpeg2_22k_mixed", 2, 0, 3, 0, {2}, 1, 0, 14}),
    [](const ::testing::TestParamInfo<stream_case>& info) { return std::string(info.param.name); });

// MPEG-2 intensity positions over the whole range of their partition's slen, so that the
// largest one, which marks a band as not intensity coded, turns up often; partitions of
// slen 0 carry only that mark. Two gains are set to keep the streams between near silence
// and half of full scale.
INSTANTIATE_TEST_SUITE_P(
    Mpeg2IntensityPositions, HandMadeStream,
    ::testing::Values(
        stream_case{"slen1_long", 2, 0, 1, 1, {0}, 0, 0, 14, 43},               // slen 1, 1, 1
        stream_case{"slen2_short", 2, 1, 1, 1, {2}, 0, 0, 14, 86, 156},         // slen 2, 2, 2
        stream_case{"slen3_switching_ms", 2, 2, 1, 3, {0, 1, 2, 3}, 0, 0, 14, 129, 144},  // slen 3, 3, 3
        stream_case{"slen4_long_ms", 2, 0, 1, 3, {0, 3}, 0, 0, 14, 172},        // slen 4, 4, 4
        stream_case{"slen4_5_5_short", 25, 0, 1, 1, {2, 2, 0}, 0, 0, 14, 179},  // slen 4, 5, 5
        stream_case{"slen1_2_3_mixed", 2, 0, 1, 1, {2}, 1, 0, 14, 51},          // slen 1, 2, 3
        stream_case{"row4_slen3_2_1_0", 2, 1, 1, 1, {0, 2}, 0, 0, 14, 180 + 57},  // slen 3, 2, 1, 0
        stream_case{"row5_slen2_1_0", 25, 2, 1, 3, {0, 2}, 0, 0, 14, 244 + 7}),   // slen 2, 1, 0
    [](const ::testing::TestParamInfo<stream_case>& info) { return std::string(info.param.name); });

// The top band (long 21, short 12) carries no scalefactor, so no intensity position is
// sent for it. Only the first channel has values, all in that band; the second channel
// has none and every position it sends is `position` (capped by its slen), so the band's
// ratios alone make the two channels of the decoded samples.
struct top_band_case {
  const char* name;
  int version;
  int rate_code;
  int mode_extension;
  int block;
  int mixed;
  int intensity_compress;   // scalefac_compress of the second channel
  int position;
  double right_over_left;   // of the decoded samples
  bool like_reference;      // the reference decoder gives the same
};

class IntensityTopBand : public ::testing::TestWithParam<top_band_case> {};

TEST_P(IntensityTopBand, TakesTheRatiosOfItsVersion) {
  const top_band_case& c = GetParam();
  std::mt19937 rng(11);
  std::vector<frame_spec> frames(4);
  for (frame_spec& f : frames) {
    f.version = c.version;
    f.rate_code = c.rate_code;
    f.mode = 1;
    f.mode_extension = c.mode_extension;
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        granule_spec& g = f.gr[gr][ch];
        g.block_type = c.block;
        g.mixed_block_flag = c.mixed;
        g.global_gain = 180;
        g.scalefac_compress = ch == 1 ? c.intensity_compress : 0;
        for (int len : scalefactor_lengths(f, gr, ch)) g.scalefactors.push_back(std::min(c.position, (1 << len) - 1));
        g.values.assign(576, 0);
        if (ch == 1) continue;
        // The top band's lines in transmission order: a short band sends its three windows
        // one after the other.
        const int top = c.block == 2 ? 3 * short_band_starts(f)[12] : long_band_starts(f)[21];
        for (int i = top; i < 576; ++i) {
          const int magnitude = 1 + static_cast<int>(rng() % 3);
          g.values[static_cast<size_t>(i)] = rng() % 2 ? magnitude : -magnitude;
        }
      }
    }
  }
  const std::string mp3 = write_stream(frames);
  const decoded_stream ours = decode_with_velk(mp3);
  ASSERT_EQ(ours.channels, 2);
  const std::vector<double>& left = ours.pcm[0];
  const std::vector<double>& right = ours.pcm[1];
  ASSERT_EQ(left.size(), right.size());
  double left_peak = 0;
  double right_peak = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    left_peak = std::max(left_peak, std::abs(left[i]));
    right_peak = std::max(right_peak, std::abs(right[i]));
  }
  EXPECT_GT(std::max(left_peak, right_peak), 300.0) << "the top band should be heard";
  EXPECT_LT(std::max(left_peak, right_peak), 32767.0) << "clipping would hide the ratio";
  if (c.right_over_left == 1.0) {
    EXPECT_EQ(left, right);
  } else {
    // Each channel's output step truncates on its own.
    const double g = c.right_over_left;
    size_t off = 0;
    for (size_t i = 0; i < left.size(); ++i) off += std::abs(right[i] - g * left[i]) > 1.0 + g;
    EXPECT_EQ(off, 0u) << "of " << left.size() << " samples";
  }
  if (!c.like_reference) return;
  const mad_result mad = mad_decode(mp3);
  ASSERT_TRUE(mad.errors.empty()) << mad.errors.front();
  const pcm_match m = compare_pcm(ours.pcm, mad.pcm);
  EXPECT_GE(m.fraction(), 0.999) << "worst difference " << m.worst;
}

// The second channel sends no value, so the intensity region starts at band 0 and the top
// band takes the position of the band below, as its version reads it. MPEG-2 and 2.5
// (ratios k_L, k_R of 13818-3, io = 2^-1/4 at intensity_scale 0, 2^-1/2 at 1): an odd
// position p gives right/left = io^-(p+1)/2, an even one io^(p/2); a partition below of
// slen 0 sends only its "not intensity coded" value 0, which leaves the band alone: the
// right channel stays silent, or with mid/side equals the left. MPEG-1 (tan ratios): 2 gives
// right/left = 1/tan(2 pi/12), 7 leaves the band alone. The reference decoder takes
// position 0 for the top band in every version, so it is asked only where the position
// below is 0 and legal.
INSTANTIATE_TEST_SUITE_P(
    Versions, IntensityTopBand,
    ::testing::Values(
        top_band_case{"mpeg2_22k_long", 2, 0, 1, 0, 0, 2 * 129, 2, std::pow(2.0, -0.25), false},
        top_band_case{"mpeg2_24k_short_mid_side", 2, 1, 3, 2, 0, 2 * 129 + 1, 5, std::pow(2.0, 1.5), false},
        top_band_case{"mpeg2_16k_mixed", 2, 2, 1, 2, 1, 2 * 129, 1, std::pow(2.0, 0.25), false},
        top_band_case{"mpeg2_22k_long_slen0_below", 2, 0, 1, 0, 0, 2 * (180 + 57), 2, 0.0, false},
        top_band_case{"mpeg2_24k_short_slen0_below", 2, 1, 3, 2, 0, 2 * (180 + 57) + 1, 2, 1.0, false},
        top_band_case{"mpeg25_8k_long", 25, 2, 1, 0, 0, 2 * 129 + 1, 3, 2.0, false},
        top_band_case{"mpeg25_11k_short", 25, 0, 1, 2, 0, 2 * 129, 4, std::pow(2.0, -0.5), false},
        top_band_case{"mpeg2_22k_long_position0", 2, 0, 1, 0, 0, 2 * 129, 0, 1.0, true},
        top_band_case{"mpeg25_12k_short_mid_side_position0", 25, 1, 3, 2, 0, 2 * 129 + 1, 0, 1.0, true},
        top_band_case{"mpeg1_44k_long", 1, 0, 1, 0, 0, 13, 2, std::sqrt(3.0), false},
        top_band_case{"mpeg1_48k_short_left_alone", 1, 1, 1, 2, 0, 13, 7, 0.0, false}),
    [](const ::testing::TestParamInfo<top_band_case>& info) { return std::string(info.param.name); });

// Granule 0's lines after the stereo steps, as the decoder hands them to the analyzer, in
// the stream's last frame.
struct stereo_lines {
  int frames = 0;
  int messages = 0;
  std::vector<double> lines[2];
};

stereo_lines decode_stereo_lines(const std::string& mp3) {
  auto state = std::make_unique<dec_state>();
  auto record = std::make_unique<frame_analysis>();
  dec_init(state.get());
  state->observer = record.get();
  std::vector<int16_t> out(2 * 2304);
  stereo_lines result;
  const uint8_t* input = reinterpret_cast<const uint8_t*>(mp3.data());
  int input_size = static_cast<int>(mp3.size());
  for (;;) {
    int bytes = 0;
    const int r = dec_decode(state.get(), input, input_size, out.data(), static_cast<int>(out.size() * 2), &bytes);
    input = nullptr;
    input_size = 0;
    result.messages += state->messages.count;
    if (r != DEC_OK) break;
    result.frames += bytes > 0;
  }
  for (int ch = 0; ch < 2; ++ch) {
    const double* lines = record->decoder_mdct[0][ch];
    result.lines[ch].assign(lines, lines + kGranuleLines);
  }
  return result;
}

// The top band line by line, in the three cases an MPEG-2 or 2.5 granule can meet: the
// intensity region starts at the top band itself, so the band below is a stereo band and
// its scalefactor no position (position 0, both channels equal); it starts lower and the
// band below has a legal position (the top band takes it); or the band below sends its
// "not intensity coded" value (the top band is left alone, mid/side included where the
// frame has it). The first channel has values in the top band only; the second has one
// value at the start of the band below in the windows of `bound_windows` (bit w; long
// blocks bit 0), none elsewhere, and sends `below_position` as the scalefactor of the band
// below in every window, 0 for every other band. Both channels run at the gain at which a
// quantised value q decodes to q^4/3, so a line of the top band must come out as
// q^4/3 times the row's factor of its channel and window, worked out from the ratios of
// 13818-3 (io = 2^-1/4 at intensity_scale 0, 2^-1/2 at 1; position 0: k_L = k_R = 1; odd p:
// k_L = io^((p+1)/2); even p: k_R = io^(p/2)); a band left alone with mid/side holds
// (mid + side)/sqrt 2 with a silent side. MPEG-1 keeps the band below's scalefactor as the
// top band's position, also where the intensity region starts at the top band.
struct top_lines_case {
  const char* name;
  int version;
  int rate_code;
  int mode_extension;
  int block;
  int mixed;
  int intensity_compress;   // scalefac_compress of the second channel
  int below_position;
  int bound_windows;
  double left[3];           // per window; long blocks use the first
  double right[3];
};

class IntensityTopBandLines : public ::testing::TestWithParam<top_lines_case> {};

TEST_P(IntensityTopBandLines, FollowTheRuleOfTheBoundAndThePositionBelow) {
  const top_lines_case& c = GetParam();
  const bool short_block = c.block == 2;
  std::mt19937 rng(23);
  frame_spec f;
  f.version = c.version;
  f.rate_code = c.rate_code;
  f.mode = 1;
  f.mode_extension = c.mode_extension;
  const int* ls = long_band_starts(f);
  const int* ss = short_band_starts(f);
  const int windows = short_block ? 3 : 1;
  // Transmission index of line j of a band in window w: a short band sends its windows one
  // after the other, a mixed block's short bands start where its long part ends.
  const auto sent = [&](int band, int w, int j) {
    return short_block ? 3 * ss[band] + w * (ss[band + 1] - ss[band]) + j : ls[band] + j;
  };
  // The decoder's line of the same value: short windows interleaved line by line.
  const auto line = [&](int band, int w, int j) { return short_block ? 3 * (ss[band] + j) + w : ls[band] + j; };
  const int top = short_block ? 12 : 21;
  const int width = short_block ? ss[13] - ss[12] : ls[22] - ls[21];
  // The intensity channel's list index of short band b, window w: 3 b + w, less the short
  // bands 0..2 a mixed block's long part (8 long bands in MPEG-1, 6 in MPEG-2) replaces.
  const int offset = c.mixed ? 9 - (f.version == 1 ? 8 : 6) : 0;
  std::vector<int> first(576, 0);
  for (int w = 0; w < windows; ++w) {
    for (int j = 0; j < width; ++j) {
      const int magnitude = 1 + static_cast<int>(rng() % 4);
      first[static_cast<size_t>(sent(top, w, j))] = rng() % 2 ? magnitude : -magnitude;
    }
  }
  for (int gr = 0; gr < f.granules(); ++gr) {
    for (int ch = 0; ch < 2; ++ch) {
      granule_spec& g = f.gr[gr][ch];
      g.block_type = c.block;
      g.mixed_block_flag = c.mixed;
      g.global_gain = 210;  // a gain of 1 on q^4/3, without mid/side
      g.scalefac_compress = ch == 1 ? c.intensity_compress : 0;
      g.scalefactors.assign(scalefactor_lengths(f, gr, ch).size(), 0);
      g.values = ch == 0 ? first : std::vector<int>(576, 0);
      if (ch == 0) continue;
      for (int w = 0; w < windows; ++w) {
        g.scalefactors[static_cast<size_t>(short_block ? 3 * (top - 1) + w - offset : top - 1)] = c.below_position;
        if (c.bound_windows & (1 << w)) g.values[static_cast<size_t>(sent(top - 1, w, 0))] = 1;
      }
    }
  }
  const std::string mp3 = write_stream({f, f});
  const stereo_lines out = decode_stereo_lines(mp3);
  ASSERT_EQ(out.frames, 2);
  EXPECT_EQ(out.messages, 0);
  for (int w = 0; w < windows; ++w) {
    for (int j = 0; j < width; ++j) {
      const int q = first[static_cast<size_t>(sent(top, w, j))];
      const double v = (q < 0 ? -1 : 1) * std::pow(std::abs(q), 4.0 / 3.0);
      const size_t i = static_cast<size_t>(line(top, w, j));
      EXPECT_NEAR(out.lines[0][i], v * c.left[w], 1e-12 * std::abs(v)) << "window " << w << ", line " << j;
      EXPECT_NEAR(out.lines[1][i], v * c.right[w], 1e-12 * std::abs(v)) << "window " << w << ", line " << j;
    }
  }
}

const double kQuarter = std::pow(2.0, -0.25);  // io at intensity_scale 0
const double kHalf = std::pow(2.0, -0.5);      // io at intensity_scale 1; mid/side's 1/sqrt 2
// MPEG-1 position 2: k_L = tan(2 pi/12) / (1 + tan), k_R = 1 / (1 + tan).
const double kTan2 = std::tan(2 * 3.14159265358979323846 / 12);

INSTANTIATE_TEST_SUITE_P(
    Cases, IntensityTopBandLines,
    ::testing::Values(
        // The region starts at the top band: position 0 whatever the band below sends,
        // its "not intensity coded" value included; per window in short blocks.
        top_lines_case{"mpeg2_22k_long_bound_at_top", 2, 0, 1, 0, 0, 2 * 129, 5, 1, {1, 1, 1}, {1, 1, 1}},
        top_lines_case{"mpeg2_24k_short_bound_at_top_mid_side", 2, 1, 3, 2, 0, 2 * 129 + 1, 3, 7, {1, 1, 1},
                       {1, 1, 1}},
        top_lines_case{"mpeg2_16k_mixed_bound_at_top_in_window_0", 2, 2, 1, 2, 1, 2 * 129, 2, 1, {1, 1, 1},
                       {1, kQuarter, kQuarter}},
        top_lines_case{"mpeg25_11k_long_bound_at_top_mid_side", 25, 0, 3, 0, 0, 2 * 129 + 1, 6, 1, {1, 1, 1},
                       {1, 1, 1}},
        top_lines_case{"mpeg2_24k_short_bound_at_top_over_not_intensity_coded", 2, 1, 3, 2, 0, 2 * 129, 7, 2,
                       {kHalf, 1, kHalf}, {kHalf, 1, kHalf}},
        top_lines_case{"mpeg2_22k_long_slen0_below_bound_at_top", 2, 0, 1, 0, 0, 2 * (180 + 57), 0, 1, {1, 1, 1},
                       {1, 1, 1}},
        // The region starts lower: the position of the band below.
        top_lines_case{"mpeg2_22k_long_position_5_below", 2, 0, 1, 0, 0, 2 * 129, 5, 0,
                       {kQuarter * kQuarter * kQuarter, 1, 1}, {1, 1, 1}},
        top_lines_case{"mpeg2_24k_short_position_4_below_mid_side", 2, 1, 3, 2, 0, 2 * 129 + 1, 4, 4, {1, 1, 1},
                       {kHalf * kHalf, kHalf * kHalf, 1}},
        top_lines_case{"mpeg25_8k_short_position_1_below", 25, 2, 1, 2, 0, 2 * 129, 1, 0,
                       {kQuarter, kQuarter, kQuarter}, {1, 1, 1}},
        // The band below is not intensity coded: the top band is left alone.
        top_lines_case{"mpeg2_22k_long_not_intensity_coded_below", 2, 0, 1, 0, 0, 2 * 129, 7, 0, {1, 1, 1},
                       {0, 0, 0}},
        top_lines_case{"mpeg2_16k_mixed_not_intensity_coded_below", 2, 2, 1, 2, 1, 2 * 129 + 1, 7, 0, {1, 1, 1},
                       {0, 0, 0}},
        top_lines_case{"mpeg2_22k_long_slen0_below_mid_side", 2, 0, 3, 0, 0, 2 * (180 + 57), 0, 0,
                       {kHalf, 1, 1}, {kHalf, 1, 1}},
        top_lines_case{"mpeg25_12k_short_slen0_below", 25, 1, 1, 2, 0, 2 * (244 + 7) + 1, 0, 0, {1, 1, 1},
                       {0, 0, 0}},
        // MPEG-1 takes the band below's scalefactor, the region starting at the top band or not.
        top_lines_case{"mpeg1_44k_long_bound_at_top", 1, 0, 1, 0, 0, 13, 2, 1, {kTan2 / (1 + kTan2), 1, 1},
                       {1 / (1 + kTan2), 1, 1}},
        top_lines_case{"mpeg1_48k_short_not_intensity_coded_below", 1, 1, 1, 2, 0, 13, 7, 0, {1, 1, 1},
                       {0, 0, 0}}),
    [](const ::testing::TestParamInfo<top_lines_case>& info) { return std::string(info.param.name); });

// Small frames force main data far back: main_data_begin reaches over more than one frame.
TEST(HandMadeReservoir, MainDataReachingBackOverSeveralFrames) {
  stream_case c{"reservoir", 2, 1, 3, 0, {0}, 0, 0, 6};  // MPEG-2 24 kHz mono at 48 kbit/s: 144-byte frames
  std::vector<frame_spec> frames = make_frames(c, 20, 99);
  std::mt19937 rng(5);
  for (size_t k = 0; k < frames.size(); ++k) {
    // Alternate nearly empty frames with full ones so data pile up in the reservoir.
    granule_spec& g = frames[k].gr[0][0];
    g.values = k % 3 == 2 ? random_values(&rng, 100, 12, 10) : random_values(&rng, 4, 2, 0);
  }
  const std::string mp3 = write_stream(frames);
  const mad_result mad = mad_decode(mp3);
  ASSERT_TRUE(mad.errors.empty()) << mad.errors.front();
  const decoded_stream ours = decode_with_velk(mp3, {50});
  ASSERT_EQ(ours.pcm.size(), 1u);
  const pcm_match m = compare_pcm(ours.pcm, mad.pcm);
  EXPECT_EQ(m.compared, 20u * 576u);
  EXPECT_GE(m.fraction(), 0.999) << "worst " << m.worst;
}

}  // namespace
}  // namespace velk_test
