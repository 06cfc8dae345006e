// The ends of an MP3 input and the counts of damage through the three programs, each judged
// against its clean twin (the bytes before the damage, re-encoded by the same program): info
// frames of every writer in front of the audio frames pass quietly and give the frame count,
// damage behind them costs exactly its frames; zeros over the start of the input, the last
// frames of a stream cut off, every lost frame counted, junk of whole-frame lengths skipped,
// a hole in a stream with a table of contents counted from it, CRC-16 checks judged run by
// run, and a file of one repeated header refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/decoder/frame_writer.h"
#include "tests/programs/mp3_twins.h"
#include "tests/support/mp3_stream.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace velk_test {
namespace {

// The warnings of a run, one line each.
std::vector<std::string> warnings_of(const std::string& said) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < said.size()) {
    const size_t end = said.find('\n', at);
    const std::string line = said.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("Warning: ", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Whether `line` names byte offset `offset`.
bool names_offset(const std::string& line, size_t offset) {
  const std::string named = "byte offset " + std::to_string(offset);
  for (size_t at = line.find(named); at != std::string::npos; at = line.find(named, at + 1)) {
    const size_t after = at + named.size();
    if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) return true;
  }
  return false;
}

// A damaged stream whose re-encode holds exactly the twin's frames, with one damage warning
// that names `offset` (none where `offset` is npos).
void expect_twin_frames(const std::string& what, const reencode& r, const reencode& twin, size_t offset) {
  ASSERT_EQ(r.run.status, 0) << what << "\n" << r.run.err;
  const std::vector<std::string> warnings = warnings_of(messages(r.run.err));
  EXPECT_EQ(r.walk.frames.size(), twin.walk.frames.size()) << what << "\n" << r.run.err;
  if (offset == std::string::npos) {
    EXPECT_TRUE(warnings.empty()) << what << "\n" << r.run.err;
  } else {
    ASSERT_EQ(warnings.size(), 1u) << what << "\n" << r.run.err;
    EXPECT_TRUE(names_offset(warnings[0], offset)) << what << ": the warning names byte offset " << offset << "\n"
                                                   << r.run.err;
  }
}

// A head frame as a writer puts it in front of the velk stream `s`, in a joint-stereo frame
// of 44.1 kHz at `bitrate_index`.
std::string head_for(const base_stream& s, const head_spec& info, int bitrate_index, bool crc) {
  std::vector<size_t> offsets;
  for (const frame_fields& frame : s.frames) offsets.push_back(frame.offset);
  return head_frame_in_front(info, s.frames[0].mode, bitrate_index, crc, offsets, s.mp3.size());
}

std::string random_bytes(std::mt19937* rng, size_t n) {
  std::string b;
  for (size_t k = 0; k < n; ++k) b += static_cast<char>((*rng)() & 0xFF);
  return b;
}

void flip_bit(std::string* bytes, size_t frame_at, int bit) {
  char& byte = (*bytes)[frame_at + static_cast<size_t>(bit / 8)];
  byte = static_cast<char>(byte ^ (0x80 >> (bit % 8)));
}

// Damage in the first audio frames of a constant-bitrate stream headed by an Info frame, as
// most encoders write constant-bitrate files, and of a real file of that kind: an ID3v2 tag,
// an Info frame with CRC and a first audio frame cut short.
TEST(Mp3Ends, DamageBehindAnInfoFrameCostsExactlyItsFrames) {
  workbench w;
  const base_stream& cbr = w.stream("cbr");
  const std::string info = head_for(cbr, {head_kind::info, true, true}, 9, false);
  const std::string headed = info + cbr.mp3;
  const auto at = [&](size_t frame) { return info.size() + cbr.at(frame); };
  std::mt19937 rng(8);
  struct ends_case {
    std::string what;
    std::string bytes;
    size_t offset;
  };
  std::vector<ends_case> cases;
  for (const size_t frame : {size_t{0}, size_t{1}}) {
    const std::string where = "audio frame " + std::to_string(frame);
    std::string zeroed = headed;
    zeroed.replace(at(frame), 4, 4, '\0');
    cases.push_back({where + ": its header zeroed", zeroed, at(frame)});
    std::string flipped = headed;
    flip_bit(&flipped, at(frame), 16);
    cases.push_back({where + ": a bitrate bit flipped", flipped, at(frame)});
    std::string cut = headed;
    cut.erase(at(frame) + 40, 30);
    cases.push_back({where + ": 30 bytes cut out", cut, at(frame)});
  }
  for (const std::string& inserted : {random_bytes(&rng, 7), std::string(100, '\0')}) {
    std::string bytes = headed;
    bytes.insert(at(1), inserted);
    cases.push_back({std::to_string(inserted.size()) + " bytes in front of audio frame 1", bytes, at(1)});
  }
  // The real file: its first audio frame 41 bytes short.
  const base_stream& crc = w.stream("crc");
  const std::string real_twin =
      id3v2_tag("Real", 500) + head_for(crc, {head_kind::info, true, true}, 9, true) + crc.mp3;
  const size_t real_first = real_twin.size() - crc.mp3.size();
  std::string real = real_twin;
  real.erase(real_first + crc.length(0) - 41, 41);

  for (const char* program : kPrograms) {
    const reencode& twin = w.twin(program, "Info + cbr", headed);
    EXPECT_EQ(twin.walk.frames.size(), w.twin(program, "cbr").walk.frames.size()) << program << ": the Info frame";
    for (const ends_case& c : cases) {
      expect_twin_frames(std::string(program) + ", " + c.what, w.run(program, c.bytes), twin, c.offset);
    }
    expect_twin_frames(std::string(program) + ", the real file", w.run(program, real),
                       w.twin(program, "real", real_twin), real_first);
  }
}

// VBRI frames, without CRC in front of frames with CRC as their writers make them, and with
// the same protection, pass quietly: the re-encode is the stream's without them.
TEST(Mp3Ends, VbriFramesPassQuietly) {
  workbench w;
  const base_stream& vbr = w.stream("vbr_crc_no_xing");
  for (const char* program : kPrograms) {
    const reencode& twin = w.twin(program, "vbr_crc_no_xing");
    for (const bool crc : {false, true}) {
      const std::string vbri = head_for(vbr, {head_kind::vbri, true, false}, 9, crc);
      expect_like_twin(program, {std::string("a VBRI frame") + (crc ? " with CRC" : " without CRC"), vbri + vbr.mp3,
                                 "vbr_crc_no_xing", {""}, true},
                       w.run(program, vbri + vbr.mp3), twin);
    }
  }
}

// The frames the progress line expects of a run that shows it: the first status line's count.
long expected_frames(const std::string& err) {
  static const std::regex first(R"(\r *[0-9]+/ *([0-9]+)\()");
  std::smatch m;
  return std::regex_search(err, m, first) ? std::stol(m[1]) : -1;
}

// velk's own output with CRC: its Xing frame has none, its audio frames have. The Xing frame
// is read as in the same stream without CRC: the progress line expects as many frames.
TEST(Mp3Ends, AXingFrameWithoutCrcInFrontOfFramesWithCrcIsRead) {
  workbench w;
  for (const char* program : kPrograms) {
    long expected[2] = {0, 0};
    for (const bool crc : {false, true}) {
      const std::string in = w.dir.file(std::string(program) + (crc ? "-crc" : "") + ".mp3");
      write_file(in, w.stream(crc ? "vbr_crc" : "vbr_plain").mp3);
      const program_result r = run_program({program_path(program), in, in + ".out.mp3"});
      ASSERT_EQ(r.status, 0) << r.err;
      expected[crc] = expected_frames(r.err);
    }
    EXPECT_GT(expected[0], 200) << program;
    EXPECT_EQ(expected[1], expected[0]) << program;
  }
}

// A download missing its first piece: zeros over the start of the input. Constant bitrate:
// the twin's frames exactly; variable bitrate: as a hole in mid-stream.
TEST(Mp3Ends, ZerosOverTheStartAreFramesOfSilence) {
  workbench w;
  const std::string tag = id3v2_tag("Start", 300);
  for (const char* program : kPrograms) {
    const base_stream& cbr = w.stream("cbr_long");
    const reencode& twin = w.twin(program, "cbr_long");
    const reencode& tagged_twin = w.twin(program, "tagged cbr_long", tag + cbr.mp3);
    for (const size_t zeros : {size_t{16384}, size_t{65536}, size_t{262144}}) {
      std::string bytes = cbr.mp3;
      bytes.replace(0, zeros, zeros, '\0');
      const std::string what = std::string(program) + ", " + std::to_string(zeros) + " zeros";
      expect_twin_frames(what, w.run(program, bytes), twin, 0);
      expect_twin_frames(what + " behind an ID3v2 tag", w.run(program, tag + bytes), tagged_twin, tag.size());
    }
    const base_stream& vbr = w.stream("vbr_long");
    const reencode& vbr_twin = w.twin(program, "vbr_long");
    std::string bytes = vbr.mp3;
    bytes.replace(0, 65536, 65536, '\0');
    const reencode r = w.run(program, bytes);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const double held = static_cast<double>(vbr_twin.walk.frames.size());
    EXPECT_NEAR(static_cast<double>(r.walk.frames.size()), held, 0.02 * held) << program << ": VBR\n" << r.run.err;
  }
}

// The last frames: a header bit flipped in the last whole frame of a stream that ends with the
// first 23 bytes of a frame, a stream cut inside its last frame, and a file of one whole frame
// and the first 180 bytes of a second.
TEST(Mp3Ends, TheEndOfTheInputIsAnAnchorLikeAFrame) {
  workbench w;
  const base_stream& cbr = w.stream("cbr");
  const size_t last = cbr.frames.size() - 1;
  const std::string cut_off = cbr.mp3.substr(0, cbr.at(last) + 23);
  const std::string two = cbr.mp3.substr(0, cbr.at(2));
  for (const char* program : kPrograms) {
    // Its twin is no clean stream: it says the input ends inside its last frame.
    const reencode cut_twin = w.run(program, cut_off);
    EXPECT_EQ(cut_twin.walk.frames.size(), w.twin(program, "cbr").walk.frames.size()) << program
                                                                                       << ": the cut frame counts";
    for (const int bit : {0, 11, 13, 16, 17, 19, 20, 22}) {
      std::string bytes = cut_off;
      flip_bit(&bytes, cbr.at(last - 1), bit);
      const reencode r = w.run(program, bytes);
      const std::string what =
          std::string(program) + ", header bit " + std::to_string(bit) + " of the last whole frame";
      ASSERT_EQ(r.run.status, 0) << what << "\n" << r.run.err;
      EXPECT_EQ(r.walk.frames.size(), cut_twin.walk.frames.size()) << what << "\n" << r.run.err;
      bool named = false;
      for (const std::string& line : warnings_of(messages(r.run.err)))
        named = named || names_offset(line, cbr.at(last - 1));
      EXPECT_TRUE(named) << what << "\n" << r.run.err;
    }
    for (const size_t kept : {size_t{23}, cbr.length(last) / 2}) {
      const reencode r = w.run(program, cbr.mp3.substr(0, cbr.at(last) + kept));
      const std::string what = std::string(program) + ", cut " + std::to_string(kept) + " bytes into the last frame";
      expect_twin_frames(what, r, w.twin(program, "cbr"), cbr.at(last));
      EXPECT_NE(r.run.err.find("the input ends inside the frame"), std::string::npos) << what << "\n" << r.run.err;
    }
    const reencode r = w.run(program, two.substr(0, cbr.at(1) + 180));
    expect_twin_frames(std::string(program) + ", one frame and 180 bytes", r, w.twin(program, "two frames", two),
                       cbr.at(1));
  }
}

// Zeros appended to a stream whose last frame ends in zero stuffing, as velk's own last
// frame does, at the end of the input or in front of an ID3v1 tag: padding behind the last
// frame, skipped, no frame of silence added.
TEST(Mp3Ends, ZerosAppendedBehindZeroStuffingHoldNoFrames) {
  workbench w;
  for (const char* name : {"cbr", "vbr"}) {
    const base_stream& s = w.stream(name);
    ASSERT_EQ(s.mp3.back(), '\0') << name << ": the last frame ends in stuffing";
    for (const char* program : kPrograms) {
      for (const std::string& tag : {std::string(), "TAG" + std::string(125, 't')}) {
        const reencode r = w.run(program, s.mp3 + std::string(10000, '\0') + tag);
        const std::string what = std::string(program) + ", " + name + " and 10000 zeros" + (tag.empty() ? "" : ", a tag");
        expect_twin_frames(what, r, w.twin(program, name), s.mp3.size());
        EXPECT_NE(r.run.err.find("no audio lost"), std::string::npos) << what << "\n" << r.run.err;
      }
    }
  }
}

// Every frame is counted: a header replaced by random bytes in a variable-bitrate stream, a
// frame's length cut across a header in a constant-bitrate one (the twin less that frame),
// and a zeroed header behind a frame whose last byte is 0.
TEST(Mp3Ends, EveryLostFrameIsCounted) {
  workbench w;
  const base_stream& vbr = w.stream("vbr");
  const base_stream& cbr = w.stream("cbr");
  const base_stream& vbr0 = w.stream("vbr0");
  std::mt19937 rng(2);
  std::string replaced = vbr.mp3;
  replaced.replace(vbr.at(40), 4, random_bytes(&rng, 4));
  std::string cut = cbr.mp3;
  cut.erase(cbr.at(40) + 200, cbr.length(40));
  // The first frame from the tenth on that ends in a zero byte.
  size_t in_front = 10;
  while (in_front + 2 < vbr0.frames.size() && vbr0.mp3[vbr0.at(in_front + 1) - 1] != '\0') ++in_front;
  ASSERT_LT(in_front + 2, vbr0.frames.size()) << "no frame of -V 0 ends in a zero byte";
  std::string zeroed = vbr0.mp3;
  zeroed.replace(vbr0.at(in_front + 1), 4, 4, '\0');
  for (const char* program : kPrograms) {
    expect_twin_frames(std::string(program) + ", a VBR header replaced", w.run(program, replaced),
                       w.twin(program, "vbr"), vbr.at(40));
    const reencode r = w.run(program, cut);
    const reencode& twin = w.twin(program, "cbr");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // The re-encode holds the frames less the delay's rounding of one frame fewer.
    const std::string what = std::string(program) + ", a frame's length cut across a header";
    EXPECT_LE(r.walk.frames.size() + 1, twin.walk.frames.size()) << what;
    EXPECT_GE(r.walk.frames.size() + 2, twin.walk.frames.size()) << what;
    expect_twin_frames(std::string(program) + ", a zeroed header behind a frame ending in 0", w.run(program, zeroed),
                       w.twin(program, "vbr0"), vbr0.at(in_front + 1));
  }
}

// Junk put between two frames, as long as whole frames by the stream's padding pattern, a
// byte less, and 100 KiB: skipped, the twin's frames, where the next frame's main data
// continue across it.
TEST(Mp3Ends, JunkOfWholeFrameLengthsIsSkipped) {
  workbench w;
  const base_stream& cbr = w.stream("cbr_long");
  size_t frame = 100;
  while (cbr.frames[frame].main_data_begin == 0) ++frame;
  const size_t at = cbr.at(frame);
  std::mt19937 rng(5);
  for (const char* program : kPrograms) {
    const reencode& twin = w.twin(program, "cbr_long");
    for (const size_t length : {cbr.at(frame + 20) - at, cbr.at(frame + 20) - at - 1, size_t{102400}}) {
      std::string bytes = cbr.mp3;
      bytes.insert(at, random_bytes(&rng, length));
      const reencode r = w.run(program, bytes);
      const std::string what = std::string(program) + ", " + std::to_string(length) + " junk bytes";
      expect_twin_frames(what, r, twin, at);
      EXPECT_NE(r.run.err.find(skip_warning(static_cast<long long>(length), cbr.place(frame))), std::string::npos)
          << what << "\n" << r.run.err;
    }
  }
}

// Holes of zeros in a minute of variable bitrate whose Xing frame has a table of contents:
// counted from it, within 2 % of the frames the hole held.
TEST(Mp3Ends, AHoleInAStreamWithATableOfContentsIsCountedFromIt) {
  workbench w;
  const base_stream& vbr = w.stream("vbr_minute");
  for (const char* program : kPrograms) {
    const reencode& twin = w.twin(program, "vbr_minute");
    for (const size_t hole : {size_t{262144}, size_t{524288}}) {
      const size_t from = vbr.mp3.size() / 4;
      std::string bytes = vbr.mp3;
      bytes.replace(from, hole, hole, '\0');
      size_t held = 0;
      for (const frame_fields& f : vbr.frames)
        held += f.offset + static_cast<size_t>(f.length) > from && f.offset < from + hole;
      const reencode r = w.run(program, bytes);
      ASSERT_EQ(r.run.status, 0) << r.run.err;
      const double off =
          std::fabs(static_cast<double>(r.walk.frames.size()) - static_cast<double>(twin.walk.frames.size()));
      EXPECT_LE(off, 0.02 * static_cast<double>(held)) << program << ", " << hole << " zeros over " << held
                                                       << " frames\n" << r.run.err;
    }
  }
}

// CRC-16 checks judged run by run: damaged side information in the first frames of a CRC
// stream and in later ones is damage, each run warned, no notice; a second file joined on
// whose every CRC is wrong is decoded, with the notice at its start, while the first file's
// checks stay on.
TEST(Mp3Ends, CrcChecksAreJudgedRunByRun) {
  workbench w;
  const base_stream& crc = w.stream("crc");
  const base_stream& second = w.stream("second_crc");
  std::string damaged = crc.mp3;
  for (const size_t frame : {size_t{0}, size_t{1}, size_t{2}, size_t{50}, size_t{51}, size_t{52}}) {
    damaged[crc.at(frame) + 6 + 3] = static_cast<char>(damaged[crc.at(frame) + 6 + 3] ^ 0x40);
  }
  std::string wrong = second.mp3;
  for (const frame_fields& f : second.frames) wrong[f.offset + 4] = static_cast<char>(wrong[f.offset + 4] ^ 0x5A);
  std::string first_damaged = crc.mp3;
  first_damaged[crc.at(30) + 6 + 3] = static_cast<char>(first_damaged[crc.at(30) + 6 + 3] ^ 0x40);
  const std::string tag = "TAG" + std::string(125, 'x');
  for (const char* program : kPrograms) {
    const reencode r = w.run(program, damaged);
    const reencode& twin = w.twin(program, "crc");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.walk.frames.size(), twin.walk.frames.size()) << program << "\n" << r.run.err;
    const std::vector<std::string> warnings = warnings_of(messages(r.run.err));
    ASSERT_EQ(warnings.size(), 2u) << program << "\n" << r.run.err;
    EXPECT_TRUE(names_offset(warnings[0], crc.at(0))) << r.run.err;
    EXPECT_TRUE(names_offset(warnings[1], crc.at(50))) << r.run.err;
    for (const std::string& between : {std::string(), tag}) {
      const std::string what = std::string(program) + (between.empty() ? ", joined" : ", joined behind a tag");
      const reencode& joined_twin = w.twin(program, between.empty() ? "joined" : "joined behind a tag",
                                           crc.mp3 + between + second.mp3);
      const reencode j = w.run(program, first_damaged + between + wrong);
      ASSERT_EQ(j.run.status, 0) << what << "\n" << j.run.err;
      EXPECT_EQ(j.walk.frames.size(), joined_twin.walk.frames.size()) << what << "\n" << j.run.err;
      const std::vector<std::string> said = warnings_of(messages(j.run.err));
      ASSERT_EQ(said.size(), 2u) << what << "\n" << j.run.err;
      EXPECT_TRUE(names_offset(said[0], crc.at(30))) << what << ": the first file's checks stay on\n" << j.run.err;
      EXPECT_NE(said[1].find("CRC-16"), std::string::npos) << what << "\n" << j.run.err;
      EXPECT_TRUE(names_offset(said[1], crc.mp3.size() + between.size())) << what << "\n" << j.run.err;
    }
  }
}

// Ten megabytes of one repeated header hold no stream: refused as any junk is.
TEST(Mp3Ends, ARepeatedHeaderIsRefused) {
  workbench w;
  std::string bytes;
  bytes.reserve(10u << 20);
  while (bytes.size() < (10u << 20)) bytes += std::string("\xFF\xFB\x90\x64", 4);
  for (const char* program : kPrograms) {
    const reencode r = w.run(program, bytes);
    EXPECT_EQ(r.run.status, 1) << program << "\n" << r.run.err;
    EXPECT_NE(r.run.err.find("Error reading headers in mp3 input file"), std::string::npos) << r.run.err;
  }
}

// The warnings a listener reads, word for word, through velk-console and velk-builtin: where
// in the music (m:ss.cc beside the byte offset), how much silence in seconds, and why.
TEST(Mp3Ends, WarningsSayWhereInTheMusicHowMuchAndWhy) {
  workbench w;
  const base_stream& cbr = w.stream("cbr");
  const base_stream& crc = w.stream("crc");
  const size_t last = cbr.frames.size() - 1;
  std::string wrong_crcs = crc.mp3;
  for (const frame_fields& f : crc.frames)
    wrong_crcs[f.offset + 4] = static_cast<char>(wrong_crcs[f.offset + 4] ^ 0x5A);
  std::string failed_crc = crc.mp3;
  failed_crc[crc.at(50) + 6 + 3] = static_cast<char>(failed_crc[crc.at(50) + 6 + 3] ^ 0x40);
  const std::string ends_inside = "Warning: damaged mp3 input at " + cbr.place(last).named() +
                                  ": the input ends inside the frame, ";
  ASSERT_GT(cbr.frames[20].main_data_begin, 0);
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> said;  // one of these
  } cases[] = {
      {"junk put between two frames", cbr.mp3.substr(0, cbr.at(40)) + "stray!!" + cbr.mp3.substr(cbr.at(40)),
       {skip_warning(7, cbr.place(40))}},
      {"a frame's CRC-16 failing", failed_crc, {damage_warning(crc.place(50), kCrcFailed)}},
      {"every CRC-16 wrong", wrong_crcs,
       {"Warning: mp3 input: from 0:00.00 (byte offset 0) on, every frame's checksum (CRC-16) is wrong, as when the "
        "program that wrote the file computes it wrongly; the checksums are ignored and every frame is decoded.\n"}},
      {"the input cut inside its last frame", cbr.mp3.substr(0, cbr.at(last) + 100),
       {ends_inside + "put 0.03 s of silence in its place.\n",
        ends_inside + "but its audio was all there: decoded, no audio lost.\n"}},
      {"a stream cut out of a longer one", cbr.mp3.substr(cbr.at(20)),
       {"Can't step back " + std::to_string(cbr.frames[20].main_data_begin) +
        "!\nWarning: mp3 input: left out the first 1 frame (0.03 s): its main data lie in front of the start of the "
        "input, as in a stream cut out of a longer one.\n"}},
  };
  for (const char* program : {"velk-console", "velk-builtin"}) {
    for (const auto& c : cases) {
      const reencode r = w.run(program, c.bytes);
      ASSERT_EQ(r.run.status, 0) << program << ", " << c.what << "\n" << r.run.err;
      const std::string said = messages(r.run.err);
      EXPECT_TRUE(std::find(c.said.begin(), c.said.end(), said) != c.said.end())
          << program << ", " << c.what << ": said\n" << said << "expected\n" << c.said[0];
    }
  }
}

}  // namespace
}  // namespace velk_test
