// Damaged frame headers swept through the MP3-input glue. Every header bit that changes a
// frame's sync, version, layer, protection, bitrate, sample rate, padding or channel count is
// flipped in the first, second, a middle and the last frame of constant-bitrate,
// variable-bitrate, mono and MPEG-2 streams whose main data use the bit reservoir; runs of
// damaged headers, a zeroed header and a damaged last frame before an ID3v1 tag follow.
// Damage costs exactly its frames: the input opens as the clean stream does, delivers as many
// frames of the same length, warns at the damaged frame's byte offset, prints nothing but
// warnings and the decoder's own lines, and the frames before the damage (every frame, when
// the header was mended) decode as the clean stream's.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/mp3_input.h"
#include "layer3/mpeg_tables.h"
#include "tests/decoder/frame_writer.h"
#include "tests/input/glue_run.h"
#include "tests/support/capture_stream.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

constexpr int kFrames = 12;
// Failures shown in full: the first of each group, at most this many. VELK_SWEEP_SHOW_ALL=1
// in the environment shows every one.
constexpr int kFailuresShown = 40;

struct stream_shape {
  const char* name;
  int version, rate_code, mode, mode_extension;
  std::vector<int> bitrate_indexes;  // cycled frame by frame
  // Big-value pairs of a granule, drawn frame by frame, for the first bitrate and in
  // proportion for the others: enough that frames borrow from the reservoir and lend to it.
  // Near what fits: write_stream throws when a frame's main data do not.
  int min_pairs, max_pairs;
};

struct sweep_stream {
  std::string name;
  int mode = 0;
  std::string bytes;
  std::vector<size_t> offsets;  // of every frame
};

// Frames of one shape with random scalefactors and values, their padding bits set as an
// encoder sets them: a frame is padded when the running remainder of its nominal length
// reaches a whole byte.
sweep_stream make_stream(const stream_shape& s) {
  std::mt19937 rng(1);
  std::vector<frame_spec> frames;
  long remainder = 0;
  for (int k = 0; k < kFrames; ++k) {
    frame_spec f;
    f.version = s.version;
    f.rate_code = s.rate_code;
    f.mode = s.mode;
    f.mode_extension = s.mode_extension;
    f.bitrate_index = s.bitrate_indexes[static_cast<size_t>(k) % s.bitrate_indexes.size()];
    set_encoder_padding(&f, &remainder);
    const long kbps = kbps_table[f.version == 1 ? 1 : 0][2][f.bitrate_index];
    const long first_kbps = kbps_table[f.version == 1 ? 1 : 0][2][s.bitrate_indexes[0]];
    const long drawn = s.min_pairs + static_cast<long>(rng() % static_cast<uint32_t>(s.max_pairs - s.min_pairs + 1));
    fill_random_granules(&f, &rng, static_cast<int>(drawn * kbps / first_kbps));
    frames.push_back(f);
  }
  sweep_stream out;
  out.name = s.name;
  out.mode = s.mode;
  out.bytes = write_stream(frames);
  size_t at = 0;
  for (const frame_spec& f : frames) {
    out.offsets.push_back(at);
    at += static_cast<size_t>(f.frame_bytes());
  }
  return out;
}

const std::vector<sweep_stream>& streams() {
  static const std::vector<sweep_stream> all = [] {
    const stream_shape shapes[] = {
        {"CBR", 1, 0, 1, 2, {9}, 80, 130},
        {"VBR", 1, 0, 1, 2, {9, 11, 13, 10, 14, 12}, 80, 150},
        {"mono", 1, 0, 3, 0, {7}, 120, 200},
        {"MPEG-2", 2, 0, 1, 2, {8}, 60, 130},
    };
    std::vector<sweep_stream> s;
    for (const stream_shape& shape : shapes) s.push_back(make_stream(shape));
    return s;
  }();
  return all;
}

// Header bit `bit` counted from the first sync bit.
void flip_header_bit(std::string* bytes, size_t frame_at, int bit) {
  char& byte = (*bytes)[frame_at + static_cast<size_t>(bit / 8)];
  byte = static_cast<char>(byte ^ (0x80 >> (bit % 8)));
}

const char* field_of(int bit) {
  if (bit < 11) return "sync";
  if (bit < 13) return "version";
  if (bit < 15) return "layer";
  if (bit < 16) return "protection";
  if (bit < 20) return "bitrate";
  if (bit < 22) return "sample rate";
  if (bit < 23) return "padding";
  return "mode";
}

// The header bits whose flip is damage: every field but the mode, whose bits count only
// where they change the channel count (joint stereo and stereo are the same frame length).
std::vector<int> damaging_bits(int mode) {
  std::vector<int> bits;
  for (int bit = 0; bit <= 22; ++bit) bits.push_back(bit);
  for (int bit : {24, 25}) {
    const int flipped = mode ^ (bit == 24 ? 2 : 1);
    if ((flipped == 3) != (mode == 3)) bits.push_back(bit);
  }
  return bits;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const char kDamageWarning[] = "Warning: damaged mp3 input: ";

// The damage warning that names byte offset `offset`, or an empty text.
std::string warning_at(const std::vector<std::string>& lines, size_t offset) {
  const std::string named = "byte offset " + std::to_string(offset);
  for (const std::string& line : lines) {
    if (line.rfind(kDamageWarning, 0) != 0) continue;
    for (size_t at = line.find(named); at != std::string::npos; at = line.find(named, at + 1)) {
      const size_t after = at + named.size();
      if (after < line.size() && !std::isdigit(static_cast<unsigned char>(line[after]))) return line;
    }
  }
  return "";
}

bool decoders_own_line(const std::string& line) {
  static const std::string rewind = "rivlet: Can't rewind stream by ";
  if (line == "Blocktype == 0 and window-switching == 1 not allowed." || line == "big_values too large!") return true;
  if (line.rfind(rewind, 0) != 0 || line.size() <= rewind.size() + 6) return false;
  const std::string number = line.substr(rewind.size(), line.size() - rewind.size() - 6);
  return line.compare(line.size() - 6, 6, " bits!") == 0 &&
         number.find_first_not_of("0123456789") == std::string::npos;
}

struct damage_case {
  std::string what;
  const glue_run* clean;
  std::string bytes;
  std::vector<size_t> damaged;  // byte offsets of the damaged frames, in order
  size_t first_frame;           // index of the first damaged frame
  std::string group;            // what the summary counts it under
};

// What the glue did wrong on a damaged stream, against its clean twin; empty when nothing.
std::string judge(const damage_case& c, const glue_run& r) {
  const glue_run& clean = *c.clean;
  std::ostringstream wrong;
  if (r.open_result != 0) return "the input was refused; printed: " + r.err;
  if (r.channels != clean.channels || r.rate != clean.rate) {
    wrong << "opened as " << r.channels << " channel(s) at " << r.rate << " Hz, the clean stream as " << clean.channels
          << " at " << clean.rate << " Hz; ";
  }
  if (r.frame_sizes != clean.frame_sizes) {
    wrong << "delivered " << r.frame_sizes.size() << " frames";
    for (size_t k = 0; k < r.frame_sizes.size(); ++k) {
      if (r.frame_sizes[k] != clean.frame_sizes[0]) {
        wrong << " (frame " << k << " of " << r.frame_sizes[k] << " samples)";
        break;
      }
    }
    wrong << ", the clean stream " << clean.frame_sizes.size() << "; ";
  }
  const std::vector<std::string> lines = lines_of(r.err);
  if (warning_at(lines, c.damaged[0]).empty()) wrong << "no damage warning names byte offset " << c.damaged[0] << "; ";
  if (r.err.find("Can't step back") != std::string::npos) wrong << "the decoder could not step back; ";
  for (const std::string& line : lines) {
    if (line.find("Can't step back") != std::string::npos) continue;
    if (line.rfind("Warning: ", 0) != 0 && !decoders_own_line(line)) {
      wrong << "printed \"" << line << "\"; ";
      break;
    }
  }
  bool mended = true;
  for (size_t at : c.damaged) mended = mended && warning_at(lines, at).find("has been mended") != std::string::npos;
  const size_t frame_samples = static_cast<size_t>(clean.frame_sizes[0]);
  const size_t intact = mended ? clean.pcm[0].size() : c.first_frame * frame_samples;
  for (int ch = 0; ch < 2; ++ch) {
    size_t k = 0;
    while (k < intact && k < r.pcm[ch].size() && r.pcm[ch][k] == clean.pcm[ch][k]) ++k;
    if (k < intact) {
      wrong << "channel " << ch << " differs from the clean stream's from sample " << k << " (frame "
            << k / frame_samples << ")" << (mended ? " though the header was mended" : "") << "; ";
      break;
    }
  }
  std::string problems = wrong.str();
  if (!problems.empty()) problems += "printed:\n" + r.err;
  return problems;
}

// Runs every case, shows the first failure of each group in full and counts the rest.
void run_table(const std::vector<damage_case>& cases) {
  const char* all = std::getenv("VELK_SWEEP_SHOW_ALL");
  const bool show_all = all != nullptr && std::string(all) == "1";
  int failures = 0, shown = 0;
  std::map<std::string, std::pair<int, int>> by_group;  // failed, run
  for (const damage_case& c : cases) {
    const std::string problems = judge(c, run_glue_on_file(c.bytes));
    std::pair<int, int>& tally = by_group[c.group];
    ++tally.second;
    if (problems.empty()) continue;
    ++failures;
    const bool first_of_group = ++tally.first == 1;
    if (show_all || (first_of_group && ++shown <= kFailuresShown)) ADD_FAILURE() << c.what << ": " << problems;
  }
  std::ostringstream summary;
  for (const auto& g : by_group) summary << "\n  " << g.first << ": " << g.second.first << " of " << g.second.second;
  EXPECT_EQ(failures, 0) << "cases failed of " << cases.size()
                         << " (the first failure of each group shown above); failures by group:" << summary.str();
}

TEST(Mp3Sweep, TheStreamsAreWhatTheSweepNeeds) {
  for (const sweep_stream& s : streams()) {
    const stream_walk walk = walk_stream(s.bytes);
    ASSERT_EQ(walk.problem, "") << s.name;
    ASSERT_EQ(walk.frames.size(), static_cast<size_t>(kFrames)) << s.name;
    int reaching_back = 0, padded = 0;
    for (size_t k = 0; k < walk.frames.size(); ++k) {
      EXPECT_EQ(walk.frames[k].offset, s.offsets[k]) << s.name << " frame " << k;
      reaching_back += walk.frames[k].main_data_begin > 0;
      padded += walk.frames[k].padding;
    }
    EXPECT_GE(reaching_back, kFrames - 1) << s.name << ": the reservoir is used";
    EXPECT_GT(padded, 0) << s.name;
    EXPECT_LT(padded, kFrames) << s.name;
  }
}

TEST(Mp3Sweep, EveryDamagingHeaderBitInEveryPlaceCostsExactlyItsFrame) {
  std::vector<glue_run> clean;
  for (const sweep_stream& s : streams()) {
    clean.push_back(run_glue_on_file(s.bytes));
    ASSERT_EQ(clean.back().err, "") << s.name;
    ASSERT_EQ(clean.back().frame_sizes.size(), static_cast<size_t>(kFrames)) << s.name;
  }
  std::vector<damage_case> cases;
  for (size_t i = 0; i < streams().size(); ++i) {
    const sweep_stream& s = streams()[i];
    for (size_t frame : {size_t{0}, size_t{1}, size_t{kFrames / 2}, size_t{kFrames - 1}}) {
      for (int bit : damaging_bits(s.mode)) {
        std::string bytes = s.bytes;
        flip_header_bit(&bytes, s.offsets[frame], bit);
        cases.push_back({s.name + " stream, frame " + std::to_string(frame) + " at byte offset " +
                             std::to_string(s.offsets[frame]) + ", header bit " + std::to_string(bit) + " (" +
                             field_of(bit) + ")",
                         &clean[i], bytes, {s.offsets[frame]}, frame, s.name + ", " + field_of(bit) + " bits"});
      }
    }
  }
  run_table(cases);
}

TEST(Mp3Sweep, RunsOfDamagedHeadersAZeroedHeaderAndADamagedLastFrameBeforeATag) {
  const std::vector<sweep_stream>& all = streams();
  const std::string id3v1 = "TAG" + std::string(125, 'x');
  std::vector<glue_run> clean, clean_tagged;
  for (const sweep_stream& s : all) {
    clean.push_back(run_glue_on_file(s.bytes));
    clean_tagged.push_back(run_glue_on_file(s.bytes + id3v1));
    ASSERT_EQ(clean_tagged.back().err, "") << s.name;
    ASSERT_EQ(clean_tagged.back().frame_sizes, clean.back().frame_sizes) << s.name;
  }
  std::vector<damage_case> cases;
  const auto frames_named = [](const std::vector<size_t>& frames) {
    std::string n;
    for (size_t k : frames) n += (n.empty() ? "" : ", ") + std::to_string(k);
    return n;
  };
  // Two and three damaged headers in a row in the middle, the same bit flipped in each.
  for (size_t i : {size_t{0}, size_t{1}}) {
    const sweep_stream& s = all[i];
    for (const size_t run : {size_t{2}, size_t{3}}) {
      for (const int bit : {22, 16, 19}) {
        std::vector<size_t> frames, damaged;
        std::string bytes = s.bytes;
        for (size_t k = kFrames / 2 - 1; k < kFrames / 2 - 1 + run; ++k) {
          flip_header_bit(&bytes, s.offsets[k], bit);
          frames.push_back(k);
          damaged.push_back(s.offsets[k]);
        }
        cases.push_back({s.name + " stream, header bit " + std::to_string(bit) + " (" + field_of(bit) +
                             ") flipped in frames " + frames_named(frames),
                         &clean[i], bytes, damaged, frames[0],
                         s.name + ", runs of damaged headers (" + field_of(bit) + " bits)"});
      }
    }
  }
  // Two damaged headers in a row, every pair of length bits: one may claim twice its place
  // over the other.
  for (size_t i : {size_t{0}, size_t{1}}) {
    const sweep_stream& s = all[i];
    for (const int first : {16, 17, 18, 19, 22}) {
      for (const int second : {16, 17, 18, 19, 22}) {
        const size_t k = kFrames / 2 - 1;
        std::string bytes = s.bytes;
        flip_header_bit(&bytes, s.offsets[k], first);
        flip_header_bit(&bytes, s.offsets[k + 1], second);
        cases.push_back({s.name + " stream, header bits " + std::to_string(first) + " and " + std::to_string(second) +
                             " flipped in frames " + frames_named({k, k + 1}),
                         &clean[i], bytes, {s.offsets[k], s.offsets[k + 1]}, k,
                         s.name + ", two damaged headers, each in a length bit"});
      }
    }
  }
  // A header of four zero bytes in the variable-bitrate stream, in every place.
  for (size_t frame : {size_t{0}, size_t{1}, size_t{kFrames / 2}, size_t{kFrames - 1}}) {
    const sweep_stream& s = all[1];
    std::string bytes = s.bytes;
    bytes.replace(s.offsets[frame], 4, 4, '\0');
    cases.push_back({s.name + " stream, the header of frame " + std::to_string(frame) + " zeroed", &clean[1], bytes,
                     {s.offsets[frame]}, frame, s.name + ", a zeroed header"});
  }
  // A zeroed header in every place of a quiet variable-bitrate stream whose frames come in
  // pairs of one length, where the frame in front, one bitrate bit set back, would be twice
  // as long and end where the next frame does.
  const sweep_stream quiet = make_stream({"quiet VBR", 1, 1, 3, 0, {1, 1, 2, 2, 3, 3}, 35, 50});
  static glue_run clean_quiet;
  clean_quiet = run_glue_on_file(quiet.bytes);
  for (size_t frame = 1; frame < kFrames; ++frame) {
    std::string bytes = quiet.bytes;
    bytes.replace(quiet.offsets[frame], 4, 4, '\0');
    cases.push_back({quiet.name + " stream, the header of frame " + std::to_string(frame) + " zeroed", &clean_quiet,
                     bytes, {quiet.offsets[frame]}, frame, quiet.name + ", a zeroed header"});
  }
  // The last frame damaged, an ID3v1 tag behind it.
  for (size_t i = 0; i < all.size(); ++i) {
    const sweep_stream& s = all[i];
    for (const int bit : {0, 10, 16, 19, 22}) {
      std::string bytes = s.bytes + id3v1;
      flip_header_bit(&bytes, s.offsets[kFrames - 1], bit);
      cases.push_back({s.name + " stream and an ID3v1 tag, header bit " + std::to_string(bit) + " (" + field_of(bit) +
                           ") flipped in the last frame",
                       &clean_tagged[i], bytes, {s.offsets[kFrames - 1]}, kFrames - 1,
                       s.name + ", a damaged last frame before a tag"});
    }
  }
  run_table(cases);
}

// Bytes inserted in front of a frame (junk, zeros) or cut out of one, from the first frames
// on, where the chain of frames has not been confirmed yet, to the middle: the frames around
// them stay, the inserted bytes are skipped, and a cut frame is one frame of silence. Also
// behind a Xing frame, which is no audio frame of the stream.
TEST(Mp3Sweep, BytesInsertedOrCutOutCostExactlyTheirFramesFromTheFirstFrameOn) {
  const std::vector<sweep_stream>& all = streams();
  std::vector<sweep_stream> kinds = {all[0], all[1], all[3]};
  sweep_stream xing = all[1];
  xing.name = "VBR with a Xing frame";
  frame_spec first;
  first.version = 1;
  first.rate_code = 0;
  first.mode = all[1].mode;
  first.bitrate_index = 9;
  std::mt19937 rng(5);
  for (int gr = 0; gr < 2; ++gr) {
    for (int ch = 0; ch < 2; ++ch) random_scalefactors(first, gr, ch, &rng);
  }
  const std::string xing_bytes = xing_frame(first, 1, kFrames);
  xing.bytes = xing_bytes + xing.bytes;
  for (size_t& at : xing.offsets) at += xing_bytes.size();
  kinds.push_back(xing);

  std::vector<glue_run> clean;
  for (const sweep_stream& s : kinds) clean.push_back(run_glue_on_file(s.bytes));
  const auto random_bytes = [&rng](size_t n) {
    std::string b;
    for (size_t k = 0; k < n; ++k) b += static_cast<char>(rng() & 0xFF);
    return b;
  };
  std::vector<damage_case> cases;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const sweep_stream& s = kinds[i];
    for (const size_t frame : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{kFrames / 2}}) {
      const size_t at = s.offsets[frame];
      const std::string where = s.name + " stream, frame " + std::to_string(frame) + " at byte offset " +
                                std::to_string(at);
      // Bytes in front of the first frame are passed over without a word.
      if (frame > 0) {
        const struct {
          const char* what;
          std::string bytes;
        } inserted[] = {{"7 bytes of junk", random_bytes(7)},
                        {"100 bytes of junk", random_bytes(100)},
                        {"100 zero bytes", std::string(100, '\0')}};
        for (const auto& in : inserted) {
          std::string bytes = s.bytes;
          bytes.insert(at, in.bytes);
          cases.push_back({where + ", " + in.what + " in front of it", &clean[i], bytes, {at}, frame,
                           s.name + ", bytes inserted"});
        }
      }
      std::string cut = s.bytes;
      cut.erase(at + 40, 30);
      cases.push_back({where + ", 30 bytes cut out of it", &clean[i], cut, {at}, frame, s.name + ", bytes cut out"});
    }
  }
  run_table(cases);
}

}  // namespace
}  // namespace velk_test
