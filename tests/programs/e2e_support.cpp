/*
 * Runs an encoder on a generated WAV and gathers its exit, MP3 bytes, libmad decoding, frame walk
 * and reported passband, then judges them: signal-to-noise and band power from half-overlapping
 * Hann-windowed FFT blocks, delay by cross-correlation, the frame count, and frame-by-frame stream
 * checks of header fields, padding, length, CRC and main-data back pointers. The stream checks
 * return "" on success and otherwise the first problem prefixed with its frame number.
 */
#include "tests/programs/e2e_support.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>

#include "tests/support/test_files.h"

namespace e2e {

namespace {

// Layer III bitrates in kbps, indexed [version_id][bitrate_index]: version_id 1 is MPEG-1, 0 the
// lower rates; index 0 is free format.
const int kKbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
// FFT length of every spectral measure; a bin spans rate_hz/4096 Hz, about 10.8 Hz at 44.1 kHz.
constexpr int kBlock = 4096;

// In-place iterative radix-2 FFT: the first loop puts the input in bit-reversed order, the second
// combines butterflies of doubling length; the size must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * M_PI / static_cast<double>(len);
    const std::complex<double> wl(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Hann-windowed spectrum of x[start, start + kBlock).
std::vector<std::complex<double>> spectrum(const std::vector<double>& x, int start) {
  std::vector<std::complex<double>> a(kBlock);
  for (int i = 0; i < kBlock; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / kBlock);
    const int k = start + i;
    a[i] = (k >= 0 && k < static_cast<int>(x.size())) ? x[k] * w : 0.0;
  }
  fft(a);
  return a;
}

}  // namespace

// Writes the WAV into a scratch directory that lives only for this call, runs program with
// options, input and output in that order, then reads, decodes and walks the MP3.
encoded encode(const std::string& program, const velk_test::pcm16& pcm, int channels, int rate_hz,
               const std::vector<std::string>& options) {
  velk_test::scratch_dir dir;
  const std::string in = dir.file("in.wav"), out = dir.file("out.mp3");
  velk_test::write_file(in, velk_test::make_wav(pcm, channels, rate_hz));
  std::vector<std::string> argv = {velk_test::program_path(program)};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(in);
  argv.push_back(out);
  encoded e;
  e.run = velk_test::run_program(argv);
  e.mp3 = velk_test::read_file(out);
  e.decoded = velk_test::mad_decode(e.mp3);
  e.walk = velk_test::walk_stream(e.mp3);
  // The stderr line "passband:  A Hz - B Hz", two spaces included, gives the pass-band edges;
  // without it both fields stay as initialized.
  const size_t at = e.run.err.find("passband:  ");
  if (at != std::string::npos) std::sscanf(e.run.err.c_str() + at, "passband:  %lf Hz - %lf Hz", &e.pass_start_hz, &e.pass_end_hz);
  return e;
}

// Correlates input with decoded shifted by 0 to 4000 samples, on every third sample, keeping the
// strongest shift and, on ties, the smaller; n stops 4000 samples before decoded's end so
// decoded[i + d] stays in range.
int find_delay(const std::vector<double>& input, const std::vector<double>& decoded) {
  int best = 0;
  double best_c = -1e300;
  const int n = std::min<int>(static_cast<int>(input.size()), static_cast<int>(decoded.size()) - 4000);
  for (int d = 0; d <= 4000; ++d) {
    double c = 0;
    for (int i = 0; i < n; i += 3) c += input[i] * decoded[i + d];
    if (c > best_c) {
      best_c = c;
      best = d;
    }
  }
  return best;
}

double band_snr_db(const std::vector<double>& input, const std::vector<double>& aligned_decoded, int rate_hz,
                   double max_hz, int from, int to) {
  double signal = 0, noise = 0;
  const int max_bin = static_cast<int>(max_hz / rate_hz * kBlock);
  for (int start = from; start + kBlock <= to; start += kBlock / 2) {
    const auto a = spectrum(input, start), b = spectrum(aligned_decoded, start);
    for (int k = 1; k < max_bin; ++k) {
      signal += std::norm(a[k]);
      noise += std::norm(a[k] - b[k]);
    }
  }
  // The noise floor keeps identical signals at a large finite ratio instead of dividing by zero.
  return 10 * std::log10(signal / std::max(noise, 1e-30));
}

double band_power_db(const std::vector<double>& x, int from, int to, int rate_hz, double lo_hz, double hi_hz) {
  double power = 1e-30;
  const int lo = static_cast<int>(lo_hz / rate_hz * kBlock), hi = static_cast<int>(hi_hz / rate_hz * kBlock);
  for (int start = from; start + kBlock <= to; start += kBlock / 2) {
    const auto a = spectrum(x, start);
    // Bins run from max(lo, 1) to below hi and no further than the Nyquist bin kBlock/2; 200 Hz at
    // 32 kHz starts at bin 25.
    for (int k = std::max(lo, 1); k < hi && k <= kBlock / 2; ++k) power += std::norm(a[k]);
  }
  return 10 * std::log10(power);
}

int expected_frames(int samples, int frame_samples) {
  return (samples + kStreamDelay + frame_samples - 1) / frame_samples;
}

namespace {

// Main data of successive frames: each frame's starts after the previous frame's ends, no
// further back than the field can point, and ends inside its own frame.
class main_data_check {
 public:
  // MPEG-1's back pointer is a 9-bit field (511 bytes), the lower rates' an 8-bit one (255); next
  // must see every frame in stream order.
  main_data_check(int version_id, int channels) : max_back_bytes_(version_id == 1 ? 511 : 255), channels_(channels) {}

  std::string next(const velk_test::frame_fields& f) {
    if (f.main_data_begin > max_back_bytes_) return "back pointer beyond the field";
    // The header's 4 bytes, 2 CRC bytes when protected and the side information; the rest of the
    // frame is main data.
    const long side_bits = 8L * (4 + (f.protection ? 2 : 0) + f.side_info_bytes);
    const long area_bits = 8L * f.length - side_bits;
    long part23 = 0;
    for (int gr = 0; gr < f.granules; ++gr) {
      for (int ch = 0; ch < channels_; ++ch) part23 += f.gr[gr][ch].part2_3_length;
    }
    // With area_start_ 3000 and main_data_begin 10, data starts at bit 2920, refused if the
    // previous data ended at 2950; on the first frame any nonzero pointer gives a negative start
    // and is refused.
    const long start = area_start_ - 8L * f.main_data_begin;
    if (start < previous_end_) {
      return "back pointer " + std::to_string(f.main_data_begin) + " reaches into earlier main data";
    }
    if (start + part23 > area_start_ + area_bits) return "main data runs past its frame";
    previous_end_ = start + part23;
    area_start_ += area_bits;
    return "";
  }

 private:
  int max_back_bytes_, channels_;
  long area_start_ = 0, previous_end_ = 0;  // bits in the concatenated main-data areas
};

// Bytes of a frame of this bitrate without padding.
double nominal_frame_bytes(int version_id, int samplerate_index, int bitrate_index) {
  // kbps times samples per frame over 8 times kHz: 128 kbps at 44.1 kHz MPEG-1 gives 147456/352.8
  // = 417.96 bytes.
  const int frame_samples = version_id == 1 ? 1152 : 576;
  return static_cast<double>(kKbps[version_id][bitrate_index]) * frame_samples /
         (8.0 * kRates[version_id][samplerate_index] / 1000.0);
}

}  // namespace

// padding_mode 0 expects no padding, 1 padding on every frame, 2 padding that spreads the
// fractional byte over the frames.
std::string check_cbr_stream(const std::string& mp3, const velk_test::stream_walk& walk, int version_id, int samplerate_index,
                             int bitrate_index, int mode, int channels, int crc, int padding_mode) {
  if (!walk.problem.empty()) return "walk: " + walk.problem;
  const double nominal = nominal_frame_bytes(version_id, samplerate_index, bitrate_index);
  const int bytes = static_cast<int>(nominal);
  const double fraction = nominal - bytes;
  // With fraction 0.96 the accumulator starts at -0.96, not above -0.04, so the frame is padded
  // and it rises by 0.04; 24 frames in 25 are padded, averaging 417.96 bytes.
  double accumulator = -fraction;
  main_data_check main_data(version_id, channels);

  for (size_t k = 0; k < walk.frames.size(); ++k) {
    const velk_test::frame_fields& f = walk.frames[k];
    const std::string at = "frame " + std::to_string(k) + ": ";
    if (f.version_id != version_id || f.samplerate_index != samplerate_index || f.bitrate_index != bitrate_index ||
        f.mode != mode || f.protection != crc || f.copyright != 0 || f.original != 1 || f.emphasis != 0 ||
        f.private_bit != 0) {
      return at + "header fields";
    }
    if (f.mode_extension != 0 && f.mode_extension != 2) return at + "mode extension";
    if (f.mode_extension == 2 && mode != 1) return at + "mid/side outside joint stereo";
    int padding = 0;
    if (padding_mode == 1) {
      padding = 1;
    } else if (padding_mode == 2 && fraction != 0.0) {
      if (accumulator > fraction - 1.0) {
        accumulator -= fraction;
      } else {
        accumulator += 1.0 - fraction;
        padding = 1;
      }
    } else if (padding_mode == 2) {
      padding = 0;
    }
    if (f.padding != padding) return at + "padding " + std::to_string(f.padding);
    if (f.length != bytes + padding) return at + "length " + std::to_string(f.length);
    if (crc && f.crc != velk_test::frame_crc(mp3, f)) return at + "CRC";
    const std::string problem = main_data.next(f);
    if (!problem.empty()) return at + problem;
  }
  return "";
}

// Frames before first skip the header, bitrate, padding, length and CRC checks but still pass
// through main_data so its positions count them; later frames take any bitrate index 1 to 14, no
// padding, and the truncated nominal length.
std::string check_vbr_stream(const std::string& mp3, const velk_test::stream_walk& walk, size_t first, int version_id,
                             int samplerate_index, int mode, int channels, int crc) {
  if (!walk.problem.empty()) return "walk: " + walk.problem;
  main_data_check main_data(version_id, channels);
  for (size_t k = 0; k < walk.frames.size(); ++k) {
    const velk_test::frame_fields& f = walk.frames[k];
    const std::string at = "frame " + std::to_string(k) + ": ";
    if (k >= first) {
      if (f.version_id != version_id || f.samplerate_index != samplerate_index || f.mode != mode ||
          f.protection != crc || f.copyright != 0 || f.original != 1 || f.emphasis != 0 || f.private_bit != 0) {
        return at + "header fields";
      }
      if (f.bitrate_index < 1 || f.bitrate_index > 14) return at + "bitrate index " + std::to_string(f.bitrate_index);
      if (f.mode_extension != 0 && f.mode_extension != 2) return at + "mode extension";
      if (f.mode_extension == 2 && mode != 1) return at + "mid/side outside joint stereo";
      if (f.padding != 0) return at + "padding in a VBR frame";
      if (f.length != static_cast<int>(nominal_frame_bytes(version_id, samplerate_index, f.bitrate_index))) {
        return at + "length " + std::to_string(f.length);
      }
      if (crc && f.crc != velk_test::frame_crc(mp3, f)) return at + "CRC";
    }
    const std::string problem = main_data.next(f);
    if (!problem.empty()) return at + problem;
  }
  return "";
}

}  // namespace e2e
