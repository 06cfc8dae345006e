// Damaged MP3 input through the three programs: junk, broken headers, zero runs, spliced
// streams, repeated frames, a trailing ID3v1 tag and truncation re-encode to about as much
// audio as libmad decodes from the same bytes, with one warning per damaged region naming
// its offset. And the first frame: a free-format stream and a WAV file are refused, and a
// stream whose frames fit in the first bytes read keeps its first frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/decoder/frame_writer.h"
#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

// The decoded stream runs this many samples behind the input (the encoder's look-ahead,
// one granule of MDCT overlap and one sample of filter-bank delay).
constexpr long kStreamDelay = 1329;

struct base_stream {
  std::string mp3;
  std::vector<size_t> offsets;  // of every frame
  int frame_samples = 0;

  size_t at(size_t frame) const { return frame < offsets.size() ? offsets[frame] : mp3.size(); }
  size_t length(size_t frame) const { return at(frame + 1) - at(frame); }
};

// A stream velk-console writes from a generated signal.
base_stream encode(const scratch_dir& dir, const std::string& name, int rate_hz, int channels,
                   const std::vector<std::string>& options) {
  const std::string wav = dir.file(name + ".wav");
  write_file(wav, make_wav(music_like(rate_hz * 3, channels, rate_hz, 5), channels, rate_hz));
  std::vector<std::string> argv = {program_path("velk-console"), "-S"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(wav);
  argv.push_back(dir.file(name + ".mp3"));
  const program_result made = run_program(argv);
  EXPECT_EQ(made.status, 0) << made.err;
  base_stream b;
  b.mp3 = read_file(dir.file(name + ".mp3"));
  const stream_walk walk = walk_stream(b.mp3);
  EXPECT_EQ(walk.problem, "");
  for (const frame_fields& f : walk.frames) b.offsets.push_back(f.offset);
  b.frame_samples = walk.frames.empty() ? 0 : 576 * walk.frames[0].granules;
  return b;
}

// Bytes that hold lone frame syncs but start with none.
std::string junk(size_t n) {
  std::string j;
  while (j.size() < n) j += std::string("junk\xFF\xFB\x90\x64\xFF\xF3", 10);
  return j.substr(0, n);
}

std::string id3v1_tag() { return "TAG" + std::string(125, 'x'); }

double rms_db(const std::vector<double>& x, size_t from) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += x[i] * x[i];
  return 10 * std::log10(e / static_cast<double>(std::max<size_t>(x.size() - from, 1)) / (32768.0 * 32768.0));
}

// The offsets the warnings name, in order.
std::vector<long long> warned_offsets(const std::string& err) {
  static const std::regex warning("Warning: damaged mp3 input: skipped [0-9]+ bytes at byte offset ([0-9]+)\\.\n");
  std::vector<long long> offsets;
  for (std::sregex_iterator it(err.begin(), err.end(), warning), end; it != end; ++it) {
    offsets.push_back(std::atoll((*it)[1].str().c_str()));
  }
  return offsets;
}

// Frames libmad refuses for their side information or main data (not for a header it
// lost sync on): velk delivers them as silence, so that the timeline keeps its length.
int frames_refused(const mad_result& r) {
  static const char* const header_errors[] = {"lost synchronization", "forbidden bitrate value",
                                              "reserved sample frequency value", "reserved header layer value",
                                              "invalid (reserved) emphasis value", "bad frame length"};
  int n = 0;
  for (const std::string& e : r.errors) {
    bool header = false;
    for (const char* h : header_errors) header = header || e.find(h) != std::string::npos;
    n += header ? 0 : 1;
  }
  return n;
}

class Mp3DamageProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(Mp3DamageProgram, ReencodesAsMuchAsTheReferenceDecoderFindsWithAWarningPerDamagedRegion) {
  const std::string program = GetParam();
  scratch_dir dir;
  const base_stream a = encode(dir, "a", 44100, 2, {"-b", "128"});      // MPEG-1, 417/418-byte frames
  const base_stream mono = encode(dir, "mono", 44100, 1, {"-b", "96"});  // the same stream kind, mono
  const base_stream lsf = encode(dir, "lsf", 22050, 2, {"-b", "64"});   // MPEG-2, 576 samples a frame
  ASSERT_GT(a.offsets.size(), 100u);
  ASSERT_GT(lsf.offsets.size(), 100u);

  std::string broken_sync = a.mp3;
  broken_sync[a.at(20) + 1] = static_cast<char>(broken_sync[a.at(20) + 1] ^ 0x80);
  std::string reserved_rate = a.mp3;
  reserved_rate[a.at(30) + 2] = static_cast<char>(reserved_rate[a.at(30) + 2] | 0x0C);
  std::string zeros = a.mp3;
  std::fill(zeros.begin() + static_cast<long>(a.at(40) + 100), zeros.begin() + static_cast<long>(a.at(42) + 50), '\0');
  std::string lsf_zeros = lsf.mp3;
  std::fill(lsf_zeros.begin() + static_cast<long>(lsf.at(50) - 20), lsf_zeros.begin() + static_cast<long>(lsf.at(50) + 20),
            '\0');

  const struct {
    const char* what;
    const base_stream* base;
    std::string bytes;
    std::vector<long long> warnings;  // offsets
  } cases[] = {
      {"100 junk bytes after frame 10", &a, a.mp3.substr(0, a.at(11)) + junk(100) + a.mp3.substr(a.at(11)),
       {static_cast<long long>(a.at(11))}},
      {"broken sync in frame 20", &a, broken_sync, {static_cast<long long>(a.at(20))}},
      {"reserved sample rate in frame 30", &a, reserved_rate, {static_cast<long long>(a.at(30))}},
      {"zeros over two headers", &a, zeros, {static_cast<long long>(a.at(41))}},
      {"two junk regions", &a,
       a.mp3.substr(0, a.at(15)) + junk(37) + a.mp3.substr(a.at(15), a.at(70) - a.at(15)) + junk(500) +
           a.mp3.substr(a.at(70)),
       {static_cast<long long>(a.at(15)), static_cast<long long>(a.at(70) + 37)}},
      {"a mono stream spliced into frame 60", &a, a.mp3.substr(0, a.at(60) + 200) + mono.mp3,
       {static_cast<long long>(a.at(60) + a.length(60))}},
      {"repeated frames", &a, a.mp3.substr(0, a.at(53)) + a.mp3.substr(a.at(50)), {}},
      {"trailing ID3v1 tag", &a, a.mp3 + id3v1_tag(), {}},
      {"trailing junk", &a, a.mp3 + junk(300), {static_cast<long long>(a.mp3.size())}},
      {"cut inside the last frames", &a, a.mp3.substr(0, a.mp3.size() - 300), {}},
      {"MPEG-2 junk after frame 30", &lsf, lsf.mp3.substr(0, lsf.at(30)) + junk(64) + lsf.mp3.substr(lsf.at(30)),
       {static_cast<long long>(lsf.at(30))}},
      {"MPEG-2 zeros over a header", &lsf, lsf_zeros, {static_cast<long long>(lsf.at(50))}},
  };
  for (const auto& c : cases) {
    const std::string what = program + ": " + c.what;
    const std::string in = dir.file("damaged.mp3");
    write_file(in, c.bytes);
    const std::string out = dir.file("out.mp3");
    const program_result r = run_program({program_path(program), "-S", in, out});
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(warned_offsets(r.err), c.warnings) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("Can't step back"), std::string::npos) << what << ": the warning covers a lost reservoir";

    const mad_result reference = mad_decode(c.bytes);
    const mad_result again = mad_decode(read_file(out));
    ASSERT_TRUE(again.errors.empty()) << what;
    ASSERT_EQ(again.channels, 2) << what;
    ASSERT_EQ(again.sample_rate, reference.sample_rate) << what;
    // The re-encode holds the input kept behind the delay, rounded up to whole frames.
    const long kept = static_cast<long>(again.pcm[0].size()) - kStreamDelay;
    const long want = static_cast<long>(reference.pcm[0].size()) + frames_refused(reference) * c.base->frame_samples;
    EXPECT_NEAR(kept, want, 3.0 * c.base->frame_samples + c.base->frame_samples - 1) << what;
    EXPECT_NEAR(rms_db(again.pcm[0], kStreamDelay), rms_db(reference.pcm[0], 0), 1.0) << what;
  }
}

TEST_P(Mp3DamageProgram, RefusesFreeFormatAndNonMp3InputAndKeepsAShortFirstFrame) {
  const std::string program = GetParam();
  scratch_dir dir;
  const base_stream a = encode(dir, "a", 44100, 2, {"-b", "128"});

  // Free format: the same frames with bitrate index 0 in every header.
  std::string free_format = a.mp3;
  for (size_t offset : a.offsets) free_format[offset + 2] = static_cast<char>(free_format[offset + 2] & 0x0F);
  const std::string free_path = dir.file("free.mp3");
  write_file(free_path, free_format);
  const program_result f = run_program({program_path(program), "-S", free_path, dir.file("f_out.mp3")});
  EXPECT_EQ(f.status, 1) << f.err;
  EXPECT_NE(f.err.find("Free format not supported.\n"), std::string::npos) << f.err;
  EXPECT_EQ(f.err.find("Error reading headers"), std::string::npos) << f.err;

  const std::string wav = dir.file("music.wav");
  write_file(wav, make_wav(music_like(44100 * 2, 2, 44100, 6), 2, 44100));
  const program_result w = run_program({program_path(program), "-S", "--mp3input", wav, dir.file("w_out.mp3")});
  EXPECT_EQ(w.status, 1) << w.err;
  EXPECT_NE(w.err.find("Error reading headers in mp3 input file " + wav + ".\n"), std::string::npos) << w.err;

  // MPEG-2 at 8 kbit/s and 16 kHz: 36-byte frames, the first one whole in the first bytes read.
  const base_stream low = encode(dir, "low", 16000, 1, {"-b", "8"});
  ASSERT_EQ(low.length(1), 36u);
  const std::string low_path = dir.file("low.mp3");
  const program_result l = run_program({program_path(program), "-S", low_path, dir.file("l_out.mp3")});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.err.find("Opps"), std::string::npos) << l.err;
  const mad_result input = mad_decode(low.mp3);
  const mad_result again = mad_decode(read_file(dir.file("l_out.mp3")));
  const long samples = static_cast<long>(input.pcm[0].size());
  EXPECT_EQ(static_cast<long>(again.pcm[0].size()), (samples + kStreamDelay + 575) / 576 * 576) << "every frame kept";
}

// Frames of the test frame writer: MPEG-1 joint stereo at 44.1 kHz and 320 kbit/s (1044
// bytes), main data reaching up to 511 bytes back.
std::string writer_stream(int count, int version = 1, uint32_t seed = 30) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.version = version;
    f.mode = 1;
    f.mode_extension = 2;
    for (int gr = 0; gr < f.granules(); ++gr) {
      for (int ch = 0; ch < 2; ++ch) {
        f.gr[gr][ch].global_gain = 150;
        random_scalefactors(f, gr, ch, &rng, 3);
        f.gr[gr][ch].values = random_values(&rng, 60, 12, 10);
      }
    }
    frames.push_back(f);
  }
  return write_stream(frames);
}

// Sets `width` side-information bits from bit `first` of the frame at `frame` (no CRC).
void set_bits(std::string* mp3, size_t frame, int first, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    const int bit = 32 + first + i;
    char& byte = (*mp3)[frame + static_cast<size_t>(bit / 8)];
    const int mask = 0x80 >> (bit % 8);
    byte = static_cast<char>((value >> (width - 1 - i)) & 1u ? byte | mask : byte & ~mask);
  }
}

// MPEG-1 two-channel side information: 20 bits, then 59 bits per granule and channel.
int granule_bit(int gr, int ch) { return 20 + 59 * (2 * gr + ch); }

std::string damage_warning(size_t offset) {
  return "Warning: damaged mp3 input: could not decode the frame at byte offset " + std::to_string(offset) +
         ", put silence in its place.\n";
}

std::string ape_tag() {
  const auto le32 = [](uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string items = le32(5) + le32(0) + "Album" + '\0' + "Tests";
  const auto frame = [&](uint32_t flags) {
    return "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(items.size() + 32)) + le32(1) + le32(flags) +
           std::string(8, '\0');
  };
  return frame(1u << 31 | 1u << 29) + items + frame(1u << 31);
}

TEST_P(Mp3DamageProgram, DamageInsideFramesKeepsTheTimelineAndIsReportedWithItsOffset) {
  const std::string program = GetParam();
  scratch_dir dir;
  constexpr int kFrames = 40;
  constexpr size_t kFrame = 1044;
  const std::string stream = writer_stream(kFrames);
  ASSERT_EQ(stream.size(), kFrames * kFrame);
  const auto at = [](size_t k) { return k * kFrame; };
  const std::string refused = "Blocktype == 0 and window-switching == 1 not allowed.\n";

  std::string block_type = stream;  // window switching with block type 0: frames 10 and 25
  for (size_t k : {10, 25}) set_bits(&block_type, at(k), granule_bit(1, 0) + 33, 3, 4);
  std::string overrun = stream;  // part2_3_length 200 bits short: frames 12, 13 and 30
  for (size_t k : {12, 13, 30}) {
    const stream_walk walk = walk_stream(stream.substr(at(k), kFrame));
    ASSERT_GT(walk.frames[0].gr[1][1].part2_3_length, 400);
    set_bits(&overrun, at(k), granule_bit(1, 1), 12, static_cast<uint32_t>(walk.frames[0].gr[1][1].part2_3_length - 200));
  }
  std::string flipped = stream;  // one main-data bit in every third frame
  std::mt19937 rng(5);
  for (size_t k = 1; k < kFrames; k += 3) {
    const size_t byte = at(k) + 4 + 32 + rng() % (kFrame - 36);
    flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << (rng() % 8)));
  }
  std::string lost_header = stream;  // frame 20 skipped: frame 21's reservoir is gone with it
  lost_header[at(20)] = '\0';
  const std::string at_22k = writer_stream(10, 2, 31);
  std::string xing = stream.substr(0, 4);  // a Xing frame of the stream's header, no audio
  xing.resize(kFrame, '\0');
  xing.replace(4 + 32, 12, std::string("Xing\0\0\0\x01\0\0\0\x28", 12));

  const struct {
    const char* what;
    std::string bytes;
    int frames;            // delivered
    std::string warnings;  // "" : no warning at all; "*": not checked
    int mad_only;          // frames libmad decodes that are not audio of the stream
  } cases[] = {
      {"block type 0 with window switching", block_type, kFrames,
       damage_warning(at(10)) + refused + damage_warning(at(25)) + refused, 0},
      {"Huffman data past part2_3_length", overrun, kFrames, "*", 0},
      {"a flipped main-data bit in every third frame", flipped, kFrames, "*", 0},
      {"a reservoir in a skipped frame", lost_header, kFrames - 1,
       "Warning: damaged mp3 input: skipped 1044 bytes at byte offset " + std::to_string(at(20)) + ".\n", 0},
      {"another sample rate follows", stream + at_22k, kFrames,
       "Warning: mp3 input continues as MPEG-2 at 22050 Hz from byte offset " + std::to_string(stream.size()) +
           ": the rest is not encoded, since the output sample rate is fixed.\n", 10},
      {"an APE tag and an ID3v1 tag at the end", stream + ape_tag() + id3v1_tag(), kFrames, "", 0},
      {"a Xing frame at the start", xing + stream, kFrames, "", 1},
  };
  for (const auto& c : cases) {
    const std::string what = program + ": " + c.what;
    const std::string in = dir.file("damaged.mp3");
    write_file(in, c.bytes);
    const std::string out = dir.file("out.mp3");
    const program_result r = run_program({program_path(program), "-S", in, out});
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    // What follows the banner's last line.
    const std::string after_banner = r.err.substr(r.err.find('\n', r.err.find("Encoding as")) + 1);
    if (c.warnings != "*") {
      EXPECT_EQ(after_banner, c.warnings) << what;
    } else {
      EXPECT_EQ(r.err.find("skipped"), std::string::npos) << what << "\n" << r.err;
    }
    const mad_result again = mad_decode(read_file(out));
    ASSERT_TRUE(again.errors.empty()) << what;
    ASSERT_EQ(again.sample_rate, 44100) << what;
    // Every frame delivered is in the re-encode, behind the stream's delay, in whole frames.
    const long delivered = 1152L * c.frames;
    EXPECT_EQ(static_cast<long>(again.pcm[0].size()), (delivered + kStreamDelay + 1151) / 1152 * 1152) << what;

    // libmad decodes the frames velk decodes and refuses the ones velk gives as silence.
    const mad_result reference = mad_decode(c.bytes);
    std::string errors;
    for (const std::string& e : reference.errors) errors += e + "\n";
    EXPECT_EQ(reference.frames + frames_refused(reference) - c.mad_only, c.frames) << what << "\n" << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Mp3DamageProgram, ::testing::Values("velk-console", "velk-builtin", "velk"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace velk_test
