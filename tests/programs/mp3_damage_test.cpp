// Damaged MP3 input through the three programs: junk, broken headers, zero runs, spliced
// streams, repeated frames, a trailing ID3v1 tag and truncation re-encode to as much audio
// as libmad decodes from the same bytes, frames lost with a damaged header coming back as
// silence (or decoded, a header damaged in one bit set back), with one warning per damaged
// region naming its offset and counting every frame it cost; damage inside frames, the first
// one too, costs silence of its length; APE headers count only with their footer, a whole
// APE tag keeps the reservoir, and frames of another rate inside the stream are skipped. And the first frame: a
// free-format stream and files without a frame are refused, leaving an existing output file
// alone, and a stream whose frames fit in the first bytes read keeps its first frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/decoder/frame_writer.h"
#include "tests/support/mad_decode.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/mp3_warnings.h"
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

// What a skip warning names: where the skipped bytes began and the frames of silence put in
// their place.
struct skip {
  long long offset;
  int silent_frames;
  bool operator==(const skip& o) const { return offset == o.offset && silent_frames == o.silent_frames; }
};

void PrintTo(const skip& k, std::ostream* os) { *os << "{" << k.offset << ", " << k.silent_frames << " silent}"; }

// The skip warnings, in order.
std::vector<skip> warned_skips(const std::string& err) {
  static const std::regex junk("Warning: damaged mp3 input: skipped [0-9]+ stray bytes at [0-9:.]+ \\(byte offset "
                                "([0-9]+)\\), no audio lost\\.\n");
  static const std::regex lost("Warning: damaged mp3 input at [0-9:.]+ \\(byte offset ([0-9]+)\\): [0-9]+ bytes "
                               "unreadable, put [0-9.]+ s of silence \\(([0-9]+) frames?\\) in their place\\.\n");
  std::vector<skip> skips;
  for (const std::regex* r : {&junk, &lost}) {
    for (std::sregex_iterator it(err.begin(), err.end(), *r), end; it != end; ++it) {
      skips.push_back({std::atoll((*it)[1].str().c_str()), (*it)[2].matched ? std::atoi((*it)[2].str().c_str()) : 0});
    }
  }
  std::sort(skips.begin(), skips.end(), [](const skip& a, const skip& b) { return a.offset < b.offset; });
  return skips;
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
  std::fill(lsf_zeros.begin() + static_cast<long>(lsf.at(50) - 20),
            lsf_zeros.begin() + static_cast<long>(lsf.at(50) + 20), '\0');

  const auto at = [](const base_stream& b, size_t frame) { return static_cast<long long>(b.at(frame)); };
  // Junk between frames is skipped; bytes that held whole frames of the stream become as many
  // frames of silence, which libmad, losing its sync there, does not deliver.
  const struct {
    const char* what;
    const base_stream* base;
    std::string bytes;
    std::vector<skip> warnings;
  } cases[] = {
      {"100 junk bytes after frame 10", &a, a.mp3.substr(0, a.at(11)) + junk(100) + a.mp3.substr(a.at(11)),
       {{at(a, 11), 0}}},
      {"broken sync in frame 20", &a, broken_sync, {}},  // set back: the chain proves its length
      {"reserved sample rate in frame 30", &a, reserved_rate, {{at(a, 30), 1}}},
      // Frame 40, whose main data the zeros reach, and frame 43, whose reservoir they held.
      {"zeros over two headers", &a, zeros, {{at(a, 40), 4}}},
      {"two junk regions", &a,
       a.mp3.substr(0, a.at(15)) + junk(37) + a.mp3.substr(a.at(15), a.at(70) - a.at(15)) + junk(500) +
           a.mp3.substr(a.at(70)),
       {{at(a, 15), 0}, {at(a, 70) + 37, 0}}},
      // The cut frame is not decoded with the other stream's bytes, which start inside it: its
      // header stands where the chain puts a frame, so it is one frame of silence.
      {"a mono stream spliced into frame 60", &a, a.mp3.substr(0, a.at(60) + 200) + mono.mp3, {{at(a, 60), 1}}},
      {"repeated frames", &a, a.mp3.substr(0, a.at(53)) + a.mp3.substr(a.at(50)), {}},
      {"trailing ID3v1 tag", &a, a.mp3 + id3v1_tag(), {}},
      {"trailing junk", &a, a.mp3 + junk(300), {{static_cast<long long>(a.mp3.size()), 0}}},
      {"cut inside the last frames", &a, a.mp3.substr(0, a.mp3.size() - 300), {}},
      {"MPEG-2 junk after frame 30", &lsf, lsf.mp3.substr(0, lsf.at(30)) + junk(64) + lsf.mp3.substr(lsf.at(30)),
       {{at(lsf, 30), 0}}},
      {"MPEG-2 zeros over a header", &lsf, lsf_zeros, {{at(lsf, 50), 3}}},
  };
  for (const auto& c : cases) {
    const std::string what = program + ": " + c.what;
    const std::string in = dir.file("damaged.mp3");
    write_file(in, c.bytes);
    const std::string out = dir.file("out.mp3");
    const program_result r = run_program({program_path(program), "-S", in, out});
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    const std::vector<skip> skips = warned_skips(r.err);
    EXPECT_EQ(skips, c.warnings) << what << "\n" << r.err;
    int silent_frames = 0;
    for (const skip& k : skips) silent_frames += k.silent_frames;
    EXPECT_EQ(r.err.find("Can't step back"), std::string::npos) << what << ": the warning covers a lost reservoir";

    const mad_result reference = mad_decode(c.bytes);
    const mad_result again = mad_decode(read_file(out));
    ASSERT_TRUE(again.errors.empty()) << what;
    ASSERT_EQ(again.channels, 2) << what;
    ASSERT_EQ(again.sample_rate, reference.sample_rate) << what;
    // The re-encode holds the input kept behind the delay, rounded up to whole frames.
    const long kept = static_cast<long>(again.pcm[0].size()) - kStreamDelay;
    const long want = static_cast<long>(reference.pcm[0].size()) +
                      (frames_refused(reference) + silent_frames) * c.base->frame_samples;
    EXPECT_NEAR(kept, want, 3.0 * c.base->frame_samples + c.base->frame_samples - 1) << what;
    EXPECT_NEAR(rms_db(again.pcm[0], kStreamDelay), rms_db(reference.pcm[0], 0), 1.0) << what;
  }
}

TEST_P(Mp3DamageProgram, RefusalsBeforeEncodingLeaveAnExistingOutputAloneAndAShortFirstFrameIsKept) {
  const std::string program = GetParam();
  scratch_dir dir;
  const base_stream a = encode(dir, "a", 44100, 2, {"-b", "128"});

  // Free format: the same frames with bitrate index 0 in every header.
  std::string free_format = a.mp3;
  for (size_t offset : a.offsets) free_format[offset + 2] = static_cast<char>(free_format[offset + 2] & 0x0F);
  const std::string wav = make_wav(music_like(44100 * 2, 2, 44100, 6), 2, 44100);
  const struct {
    const char* what;
    std::string bytes;
    const char* name;
    std::string message;  // "": the name's "Error reading headers" message
  } refusals[] = {
      {"free format", free_format, "free.mp3", "Free format not supported.\n"},
      {"a WAV file", wav, "music.wav", ""},
      {"an empty file", "", "empty.mp3", ""},
      {"junk without a frame", junk(5000), "junk.mp3", ""},
  };
  const std::string out = dir.file("kept.mp3");
  for (const auto& c : refusals) {
    const std::string what = program + ": " + c.what;
    const std::string in = dir.file(c.name);
    write_file(in, c.bytes);
    write_file(out, "an earlier encode");
    const program_result r = run_program({program_path(program), "-S", "--mp3input", in, out});
    EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
    const std::string message = c.message.empty() ? "Error reading headers in mp3 input file " + in + ".\n" : c.message;
    EXPECT_EQ(r.err, message) << what;
    EXPECT_EQ(read_file(out), "an earlier encode") << what;
  }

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
// bytes), main data reaching up to 511 bytes back; or, with `bitrates`, the frames take their
// bitrate indexes from it in turn (a variable-bitrate stream).
std::string writer_stream(int count, int version = 1, uint32_t seed = 30, const std::vector<int>& bitrates = {}) {
  std::mt19937 rng(seed);
  std::vector<frame_spec> frames;
  for (int k = 0; k < count; ++k) {
    frame_spec f;
    f.version = version;
    if (!bitrates.empty()) f.bitrate_index = bitrates[static_cast<size_t>(k) % bitrates.size()];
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

std::string ape_tag() {
  const std::string items = le32(5) + le32(0) + "Album" + '\0' + "Tests";
  const uint32_t size = static_cast<uint32_t>(items.size() + 32);
  return ape_frame(size, true) + items + ape_frame(size, false);
}

// The bytes of a stream as velk delivers them: so many frames, these messages after the
// banner, and libmad's frame count against it.
struct delivery_case {
  const char* what;
  std::string bytes;
  int frames;            // delivered
  std::string warnings;  // "" : no warning at all; "*": not checked
  int mad_only = 0;      // frames libmad decodes that are not audio of the stream
  int mad_lost = 0;      // frames libmad loses with a damaged header, which velk makes up as silence
};

// What follows the banner's last line, with the bits the decoder's overrun messages name
// written as N.
std::string messages_after_banner(const std::string& err) {
  static const std::regex bits("by [0-9]+ bits");
  return std::regex_replace(err.substr(err.find('\n', err.find("Encoding as")) + 1), bits, "by N bits");
}

void expect_delivery(const std::string& program, const scratch_dir& dir, const delivery_case& c) {
  const std::string what = program + ": " + c.what;
  const std::string in = dir.file("damaged.mp3");
  write_file(in, c.bytes);
  const std::string out = dir.file("out.mp3");
  const program_result r = run_program({program_path(program), "-S", in, out});
  ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
  if (c.warnings != "*") {
    EXPECT_EQ(messages_after_banner(r.err), c.warnings) << what;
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
  EXPECT_EQ(reference.frames + frames_refused(reference) - c.mad_only + c.mad_lost, c.frames) << what << "\n" << errors;
}

TEST_P(Mp3DamageProgram, DamageInsideFramesKeepsTheTimelineAndIsReportedWithItsOffset) {
  const std::string program = GetParam();
  scratch_dir dir;
  constexpr int kFrames = 40;
  constexpr size_t kFrame = 1044;
  const std::string stream = writer_stream(kFrames);
  ASSERT_EQ(stream.size(), kFrames * kFrame);
  const auto at = [](size_t k) { return k * kFrame; };
  const auto place = [](size_t k) {
    return warned_place{static_cast<long long>(k * kFrame), static_cast<long long>(k)};
  };
  const std::string refused = "Blocktype == 0 and window-switching == 1 not allowed.\n";

  std::string block_type = stream;  // window switching with block type 0: frames 10 and 25
  for (size_t k : {10, 25}) set_bits(&block_type, at(k), granule_bit(1, 0) + 33, 3, 4);
  const std::string rewind = "rivlet: Can't rewind stream by N bits!\n";
  std::string overrun = stream;  // part2_3_length 200 bits short: frames 12, 13 and 30
  for (size_t k : {12, 13, 30}) {
    const stream_walk walk = walk_stream(stream.substr(at(k), kFrame));
    ASSERT_GT(walk.frames[0].gr[1][1].part2_3_length, 400);
    set_bits(&overrun, at(k), granule_bit(1, 1), 12,
             static_cast<uint32_t>(walk.frames[0].gr[1][1].part2_3_length - 200));
  }
  std::string flipped = stream;  // one main-data bit in every third frame
  std::mt19937 rng(5);
  for (size_t k = 1; k < kFrames; k += 3) {
    const size_t byte = at(k) + 4 + 32 + rng() % (kFrame - 36);
    flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << (rng() % 8)));
  }
  const std::string at_22k = writer_stream(10, 2, 31);
  std::string xing = stream.substr(0, 4);  // a Xing frame of the stream's header, no audio
  xing.resize(kFrame, '\0');
  xing.replace(4 + 32, 12, std::string("Xing\0\0\0\x01\0\0\0\x28", 12));
  std::string first_frame = stream;  // the first frame's first granule
  set_bits(&first_frame, at(0), granule_bit(0, 0) + 33, 3, 4);

  const delivery_case cases[] = {
      {"block type 0 with window switching", block_type, kFrames,
       damage_warning(place(10), kSideInfoImpossible) + refused + damage_warning(place(25), kSideInfoImpossible) +
           refused},
      {"block type 0 with window switching in the first frame", first_frame, kFrames,
       damage_warning(place(0), kSideInfoImpossible) + refused},
      {"Huffman data past part2_3_length", overrun, kFrames,
       damage_warning(place(12), kDataRunPast, 2) + rewind + rewind + granule_warning(place(30), kDataRunPast) +
           rewind},
      {"a flipped main-data bit in every third frame", flipped, kFrames, "*"},
      {"another sample rate follows", stream + at_22k, kFrames,
       "Warning: mp3 input continues as MPEG-2 at 22050 Hz from " + place(kFrames).named() +
           ": the rest, 0:00.26 long (10 frames), is not encoded, since the output sample rate is fixed; it can be "
           "encoded on its own from that byte offset.\n",
       10},
      {"an APE tag and an ID3v1 tag at the end", stream + ape_tag() + id3v1_tag(), kFrames, ""},
      {"a Xing frame at the start", xing + stream, kFrames, "", 1},
  };
  for (const delivery_case& c : cases) expect_delivery(program, dir, c);
}

// A header damaged by a bit or lost, bytes that claim to be an APE tag, and frames of another
// sample rate inside the stream: the frames whose place the damaged bytes held come back as
// silence, junk and foreign frames are skipped, and the rest decodes.
TEST_P(Mp3DamageProgram, DamagedHeadersApeHeadersAndForeignFramesKeepTheStreamGoing) {
  const std::string program = GetParam();
  scratch_dir dir;
  constexpr int kFrames = 40;
  constexpr size_t kFrame = 1044;
  const std::string stream = writer_stream(kFrames);
  const auto at = [](size_t k) { return k * kFrame; };
  const auto place = [](size_t k) {
    return warned_place{static_cast<long long>(k * kFrame), static_cast<long long>(k)};
  };
  const auto with_byte = [](std::string s, size_t at, int set, int clear) {
    s[at] = static_cast<char>((s[at] | set) & ~clear);
    return s;
  };
  // Header byte 2: bitrate index (high nibble), sample rate (2 bits), padding, private bit.
  const std::string padding = with_byte(stream, at(7) + 2, 0x02, 0);
  const std::string bitrate_15 = with_byte(stream, at(7) + 2, 0x10, 0);  // index 14 becomes 15
  const std::string lost_header = with_byte(stream, at(20), 0, 0xFF);  // frame 21's reservoir goes with it
  std::string zeros = stream;  // frames 5 and 6 and frame 7's header
  std::fill(zeros.begin() + static_cast<long>(at(5)), zeros.begin() + static_cast<long>(at(7) + 10), '\0');

  // The issue's APE headers: one whose size reaches past the end, one whose footer is missing.
  const std::string huge_ape = stream.substr(0, at(11)) + ape_frame(0x7FFFFFF0, true) + stream.substr(at(11));
  const std::string short_ape = stream.substr(0, at(11)) + ape_frame(4000, true) + stream.substr(at(11));
  // A whole tag between frames counts, and a long one too: its footer stands where its size says.
  const std::string cover(30000, '\x5A');
  const std::string long_items =
      le32(static_cast<uint32_t>(cover.size())) + le32(2) + "Cover Art (Front)" + '\0' + cover;
  const uint32_t long_size = static_cast<uint32_t>(long_items.size() + 32);
  const std::string long_tag = ape_frame(long_size, true) + long_items + ape_frame(long_size, false);

  // Frames 20 to 23 replaced by frames at 48 kHz (960 bytes at 320 kbit/s).
  std::vector<frame_spec> at_48k;
  {
    std::mt19937 rng(40);
    for (int k = 0; k < 4; ++k) {
      frame_spec f;
      f.rate_code = 1;
      f.mode = 1;
      f.mode_extension = 2;
      for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
          f.gr[gr][ch].global_gain = 150;
          random_scalefactors(f, gr, ch, &rng, 3);
          f.gr[gr][ch].values = random_values(&rng, 30, 12, 10);
        }
      }
      at_48k.push_back(f);
    }
  }
  const std::string frames_48k = write_stream(at_48k);
  ASSERT_EQ(frames_48k.size(), 4u * 960u);
  const std::string spliced = stream.substr(0, at(20)) + frames_48k + stream.substr(at(24));
  const std::string foreign =
      foreign_warning("1", 48000, place(20), static_cast<long long>(at(20) + frames_48k.size()), 4, 1152.0 / 48000.0);

  // A variable-bitrate stream: 224, 256, 320 and 192 kbit/s in turn (731, 835, 1044 and 626
  // bytes); frame 8 at 224 kbit/s.
  const std::vector<int> vbr_indexes = {12, 13, 14, 11};
  const std::string vbr = writer_stream(16, 1, 32, vbr_indexes);
  const stream_walk vbr_walk = walk_stream(vbr);
  ASSERT_EQ(vbr_walk.frames.size(), 16u);
  const auto vat = [&](size_t k) { return static_cast<size_t>(vbr_walk.frames[k].offset); };
  const auto vplace = [&](size_t k) { return warned_place{static_cast<long long>(vat(k)), static_cast<long long>(k)}; };
  ASSERT_EQ(vat(9) - vat(8), 731u);
  const std::string vbr_padding = with_byte(vbr, vat(8) + 2, 0x02, 0);
  const std::string vbr_raised = with_byte(vbr, vat(8) + 2, 0x10, 0);  // 224 to 256 kbit/s
  const std::string vbr_sync = with_byte(vbr, vat(8) + 1, 0, 0x20);
  const std::string vbr_rate = with_byte(vbr, vat(8) + 2, 0x08, 0);  // 32 kHz
  // Junk as long as a frame of a bitrate the frames around it do not have.
  const std::string vbr_junk = vbr.substr(0, vat(8)) + junk(835) + vbr.substr(vat(8));

  const delivery_case cases[] = {
      {"a padding bit set in frame 7", padding, kFrames, mended_warning(place(7)), 0, 1},
      {"bitrate index 15 in frame 7", bitrate_15, kFrames, mended_warning(place(7)), 0, 1},
      {"frame 20's header lost", lost_header, kFrames, skip_warning(kFrame, place(20), 1), 0, 1},
      // Frame 8 finds no reservoir behind them either.
      {"zeros over headers 5 to 7", zeros, kFrames, skip_warning(3 * kFrame, place(5), 4), 0, 3},
      {"an APE header of size 0x7FFFFFF0 after frame 10", huge_ape, kFrames, skip_warning(32, place(11))},
      {"an APE header without its footer after frame 10", short_ape, kFrames, skip_warning(32, place(11))},
      // A whole tag between frames passes quietly, the reservoir kept: the next frame decodes.
      {"an APE tag after frame 10", stream.substr(0, at(11)) + ape_tag() + stream.substr(at(11)), kFrames, ""},
      {"a long APE tag after frame 10", stream.substr(0, at(11)) + long_tag + stream.substr(at(11)), kFrames, ""},
      {"a long APE tag at the end", stream + long_tag, kFrames, ""},
      {"frames 20 to 23 at 48 kHz", spliced, kFrames - 4, foreign, 4},
      {"VBR: a padding bit set in frame 8", vbr_padding, 16, mended_warning(vplace(8)), 0, 1},
      {"VBR: frame 8's bitrate raised by a bit", vbr_raised, 16, mended_warning(vplace(8)), 0, 1},
      {"VBR: a sync bit cleared in frame 8", vbr_sync, 16, mended_warning(vplace(8)), 0, 1},
      {"VBR: frame 8 at 32 kHz", vbr_rate, 16, mended_warning(vplace(8)), 0, 1},
      // libmad takes a header inside the junk for a frame, and refuses it.
      {"VBR: junk as long as a frame of another bitrate", vbr_junk, 16, skip_warning(835, vplace(8)), 1},
  };
  for (const delivery_case& c : cases) expect_delivery(program, dir, c);
}

INSTANTIATE_TEST_SUITE_P(Programs, Mp3DamageProgram, ::testing::Values("velk-console", "velk-builtin", "velk"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace
}  // namespace velk_test
