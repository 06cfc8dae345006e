// MP3 input whose frames are found as a chain, through the three programs, each judged
// against its clean twin (the bytes before the damage, re-encoded by the same program): runs
// of zeros from a partial download cost the frames they covered as silence; junk that reads
// as a foreign header, foreign frames in front of the song, an APE tag between frames and an
// ID3v2 tag whose size is wrong cost nothing; frames with a damaged header or undecodable side
// information cost exactly their frames, with one warning per damaged region; files joined
// end to end, with their tags and Xing frames, re-encode whole and without a word; and clean
// streams of every kind re-encode without a word. Each test runs the three programs in
// sequence on base streams it encodes once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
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
#include "tests/programs/mp3_twins.h"

namespace velk_test {
namespace {

// A partial download: runs of zeros over the middle of the stream. Each costs the frames it
// damaged as silence, with one warning that names where the first of them began.
TEST(Mp3Chain, ZeroRunsCostTheFramesTheyTouched) {
  static const std::regex warning(
      "Warning: damaged mp3 input at ([0-9:.]+) \\(byte offset ([0-9]+)\\): ([0-9]+) bytes unreadable, put ([0-9.]+) "
      "s of silence \\(([0-9]+) frames\\) in their place\\.\n");
  workbench w;
  for (const char* base_name : {"cbr_long", "vbr_long"}) {
    const base_stream& base = w.stream(base_name);
    const bool constant = std::string(base_name) == "cbr_long";
    for (const size_t kib : {16, 64, 256}) {
      const size_t zeros = kib * 1024;
      // Not on a frame boundary: the download broke off anywhere.
      const size_t from = base.mp3.size() / 2 - zeros / 2 + 101;
      const size_t to = from + zeros;
      ASSERT_LT(to + 10000, base.mp3.size()) << base_name;
      size_t first = 0, touched = 0, resumes = 0;
      for (size_t k = 0; k < base.frames.size(); ++k) {
        if (base.at(k) < to && base.at(k + 1) > from) {
          if (touched++ == 0) first = k;
        }
        if (resumes == 0 && base.at(k) >= to) resumes = k;
      }
      const std::string zeroed = std::string(base_name) + ", " + std::to_string(kib) + " KiB of zeros from byte " +
                                 std::to_string(from) + " over frames " + std::to_string(first) + " to " +
                                 std::to_string(first + touched - 1) + " (bytes " + std::to_string(base.at(first)) +
                                 " to " + std::to_string(base.at(resumes)) + ")";
      std::string bytes = base.mp3;
      std::fill(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to), '\0');
      // Frames of a variable bitrate whose headers are lost can only be estimated.
      const double allowed = 0.1 * static_cast<double>(touched);

      for (const char* program : kPrograms) {
        const std::string what = std::string(program) + ": " + zeroed;
        const reencode& clean = w.twin(program, base_name);
        const reencode r = w.run(program, bytes);
        EXPECT_EQ(r.run.status, 0) << what << "\n" << r.run.err;
        const std::string said = messages(r.run.err);
        std::smatch m;
        if (std::regex_match(said, m, warning)) {
          const size_t skipped = std::strtoull(m[3].str().c_str(), nullptr, 10);
          const size_t offset = std::strtoull(m[2].str().c_str(), nullptr, 10);
          // The first frame the zeros touch, or the one behind it when they reach only the
          // spare bytes behind the first one's own main data; and its time.
          EXPECT_TRUE(offset == base.at(first) || offset == base.at(first + 1))
              << what << ": the first frame the zeros touch, not " << offset;
          const size_t at_frame = offset == base.at(first) ? first : first + 1;
          EXPECT_EQ(m[1].str(), base.place(at_frame).time()) << what;
          EXPECT_EQ(offset + skipped, base.at(resumes)) << what << ": the first frame behind the zeros";
          const int frames = std::atoi(m[5].str().c_str());
          EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(touched), allowed) << what;
          EXPECT_EQ(m[4].str(), seconds_text(frames * kMpeg1FrameSeconds)) << what << ": the silence in seconds";
        } else {
          ADD_FAILURE() << what << ": not one warning with its frames of silence, but\n" << said;
        }
        EXPECT_EQ(r.walk.problem, "") << what;
        if (constant) {
          EXPECT_EQ(r.walk.frames.size(), clean.walk.frames.size()) << what;
        } else {
          EXPECT_NEAR(static_cast<double>(r.walk.frames.size()), static_cast<double>(clean.walk.frames.size()),
                      allowed)
              << what;
        }
      }
    }
  }
}

// Bytes between frames, or in front of them, that are not frames of the stream: a lone header
// of another rate, foreign frames, an APE tag, an ID3v2 tag that claims the wrong size.
TEST(Mp3Chain, WhatStandsBetweenTheFramesCostsNoFrame) {
  workbench w;
  const base_stream& cbr = w.stream("cbr");
  std::vector<twin_case> cases;

  // Seven junk bytes whose first four read as a 48 kHz MPEG-1 header (3 x kbit/s bytes a
  // frame, and the padding byte) that ends exactly where a later frame of the stream starts.
  // Most frames of the -V 9 stream are 104 or 105 bytes long, so that only a few places have
  // frames of the lengths such a header needs behind them: every one of them is a case.
  {
    const base_stream& vbr = w.stream("vbr9");
    const int kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (size_t i = 5; i + 12 < vbr.frames.size(); ++i) {
      bool found = false;
      for (size_t j = i + 1; j < i + 12 && !found; ++j) {
        const size_t reach = vbr.at(j) - vbr.at(i) + 7;
        for (int index = 1; index < 15 && !found; ++index) {
          for (int padding = 0; padding < 2 && !found; ++padding) {
            if (static_cast<size_t>(3 * kbps[index] + padding) != reach) continue;
            found = true;
            const std::string header = {'\xFF', '\xFB', static_cast<char>(index << 4 | 1 << 2 | padding << 1), '\x64'};
            cases.push_back({"a 48 kHz header reaching " + std::to_string(j - i) + " frames ahead before frame " +
                                 std::to_string(i),
                             vbr.mp3.substr(0, vbr.at(i)) + header + std::string(3, '\0') + vbr.mp3.substr(vbr.at(i)),
                             "vbr9",
                             {skip_warning(7, vbr.place(i))}});
          }
        }
      }
    }
    ASSERT_GE(cases.size(), 3u) << "too few places in the -V 9 stream for a 48 kHz header to reach a frame";
  }

  // Two or four frames of another stream in front of the song.
  for (const size_t n : {2, 4}) {
    const base_stream& lsf = w.stream("lsf");
    const base_stream& at_48k = w.stream("at_48k");
    cases.push_back({std::to_string(n) + " frames at 22.05 kHz before the song",
                     lsf.mp3.substr(0, lsf.at(n)) + cbr.mp3, "cbr",
                     {foreign_warning("2", 22050, {0, 0}, lsf.at(n), static_cast<int>(n), 576.0 / 22050.0)}});
    cases.push_back({std::to_string(n) + " frames at 48 kHz before the song",
                     at_48k.mp3.substr(0, at_48k.at(n)) + cbr.mp3, "cbr",
                     {foreign_warning("1", 48000, {0, 0}, at_48k.at(n), static_cast<int>(n), 1152.0 / 48000.0)}});
  }

  // An APE tag before frames whose main data begins in the frames before the tag.
  {
    const size_t n = cbr.frames.size();
    for (const size_t from : {size_t{10}, n / 2, n - 10}) {
      size_t k = from;
      while (k < n && cbr.frames[k].main_data_begin == 0) ++k;
      ASSERT_LT(k, n);
      cases.push_back({"an APE tag before frame " + std::to_string(k) + " (main_data_begin " +
                           std::to_string(cbr.frames[k].main_data_begin) + ")",
                       cbr.mp3.substr(0, cbr.at(k)) + ape_tag() + cbr.mp3.substr(cbr.at(k)),
                       "cbr",
                       {""},
                       true});
    }
  }

  // An ID3v2 tag whose size field reaches past the end of the input or into the frames.
  {
    const std::string tag = id3v2_tag("Chained", 300);
    const long long body = static_cast<long long>(tag.size()) - 10;
    const std::string footed = id3v2_tag("Chained", 300, true);
    const struct {
      const char* what;
      long long claimed;
      bool footer;
    } sizes[] = {
        {"the largest size", 0x0FFFFFFF, false},
        {"one byte past the end", body + static_cast<long long>(cbr.mp3.size()) + 1, false},
        {"3 frames too many", body + static_cast<long long>(cbr.at(3)), false},
        {"3 frames and 100 bytes too many", body + static_cast<long long>(cbr.at(3)) + 100, false},
        {"with a footer, 1 frame too many", body + static_cast<long long>(cbr.at(1)), true},
    };
    for (const auto& s : sizes) {
      const std::string true_tag = s.footer ? footed : tag;
      const std::string damaged = id3v2_tag("Chained", 300, s.footer, s.claimed);
      EXPECT_EQ(damaged.size(), true_tag.size());
      cases.push_back({std::string("an ID3v2 tag's size field: ") + s.what, damaged + cbr.mp3, "cbr",
                       {id3v2_warning(10 + s.claimed + (s.footer ? 10 : 0), true_tag.size())}});
    }
  }

  for (const char* program : kPrograms) {
    for (const twin_case& c : cases) expect_like_twin(program, c, w.run(program, c.bytes), w.twin(program, c.twin));
  }
}

// Frames damaged where their length stays readable: a header whose protection bit or mode
// extension no longer fits the frame, a header lost whose frame held the next frame's
// reservoir, three undecodable frames in a row. Each costs exactly its frames.
TEST(Mp3Chain, DamagedFramesCostExactlyTheirFrames) {
  workbench w;
  const base_stream& cbr = w.stream("cbr");
  const base_stream& crc = w.stream("crc");
  const size_t n = cbr.frames.size();
  ASSERT_GT(n, 150u);
  std::vector<twin_case> cases;

  // The one frame, or with it the next one, whose main data began in it.
  const auto one_frame_lost = [](const base_stream& b, size_t k, const char* reason) {
    std::vector<std::string> said = {damage_warning(b.place(k), reason)};
    if (k + 1 < b.frames.size() && b.frames[k + 1].main_data_begin > 0) {
      said.push_back(damage_warning(b.place(k), reason, 2));
    }
    return said;
  };
  for (const size_t k : {size_t{17}, n / 2, n - 2}) {
    std::string bytes = cbr.mp3;
    ASSERT_EQ(bytes[cbr.at(k) + 1], '\xFB');
    bytes[cbr.at(k) + 1] = '\xFA';  // "CRC present"
    cases.push_back({"the protection bit set in frame " + std::to_string(k), bytes, "cbr",
                     one_frame_lost(cbr, k, kHeaderDisagrees)});
  }
  ASSERT_EQ(crc.frames[30].protection, 1);
  for (const auto& flip : {std::make_pair(size_t{30}, 0x20), std::make_pair(crc.frames.size() / 2, 0x10)}) {
    std::string bytes = crc.mp3;
    bytes[crc.at(flip.first) + 3] = static_cast<char>(bytes[crc.at(flip.first) + 3] ^ flip.second);
    cases.push_back({"the mode extension flipped by " + std::to_string(flip.second) + " in frame " +
                         std::to_string(flip.first) + " of a CRC stream",
                     bytes, "crc", one_frame_lost(crc, flip.first, kCrcFailed)});
  }

  // Zeroed headers of frames the next frame's main data begins in: the side information
  // behind the lost header still places the frame's main data, so the next frame decodes.
  // With the side information zeroed too the main data are lost, and with them every frame
  // whose main data began in them.
  const auto frames_lost_with = [&](size_t k) {
    size_t lost = 1;
    int kept = 0;  // main-data bytes since the lost frame
    for (size_t j = k + 1; j < n && cbr.frames[j].main_data_begin > kept; ++j) {
      ++lost;
      kept += cbr.frames[j].length - 4 - cbr.frames[j].side_info_bytes;
    }
    return static_cast<int>(lost);
  };
  for (const size_t from : {size_t{12}, n / 2, n - 12}) {
    size_t k = from;
    while (k + 1 < n && cbr.frames[k + 1].main_data_begin == 0) ++k;
    ASSERT_LT(k + 1, n);
    const std::string what = "frame " + std::to_string(k) + "'s header zeroed (the next main_data_begin " +
                             std::to_string(cbr.frames[k + 1].main_data_begin) + ")";
    std::string bytes = cbr.mp3;
    std::fill(bytes.begin() + static_cast<long>(cbr.at(k)), bytes.begin() + static_cast<long>(cbr.at(k) + 4), '\0');
    cases.push_back({what, bytes, "cbr", {skip_warning(cbr.length(k), cbr.place(k), 1)}});
    const size_t side_info_end = cbr.at(k) + 4 + static_cast<size_t>(cbr.frames[k].side_info_bytes);
    std::fill(bytes.begin() + static_cast<long>(cbr.at(k)), bytes.begin() + static_cast<long>(side_info_end), '\0');
    cases.push_back({what + ", its side information too", bytes, "cbr",
                     {skip_warning(cbr.length(k), cbr.place(k), frames_lost_with(k))}});
  }

  // Window switching with block type 0 in three frames in a row.
  const std::string refused = "Blocktype == 0 and window-switching == 1 not allowed.\n";
  for (const size_t k : {size_t{0}, n / 2, n - 3}) {
    std::string bytes = cbr.mp3;
    for (size_t f = k; f < k + 3; ++f) set_bits(&bytes, cbr.at(f), granule_bit(1, 0) + 33, 3, 4);
    cases.push_back(
        {"block type 0 with window switching in frames " + std::to_string(k) + " to " + std::to_string(k + 2),
         bytes,
         "cbr",
         {damage_warning(cbr.place(k), kSideInfoImpossible, 3) + refused + refused + refused}});
  }

  for (const char* program : kPrograms) {
    for (const twin_case& c : cases) expect_like_twin(program, c, w.run(program, c.bytes), w.twin(program, c.twin));
  }
}

// Files joined end to end, with an ID3v1 tag behind the first, an ID3v2 tag in front of the
// second, or a Xing frame at the start of each: the re-encode holds the audio frames of both.
TEST(Mp3Chain, JoinedFilesReencodeWholeWithoutAWord) {
  const std::string id3v2 = id3v2_tag("Second", 200);
  const struct {
    const char* what;
    const char* first;
    const char* second;
    std::string second_prefix;
  } joins[] = {
      {"two files with ID3v1 tags", "cbr_tagged", "second_tagged", ""},
      {"the second with an ID3v2 tag", "cbr", "second", id3v2},
      {"an ID3v1 tag, then an ID3v2 tag", "cbr_tagged", "second_tagged", id3v2},
      {"two VBR files with their Xing frames", "vbr", "second_vbr", ""},
  };
  workbench w;
  for (const char* program : kPrograms) {
    for (const auto& j : joins) {
      const std::string what = std::string(program) + ": " + j.what;
      const std::string first = w.stream(j.first).mp3;
      const std::string second = j.second_prefix + w.stream(j.second).mp3;
      const std::string second_name = j.second_prefix.empty() ? j.second : std::string(j.second) + "+id3v2";
      const long alone = static_cast<long>(mad_decode(w.twin(program, j.first).mp3).pcm[0].size() +
                                           mad_decode(w.twin(program, second_name, second).mp3).pcm[0].size());
      const reencode r = w.run(program, first + second);
      EXPECT_EQ(r.run.status, 0) << what << "\n" << r.run.err;
      EXPECT_EQ(messages(r.run.err), "") << what;
      const mad_result joined = mad_decode(r.mp3);
      EXPECT_TRUE(joined.errors.empty()) << what;
      EXPECT_EQ(static_cast<long>(joined.pcm[0].size()), alone - kDelaySamples) << what;
    }
  }
}

// Clean streams of every kind velk writes re-encode without a word.
TEST(Mp3Chain, CleanStreamsReencodeWithoutAWord) {
  workbench w;
  for (const char* program : kPrograms) {
    for (const char* name : {"cbr_tagged", "vbr", "vbr_no_xing", "mono", "dual", "crc", "lsf"}) {
      const std::string what = std::string(program) + ": " + name;
      const reencode r = w.run(program, w.stream(name).mp3);
      EXPECT_EQ(r.run.status, 0) << what << "\n" << r.run.err;
      EXPECT_EQ(messages(r.run.err), "") << what;
      EXPECT_EQ(r.walk.problem, "") << what;
      EXPECT_GT(r.walk.frames.size(), 50u) << what;
    }
  }
}

}  // namespace
}  // namespace velk_test
