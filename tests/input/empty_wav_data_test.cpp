// Where the samples after an empty WAV "data" chunk end: a chain of chunks that ends the
// input exactly is found whole, and bytes that only look like a chunk (four printable
// bytes whose length does not end the input) are samples; a file, searched from its end,
// gives what the window gives, and finds chains the window cannot hold.
#include "input/empty_wav_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/input/header_fixtures.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using namespace header_fixtures;

const unsigned char* data_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

size_t chain_start(const std::string& bytes) {
  std::vector<uint8_t> marks;
  return trailing_chunk_chain_start(data_of(bytes), bytes.size(), &marks);
}

bool samples_follow(const std::string& bytes) {
  std::vector<uint8_t> marks;
  return wav_samples_follow_empty_data(data_of(bytes), bytes.size(), &marks);
}

// 0.1 s of a stereo sine as a WAV holds it.
const std::string& sine_bytes() {
  static const std::string bytes = velk_test::make_raw(velk_test::sine(4410, 2, 44100, 440, 0.5), false);
  return bytes;
}

// The 26-byte chunk a writer appends: "LIST" "INFO" with the software's name.
const std::string kList = riff_chunk("LIST", "INFOISFT" + le32(6) + std::string("velk\0\0", 6));
const std::string kId3 = riff_chunk("id3 ", "ID3" + std::string(40, '\0'));

// The chain start of bytes that end in no chain: all of them are samples.
constexpr size_t kNoChain = SIZE_MAX;

struct chain_case {
  const char* what;
  std::string bytes;
  size_t chain_start;  // kNoChain: the end
};

std::vector<chain_case> chain_cases() {
  const std::string& s = sine_bytes();
  const std::string abcd = "ABCD" + s;  // the sine's first bytes are the length: 0, then more samples
  return {
      {"samples, then a LIST chunk", s + kList, s.size()},
      {"samples, then a chain of two chunks", s + kId3 + kList, s.size()},
      {"odd length and its pad byte", s + riff_chunk("note", "abc"), s.size()},
      {"odd length without a pad byte", s + "note" + le32(3) + "abc", s.size()},
      {"a chunk of length 0", s + riff_chunk_header("JUNK", 0), s.size()},
      {"samples only", s, kNoChain},
      {"chunks only", kId3 + kList, 0},
      {"nothing", "", 0},
      {"samples that begin with ABCD", abcd, kNoChain},
      {"ABCD whose length reaches one byte past the end", "ABCD" + le32(static_cast<uint32_t>(s.size() + 1)) + s,
       kNoChain},
      {"ABCD whose length ends the input is a chunk", "ABCD" + le32(static_cast<uint32_t>(s.size())) + s, 0},
      {"an even length one byte short of the end", s + riff_chunk_header("LIST", 16) + std::string(17, '\0'), kNoChain},
      {"a length one byte past the end", s + riff_chunk_header("LIST", 19) + std::string(18, '\0'), kNoChain},
      {"a pad byte after an even length", s + kList + std::string(1, '\0'), kNoChain},
      {"a first chunk that does not end where the second starts",
       s + riff_chunk_header("id3 ", 41) + std::string(43, '\0') + kList, s.size() + 51},
  };
}

TEST(EmptyWavData, TheChainThatEndsTheInputStartsWhereTheSamplesEnd) {
  for (const auto& c : chain_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chain_start(c.bytes), c.chain_start == kNoChain ? c.bytes.size() : c.chain_start);
  }
}

// Every length field of a chunk after the samples: only the one that ends the input makes
// it a chunk (an odd one a byte short takes the last byte for its pad); every identifier
// byte: only printable ones; every cut inside the chunk: the samples run to the end.
TEST(EmptyWavData, OnlyAChunkThatEndsTheInputExactlyIsOne) {
  const std::string& s = sine_bytes();
  const std::string body(20, '\0');
  for (uint32_t length = 0; length <= 64; ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    const bool chunk = length == 20 || length == 19;
    EXPECT_EQ(chain_start(s + riff_chunk_header("LIST", length) + body), chunk ? s.size() : s.size() + 28);
  }
  for (uint32_t length : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
    EXPECT_EQ(chain_start(s + riff_chunk_header("LIST", length) + body), s.size() + 28) << length;
  }
  const std::string chunk = riff_chunk_header("LIST", 20) + body;
  for (size_t at = 0; at < 4; ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string id = chunk;
      id[at] = static_cast<char>(byte);
      const bool printable = byte >= 0x20 && byte <= 0x7E;
      ASSERT_EQ(chain_start(s + id), printable ? s.size() : s.size() + chunk.size()) << "byte " << at << " = " << byte;
    }
  }
  for (size_t cut = 1; cut < chunk.size(); ++cut) {
    const std::string bytes = s + chunk.substr(0, cut);
    ASSERT_EQ(chain_start(bytes), bytes.size()) << "cut after " << cut << " bytes";
  }
}

// The decision at the header: samples follow unless nothing or only chunks follow; bytes
// beyond the window are samples, even where they begin a chain that ends the input.
TEST(EmptyWavData, SamplesFollowUnlessOnlyChunksDo) {
  const std::string& s = sine_bytes();
  auto chunk_of = [](size_t total_bytes) {
    return riff_chunk_header("id3 ", static_cast<uint32_t>(total_bytes - 8)) + std::string(total_bytes - 8, '\0');
  };
  struct follow_case {
    const char* what;
    std::string bytes;
    bool samples;
  };
  const follow_case cases[] = {
      {"nothing", "", false},
      {"a LIST chunk", kList, false},
      {"a chain of two chunks", kId3 + kList, false},
      {"samples, then a LIST chunk", s + kList, true},
      {"two bytes of a sample", s.substr(0, 2), true},
      {"samples that begin with ABCD", "ABCD" + s, true},
      {"a chunk as long as the window", chunk_of(kTrailingChunkWindowBytes), false},
      {"a chunk one byte longer than the window", chunk_of(kTrailingChunkWindowBytes + 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // As the readers look: at most one byte beyond the window.
    EXPECT_EQ(samples_follow(c.bytes.substr(0, kTrailingChunkWindowBytes + 1)), c.samples);
  }
}

// A file holding `header` and then `bytes`, searched from its end from the first byte of
// `bytes` on.
file_samples_end search_file(const std::string& header, const std::string& bytes) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  const std::string all = header + bytes;
  EXPECT_EQ(std::fwrite(all.data(), 1, all.size(), file), all.size());
  std::fflush(file);
  const file_samples_end end = file_samples_before_chunks(fileno(file), header.size(), all.size());
  std::fclose(file);
  return end;
}

// What stands in front of the samples in a file: a WAV header up to its empty "data" chunk.
const std::string kHeader = "RIFF" + le32(36) + "WAVE" + riff_chunk("fmt ", fmt_body(2, 44100, 16)) +
                            riff_chunk_header("data", 0);

// A chunk of `total_bytes` whose body holds nothing that looks like a chunk.
std::string chunk_of(size_t total_bytes) {
  return riff_chunk_header("id3 ", static_cast<uint32_t>(total_bytes - 8)) + std::string(total_bytes - 8, '\0');
}

// Within the window a file gives the chain the window gives, whichever byte of an
// identifier is no character.
TEST(EmptyWavData, AFileGivesTheChainTheWindowGives) {
  std::vector<chain_case> cases = chain_cases();
  const std::string chunk = riff_chunk_header("LIST", 20) + std::string(20, '\0');
  for (size_t at = 0; at < 4; ++at) {
    for (const int byte : {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0xFF}) {
      std::string id = chunk;
      id[at] = static_cast<char>(byte);
      cases.push_back({"an identifier byte changed", sine_bytes() + id + kList, 0});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t start = chain_start(c.bytes);
    const file_samples_end end = search_file(kHeader, c.bytes);
    EXPECT_TRUE(end.found);
    EXPECT_EQ(end.sample_bytes, start);
    EXPECT_EQ(end.chunks_follow, start < c.bytes.size());
  }
}

// A file is searched whole, however long its chunks: a 300 KiB LIST chunk behind the samples
// is found, where the window takes it for samples; chunk headers on either side of the
// blocks the file is read in are found alike.
TEST(EmptyWavData, AFileIsSearchedWholeFromItsEnd) {
  const std::string& s = sine_bytes();
  const std::string long_sine = velk_test::make_raw(velk_test::sine(100000, 2, 44100, 440, 0.5), false);
  const std::string big_list = riff_chunk("LIST", "INFOICMT" + le32(300 << 10) + std::string(300 << 10, 'x'));
  ASSERT_GT(big_list.size(), kTrailingChunkWindowBytes);
  struct file_case {
    const char* what;
    std::string bytes;
    size_t sample_bytes;
    bool chunks_follow;
  };
  std::vector<file_case> cases = {
      {"samples, then a 300 KiB LIST chunk", s + big_list, s.size(), true},
      {"a 300 KiB LIST chunk alone", big_list, 0, true},
      {"long samples, then a 300 KiB chunk and a LIST chunk", long_sine + big_list + kList, long_sine.size(), true},
      {"a 300 KiB chunk one byte short of the end", s + big_list.substr(0, big_list.size() - 1),
       s.size() + big_list.size() - 1, false},
      {"long samples only", long_sine, long_sine.size(), false},
  };
  // Files are read in blocks of 64 KiB back from 7 bytes before their end: these chunks put
  // the header of the first one on every place around the first block's start.
  for (size_t total = (size_t{64} << 10) - 32; total <= (size_t{64} << 10) - 6; ++total) {
    cases.push_back({"long samples, a chunk about a block long, a LIST chunk", long_sine + chunk_of(total) + kList,
                     long_sine.size(), true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << c.bytes.size() << " bytes");
    const file_samples_end end = search_file(kHeader, c.bytes);
    EXPECT_TRUE(end.found);
    EXPECT_EQ(end.sample_bytes, c.sample_bytes);
    EXPECT_EQ(end.chunks_follow, c.chunks_follow);
  }
}

// A file of more tiny chunks than are kept is searched back only as far as they reach, and
// what cannot be read at an offset (a pipe) is not searched at all.
TEST(EmptyWavData, AFileSearchKeepsItsBounds) {
  const std::string& s = sine_bytes();
  std::string junk;
  for (size_t i = 0; i < kMaxFileChainStarts + 5; ++i) junk += riff_chunk_header("JUNK", 0);
  const file_samples_end end = search_file(kHeader, s + junk);
  EXPECT_TRUE(end.found);
  EXPECT_EQ(end.sample_bytes, s.size() + 5 * 8);
  EXPECT_TRUE(end.chunks_follow);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], kList.data(), kList.size()), static_cast<ssize_t>(kList.size()));
  EXPECT_FALSE(file_samples_before_chunks(fds[0], 0, kList.size()).found);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
