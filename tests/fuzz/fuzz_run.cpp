#include "tests/fuzz/fuzz_run.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/id3_tag.h"
#include "encoder/derive_settings.h"
#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "front_end/banners.h"
#include "front_end/file_tags.h"
#include "front_end/options.h"
#include "input/audio_input.h"
#include "input/mp3_frames.h"
#include "input/sound_headers.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "tests/programs/e2e_support.h"
#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"

namespace fuzz_run {

namespace {

// The program's own output buffer.
constexpr int kProgramBufferBytes = 16384;
// Bytes on each side of the output buffer that no call may touch.
constexpr int kGuardBytes = 64;
constexpr uint8_t kGuardValue = 0xA5;
// A run stops taking input once it has made about this many output samples per channel (16
// MPEG-1 frames), so that a tiny input rate resampled to 48 kHz stays a short run.
constexpr double kOutputBudgetSamples = 16 * 1152;
constexpr int kHighestOutputRate = 48000;
// Per channel, whatever the ratio; and the largest MP3 input taken.
constexpr long long kMaxInputSamples = 32768;
constexpr size_t kMaxMp3Bytes = 65536;
// The flush of the lowest ratio stops within a few frames: far more calls mean it never ends.
constexpr int kMaxFlushCalls = 10000;
// The silent frames of the flush may go on to the end of a chunk of silent input, but stop
// this many frames after the input is covered.
constexpr int kFlushSpareFrames = 6;

constexpr int kMpeg1Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Legal at every output rate: for runs whose output rate the derivation picks.
constexpr int kEveryRateKbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160};

constexpr const char* kResampleKhz[] = {"16", "22.05", "24", "32", "44.1", "48"};
constexpr int kResampleHz[] = {16000, 22050, 24000, 32000, 44100, 48000};
constexpr const char* kPresets[] = {"phone", "voice", "fm", "tape", "hifi", "cd", "studio"};
// The output rates the presets phone and voice set.
constexpr int kPresetOutputHz[] = {16000, 24000, 0, 0, 0, 0, 0};
constexpr const char* kModeLetters[] = {"s", "j", "f", "d", "m"};
constexpr int kCommonRates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000,
                                8000,  96000, 192000, 200000, 1,   2,     100,   1000};
constexpr int kHighestRawRate = 200000;
constexpr int kBytesPerSample = 2;
constexpr int kMpeg2FrameSamples = 576;
constexpr int kLowestMpeg1Rate = 32000;

// ---- The options ----

struct run_options {
  std::vector<std::string> args;  // between the program name and the file names
  int raw_rate_hz = 0;
  int raw_channels = 2;
  bool force_raw = false;
  int out_buffer_bytes = kProgramBufferBytes;
};

std::string khz_text(int hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%03d", hz / 1000, hz % 1000);
  return text;
}

std::string decimal_text(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

template <size_t N>
int pick(const int (&list)[N], int choice) {
  return list[static_cast<size_t>(choice) % N];
}

int legal_kbps(int output_rate_hz, int choice) {
  if (output_rate_hz == 0) return pick(kEveryRateKbps, choice);
  return output_rate_hz > 24000 ? pick(kMpeg1Kbps, choice) : pick(kMpeg2Kbps, choice);
}

// Options the program takes without a refusal: rates and bitrates from the legal sets, and
// a bitrate given whenever a preset's own could be illegal at the derived output rate.
run_options choose_options(const run_controls& c, bool mp3_input) {
  run_options o;
  std::vector<std::string>& a = o.args;
  a.push_back("--nohist");  // the bars depend on the terminal of the run, not on the input

  const int preset = (c.output_rate >> 3) % 8;
  int output_rate_hz = 0;
  if (preset > 0) {
    a.insert(a.end(), {"--preset", kPresets[preset - 1]});
    output_rate_hz = kPresetOutputHz[preset - 1];
  }
  const int mode = c.mode % 8;
  bool mono = preset == 1 || preset == 2;
  bool downmix = false;
  if (mode >= 1 && mode <= 5) {
    a.insert(a.end(), {"-m", kModeLetters[mode - 1]});
    mono = mode == 5;
  } else if (mode == 6) {
    a.push_back("-a");
    mono = downmix = true;
  }
  o.raw_channels = mono && !downmix ? 1 : 2;

  const int rate = c.output_rate % 8;
  if (rate >= 1 && rate <= 6) {
    a.insert(a.end(), {"--resample", kResampleKhz[rate - 1]});
    output_rate_hz = kResampleHz[rate - 1];
  }
  if (c.bitrate != 0 || preset > 0) a.insert(a.end(), {"-b", std::to_string(legal_kbps(output_rate_hz, c.bitrate))});
  if (c.vbr & 0x80) {
    a.insert(a.end(), {"-V", std::to_string((c.vbr & 0x0F) % 10)});
    const int max_choice = (c.vbr >> 4) & 7;
    if (max_choice != 0 || preset > 0) a.insert(a.end(), {"-B", std::to_string(legal_kbps(output_rate_hz, max_choice))});
  }

  static const char* const switch_options[] = {"-p", "--nores", "-S", "-k", "--noshort", "-d", "-Y", "-Z"};
  for (int bit = 0; bit < 8; ++bit) {
    if (c.switches & (1 << bit)) a.push_back(switch_options[bit]);
  }
  if (c.quality % 4 == 1) a.push_back("-h");
  if (c.quality % 4 == 2) a.push_back("-f");
  const int compare = (c.quality >> 2) % 8;
  if (compare < 7) a.insert(a.end(), {"-X", std::to_string(compare)});
  if (c.quality & 0x20) a.push_back("--noath");
  if (c.quality & 0x40) a.push_back("--athonly");

  if (c.lowpass != 0) a.insert(a.end(), {"--lowpass", decimal_text(0.1 * c.lowpass, 1)});
  if (c.highpass != 0) a.insert(a.end(), {"--highpass", decimal_text(0.02 * c.highpass, 2)});
  if (c.widths & 0x0F) a.insert(a.end(), {"--lowpass-width", decimal_text(0.25 * (c.widths & 0x0F), 2)});
  if (c.widths >> 4) a.insert(a.end(), {"--highpass-width", decimal_text(0.05 * (c.widths >> 4), 2)});
  if (c.input & 0x04) a.insert(a.end(), {"--tt", "fuzz"});
  if (c.input >> 4) a.insert(a.end(), {"--cwlimit", std::to_string(c.input >> 4)});

  if (mp3_input) {
    a.push_back("--mp3input");
  } else {
    o.force_raw = c.input & 0x01;
    if (o.force_raw) a.push_back("-r");
    if (c.input & 0x02) a.push_back("-x");
    o.raw_rate_hz = c.raw_rate < 128
                        ? pick(kCommonRates, c.raw_rate)
                        : 1 + static_cast<int>(static_cast<long long>((c.raw_rate & 0x7F) << 8 | c.raw_rate_fine) *
                                               (kHighestRawRate - 1) / 32767);
    a.insert(a.end(), {"-s", khz_text(o.raw_rate_hz)});
  }
  if (c.out_buffer >= 128) {
    o.out_buffer_bytes = kMaxFrameOutputBytes + (c.out_buffer - 128) * (kProgramBufferBytes - kMaxFrameOutputBytes) / 127;
  }
  return o;
}

// ---- Files the program opens by name ----

// An in-memory file named by its descriptor, rewritten for every run.
struct named_file {
  int fd = -1;
  std::string path;
};

named_file make_named_file(const char* name) {
  named_file f;
  f.fd = memfd_create(name, 0);
  if (f.fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  f.path = "/proc/self/fd/" + std::to_string(f.fd);
  return f;
}

named_file& input_file() {
  static named_file f = make_named_file("velk-fuzz-input");
  return f;
}

named_file& output_file() {
  static named_file f = make_named_file("velk-fuzz-output");
  return f;
}

void rewrite(const named_file& f, const uint8_t* data, size_t size) {
  if (ftruncate(f.fd, 0) != 0 || (size > 0 && pwrite(f.fd, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("writing a fuzz file");
    std::abort();
  }
}

std::string contents(const named_file& f) {
  struct stat st {};
  if (fstat(f.fd, &st) != 0) std::abort();
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (!bytes.empty() && pread(f.fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
  return bytes;
}

// The front end's records of one run, as the program's entry owns them.
struct front_end_records {
  path_buffers paths;
  id3_record id3{};
  bool histogram_enabled = true;
  input_state input;
};

// ---- The run ----

// The output buffer with guard bytes on both sides; under AddressSanitizer the guards are
// poisoned, so that a write into them is reported where it happens.
class guarded_buffer {
 public:
  explicit guarded_buffer(int size) : size_(size), bytes_(static_cast<size_t>(size + 2 * kGuardBytes), kGuardValue) {
    poison(true);
  }
  ~guarded_buffer() { poison(false); }
  guarded_buffer(const guarded_buffer&) = delete;
  guarded_buffer& operator=(const guarded_buffer&) = delete;

  uint8_t* data() { return bytes_.data() + kGuardBytes; }
  int size() const { return size_; }
  bool guards_intact() {
    poison(false);
    const bool intact = std::all_of(bytes_.begin(), bytes_.begin() + kGuardBytes, is_guard) &&
                        std::all_of(bytes_.end() - kGuardBytes, bytes_.end(), is_guard);
    poison(true);
    return intact;
  }

 private:
  static bool is_guard(uint8_t b) { return b == kGuardValue; }
  void poison(bool on) {
    uint8_t* front = bytes_.data();
    uint8_t* back = bytes_.data() + kGuardBytes + size_;
    if (on) {
      ASAN_POISON_MEMORY_REGION(front, kGuardBytes);
      ASAN_POISON_MEMORY_REGION(back, kGuardBytes);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(front, kGuardBytes);
      ASAN_UNPOISON_MEMORY_REGION(back, kGuardBytes);
    }
  }

  int size_;
  std::vector<uint8_t> bytes_;
};

// What the derivation settled, for the checks of the stream.
struct stream_facts {
  int version_id, samplerate_index, bitrate_index, mode, channels, crc, padding_mode;
  bool vbr, xing, id3;
  int vbr_max_index;
  int input_rate_hz, output_rate_hz, frame_samples;
  float rate_ratio;
};

stream_facts settled_facts(const encoder_state& enc, const id3_record& id3) {
  const encoder_settings& s = enc.settings;
  const frame_header& h = enc.header;
  return {h.version_id,      h.samplerate_index, h.bitrate_index,    h.mode,
          s.out_channels,    h.error_protection, s.padding_mode,     s.vbr != 0,
          s.write_vbr_tag != 0, id3.enabled != 0, s.vbr_max_index,
          s.input_rate_hz,   s.output_rate_hz,   s.frame_size,       s.rate_ratio};
}

// The driver of one run: velk_main's sequence with every call's results checked.
class encode_run {
 public:
  encode_run(encoder_state* encoder, int out_buffer_bytes) : encoder_(encoder), out_(out_buffer_bytes) {}

  // Hands one read to the encoder in as many calls as the buffer and the progress line need.
  bool encode_read(const pcm_frame_buffer pcm, int n) {
    int taken = 0;
    for (;;) {
      const int frames_before = encoder_->frame_num;
      const encode_result r =
          encode_samples(encoder_, pcm[0] + taken, pcm[1] + taken, n - taken, out_.data(), out_.size());
      if (!r.status.ok()) return fail("encode_samples: " + fault_text(r.status));
      if (!took_bytes("encode_samples", r.bytes_written)) return false;
      if (r.samples_consumed < 0 || r.samples_consumed > n - taken) {
        return fail("encode_samples took " + std::to_string(r.samples_consumed) + " of " + std::to_string(n - taken) +
                    " samples");
      }
      if (n - taken > 0 && r.samples_consumed == 0 && r.bytes_written == 0 && !r.progress_due &&
          encoder_->frame_num == frames_before) {
        return fail("encode_samples made no progress: its caller would call it for ever");
      }
      taken += r.samples_consumed;
      if (!r.progress_due && taken >= n) return true;
    }
  }

  bool flush() {
    for (int calls = 0; calls < kMaxFlushCalls; ++calls) {
      const flush_result r = flush_encoder(encoder_, out_.data(), out_.size());
      if (!r.status.ok()) return fail("flush_encoder: " + fault_text(r.status));
      if (!took_bytes("flush_encoder", r.bytes_written)) return false;
      if (r.done) return true;
    }
    return fail("the flush does not end");
  }

  const std::string& stream() const { return stream_; }
  const std::string& problem() const { return problem_; }
  bool fail(const std::string& what) {
    if (problem_.empty()) problem_ = what;
    return false;
  }

 private:
  bool took_bytes(const char* call, int bytes) {
    if (!out_.guards_intact()) return fail(std::string(call) + " wrote outside its output buffer");
    if (bytes < 0 || bytes > out_.size()) {
      return fail(std::string(call) + " returned " + std::to_string(bytes) + " bytes for a buffer of " +
                  std::to_string(out_.size()));
    }
    stream_.append(reinterpret_cast<const char*>(out_.data()), static_cast<size_t>(bytes));
    return true;
  }

  static std::string fault_text(const codec_status& st) {
    return "fault " + std::to_string(st.code) + (st.what != nullptr ? std::string(" (") + st.what + ")" : "");
  }

  encoder_state* encoder_;
  guarded_buffer out_;
  std::string stream_;
  std::string problem_;
};

uint32_t be32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The frames walk from the first byte to the end (or to the ID3v1 tag), keep the rules of
// their kind of stream, decode without a single error, and cover every input sample.
std::string check_stream(const std::string& file, const stream_facts& f, long long samples_in) {
  const velk_test::stream_walk walk = velk_test::walk_stream(file);
  if (!walk.problem.empty()) return "frame walk: " + walk.problem;
  if (walk.frames.empty()) return "no frames";
  const size_t audio_end = f.id3 ? file.size() - 128 : file.size();
  if (f.id3 && (file.size() < 128 || file.compare(audio_end, 3, "TAG") != 0)) return "no ID3v1 tag at the end";
  if (walk.end != audio_end) return "frames end at " + std::to_string(walk.end) + " of " + std::to_string(audio_end);

  size_t first_audio = 0;
  if (f.xing) {
    const velk_test::frame_fields& x = walk.frames.front();
    const size_t at = x.offset + 4 + (x.protection ? 2 : 0) + static_cast<size_t>(x.side_info_bytes);
    if (at + 16 > file.size() || file.compare(at, 4, "Xing") != 0) return "no Xing header in the first frame";
    first_audio = 1;
    if (be32_at(file, at + 8) != walk.frames.size() - 1) return "Xing frame count";
    if (be32_at(file, at + 12) != audio_end) return "Xing byte count";
  }
  const std::string rules =
      f.vbr ? e2e::check_vbr_stream(file, walk, first_audio, f.version_id, f.samplerate_index, f.mode, f.channels, f.crc)
            : e2e::check_cbr_stream(file, walk, f.version_id, f.samplerate_index, f.bitrate_index, f.mode, f.channels,
                                    f.crc, f.padding_mode);
  if (!rules.empty()) return rules;
  if (f.vbr) {
    // A frame of sound below the threshold of hearing may go below the minimum, never above
    // the maximum.
    for (size_t k = first_audio; k < walk.frames.size(); ++k) {
      const int index = walk.frames[k].bitrate_index;
      if (index > f.vbr_max_index) {
        return "VBR frame " + std::to_string(k) + " at bitrate index " + std::to_string(index) + " above " +
               std::to_string(f.vbr_max_index);
      }
    }
  }

  const velk_test::mad_result decoded = velk_test::mad_decode(file);
  if (!decoded.errors.empty()) return "libmad: " + decoded.errors.front();
  if (decoded.frames != static_cast<int>(walk.frames.size())) return "libmad decoded another number of frames";
  if (decoded.sample_rate != f.output_rate_hz) return "libmad found another sample rate";

  // Every input sample, resampled, lies within the frames, and the flush stops soon after.
  const double out_samples = static_cast<double>(samples_in) / static_cast<double>(f.rate_ratio);
  const int audio_frames = static_cast<int>(walk.frames.size() - first_audio);
  const int least = e2e::expected_frames(std::max(0, static_cast<int>(std::floor(out_samples)) - 2), f.frame_samples);
  const int most = e2e::expected_frames(static_cast<int>(std::ceil(out_samples)) + 2, f.frame_samples) + kFlushSpareFrames;
  if (audio_frames < least || audio_frames > most) {
    return std::to_string(audio_frames) + " frames for " + std::to_string(samples_in) + " input samples (" +
           std::to_string(least) + " to " + std::to_string(most) + " expected)";
  }
  return "";
}

// velk_main's sequence on the input file with the options: defaults, options, input,
// derivation, banner, the read-encode loop, the flush, the close and the tags. A sound file
// must deliver `file_samples` per channel, in whole frames up to a short last read; MP3 input
// (file_samples < 0) decoded frames of its version.
run_report run_program(const run_options& o, const uint8_t* data, size_t size, long long file_samples) {
  run_report report;
  report.ran = true;
  // A fresh encoder per run, as every process of the program has.
  const auto encoder = std::make_unique<encoder_state>();
  encoder_settings* settings = &encoder->settings;
  load_default_settings(settings);
  rewrite(input_file(), data, size);
  rewrite(output_file(), nullptr, 0);

  std::vector<std::string> args = {"velk-console"};
  args.insert(args.end(), o.args.begin(), o.args.end());
  args.push_back(input_file().path);
  args.push_back(output_file().path);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto records = std::make_unique<front_end_records>();
  parse_command_line(static_cast<int>(args.size()), argv.data(), settings, &records->id3, &records->paths,
                     &records->histogram_enabled);
  input_init(&records->input, settings);
  const derive_report derived = derive_encoder_settings(settings, &encoder->header);
  if (!derived.status.ok()) {
    report.problem = "the derivation refused options chosen from the legal sets";
    return report;
  }
  if (!encoder_init(encoder.get()).ok()) {
    report.problem = "the encoder could not be set up for options chosen from the legal sets";
    return report;
  }
  print_encoding_banner(settings, &encoder->header);
  const stream_facts facts = settled_facts(*encoder, records->id3);
  const long long budget = std::clamp<long long>(
      static_cast<long long>(kOutputBudgetSamples * static_cast<double>(facts.rate_ratio)), 1, kMaxInputSamples);

  encode_run run(encoder.get(), o.out_buffer_bytes);
  static pcm_frame_buffer pcm;
  bool short_read = false;  // a sound file's read of less than a frame: its end
  // MP3 input: the samples of the stream's frames, from the rate of its first frame.
  const int mp3_frame_samples = facts.input_rate_hz >= kLowestMpeg1Rate ? kMaxFrameSamples : kMpeg2FrameSamples;
  bool stopped_early = false;
  for (;;) {
    const int n = input_read_frame(&records->input, settings, encoder->frame_num, &encoder->total_frames, pcm);
    if (n < 0 || n > kMaxFrameSamples || (short_read && n != 0)) {
      run.fail("a read delivered " + std::to_string(n) + " samples" + (short_read ? " after a short one" : ""));
      break;
    }
    if (file_samples >= 0) {
      short_read = n < facts.frame_samples;
    } else if (n != 0 && n != mp3_frame_samples) {
      // Every frame is whole: what the decoder cannot decode comes as silence.
      run.fail("a decoded frame of " + std::to_string(n) + " samples in a stream of " +
               std::to_string(mp3_frame_samples) + "-sample frames");
      break;
    }
    report.samples_in += n;
    if (!run.encode_read(pcm, n) || n == 0) break;
    // The rest of a long input goes unread, as if it had ended here.
    if (report.samples_in >= budget) {
      stopped_early = true;
      run.encode_read(pcm, 0);
      break;
    }
  }
  if (file_samples >= 0 && !stopped_early && run.problem().empty() && report.samples_in != file_samples) {
    run.fail("the input layer delivered " + std::to_string(report.samples_in) + " of " + std::to_string(file_samples) +
             " samples");
  }
  if (run.problem().empty()) run.flush();
  input_close(&records->input);
  if (!run.problem().empty()) {
    report.problem = run.problem();
    return report;
  }
  rewrite(output_file(), reinterpret_cast<const uint8_t*>(run.stream().data()), run.stream().size());
  write_file_tags(settings, &encoder->xing, &records->id3);
  report.mp3 = contents(output_file());
  report.problem = check_stream(report.mp3, facts, report.samples_in);
  return report;
}

// ---- What the program refuses ----

// The samples per channel of a sound file kept for a run: those that make about the output
// budget at the highest output rate, so that a rate of 1 Hz keeps one sample.
long long sound_file_samples(int input_rate_hz) {
  const double samples = kOutputBudgetSamples * input_rate_hz / kHighestOutputRate;
  return std::clamp<long long>(static_cast<long long>(samples), 1, kMaxInputSamples);
}

// Whether the MP3-input glue finds a stream to encode: its own search for the first frame,
// on the bytes as a file. Without one ("Error reading headers") or with a free-format one
// ("Free format not supported.") the program stops before it encodes.
bool mp3_stream_found(const uint8_t* data, size_t size) {
  if (size == 0) return false;  // fmemopen refuses an empty buffer; no frame either way
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (stream == nullptr) std::abort();
  // The record holds the read window: too large for the stack.
  const auto frames = std::make_unique<mp3_frames>();
  uint32_t first_header = 0;
  mp3_info_frame info{};
  const int found = mp3_frames_open(frames.get(), stream, &first_header, &info);
  std::fclose(stream);
  return found == MP3_OPEN_OK;
}

// Where a sound file's samples begin and what they are, as the built-in reader sees them;
// not usable when the reader refuses the file (a container it cannot walk ends the program
// before anything is encoded; the header fuzzer covers that walk).
struct sound_file_layout {
  bool usable;
  long data_start;
  int rate_hz;
  int channels;
  uint32_t total_samples;
};

sound_file_layout layout_of(const run_options& o, const uint8_t* data, size_t size) {
  sound_file_layout l{true, 0, o.raw_rate_hz, o.raw_channels, kUnknownSampleCount};
  if (o.force_raw || size == 0) return l;  // fmemopen refuses an empty buffer
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (stream == nullptr) std::abort();
  const sound_header h = read_sound_header(stream);
  if (h.kind != INPUT_RAW_PCM) {
    l.usable = h.fault == HEADER_USABLE;
    l.data_start = std::ftell(stream);
    l.rate_hz = h.sample_rate_hz;
    l.channels = h.channels;
    l.total_samples = h.total_samples;
  }
  std::fclose(stream);
  return l;
}

}  // namespace

std::string control_bytes(const run_controls& c) {
  return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

run_report run_sound_file(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return {};
  run_controls c;
  std::memcpy(&c, data, kControlBytes);
  const run_options o = choose_options(c, false);
  data += kControlBytes;
  size -= kControlBytes;

  // The file is cut to the samples a run takes; its header, when it has one, gives their
  // rate, channels and first byte and may say how many there are.
  const sound_file_layout whole = layout_of(o, data, size);
  if (!whole.usable) return {};
  const size_t keep = std::min(
      size, static_cast<size_t>(whole.data_start) +
                static_cast<size_t>(sound_file_samples(whole.rate_hz) * whole.channels * kBytesPerSample));
  const sound_file_layout cut = layout_of(o, data, keep);
  if (!cut.usable) return {};
  long long samples = static_cast<long long>(keep - static_cast<size_t>(cut.data_start)) / (cut.channels * kBytesPerSample);
  if (cut.total_samples != kUnknownSampleCount) samples = std::min<long long>(samples, cut.total_samples);
  return run_program(o, data, keep, samples);
}

run_report run_mp3_file(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return {};
  run_controls c;
  std::memcpy(&c, data, kControlBytes);
  const run_options o = choose_options(c, true);
  data += kControlBytes;
  size = std::min(size - kControlBytes, kMaxMp3Bytes);

  // Every input the glue opens is encoded; the others end the program before it encodes.
  if (!mp3_stream_found(data, size)) return {};
  return run_program(o, data, size, -1);
}

}  // namespace fuzz_run
