// The held-back reading of the samples after an empty WAV "data" chunk: from a file and from
// a pipe, in reads of any size, exactly the bytes in front of the chain of chunks that ends
// the input arrive, and the stream's position minus the bytes held is where the reading is;
// a file whose samples were found from its end delivers them with nothing held back.
#include "input/held_tail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "input/empty_wav_data.h"
#include "tests/input/header_fixtures.h"
#include "tests/input/memory_stream.h"
#include "tests/support/pipe_source.h"
#include "tests/support/signals.h"
#include "tests/support/test_files.h"

namespace {

using namespace header_fixtures;

// What the reading gave.
struct tail_result {
  std::string bytes;
  bool ended_at_chunks = false;
};

// Everything held_tail_read delivers, `read_bytes` at a time, checking the position after
// each read where the stream tells one; with `known`, from a file whose samples end there.
tail_result read_all(FILE* stream, size_t read_bytes, bool check_position, const file_samples_end* known = nullptr) {
  const auto state = std::make_unique<held_tail_state>();
  if (known != nullptr) {
    held_tail_start_known(state.get(), *known);
  } else {
    held_tail_start(state.get());
  }
  std::string got;
  std::string buffer(read_bytes, '\0');
  for (;;) {
    const size_t n = held_tail_read(state.get(), stream, reinterpret_cast<unsigned char*>(&buffer[0]), read_bytes);
    got.append(buffer, 0, n);
    if (check_position) {
      EXPECT_EQ(static_cast<size_t>(std::ftell(stream)) - held_tail_pending(state.get()), got.size());
    }
    if (n < read_bytes) break;
  }
  // The end stays the end.
  EXPECT_EQ(held_tail_read(state.get(), stream, reinterpret_cast<unsigned char*>(&buffer[0]), read_bytes), 0u);
  return {got, held_tail_ended_at_chunks(state.get())};
}

// A chunk of `total_bytes` whose body holds nothing that looks like a chunk.
std::string chunk_of(size_t total_bytes) {
  return riff_chunk_header("id3 ", static_cast<uint32_t>(total_bytes - 8)) + std::string(total_bytes - 8, '\0');
}

TEST(HeldTail, DeliversTheSamplesInFrontOfTheChunksThatEndTheInput) {
  const std::string list = riff_chunk("LIST", "INFOISFT" + le32(6) + std::string("velk\0\0", 6));
  const std::string id3 = riff_chunk("id3 ", "ID3" + std::string(1000, '\0'));
  const std::string short_sine = velk_test::make_raw(velk_test::sine(4410, 2, 44100, 440, 0.5), false);
  // More than the window and the blocks taken behind it, several times over.
  const std::string long_sine = velk_test::make_raw(velk_test::sine(300000, 2, 44100, 440, 0.5), false);
  constexpr size_t kWindow = kTrailingChunkWindowBytes;
  struct tail_case {
    const char* what;
    std::string bytes;
    size_t samples;  // bytes delivered
    bool chunks;     // a chain of chunks was found behind them
    // What a file searched from its end holds of samples, and whether chunks follow them
    // (input/empty_wav_data.h): the whole chain however long.
    size_t file_samples;
    bool file_chunks;
  };
  const tail_case cases[] = {
      {"0.1 s of samples, then a LIST chunk", short_sine + list, short_sine.size(), true, short_sine.size(), true},
      {"long samples, then a chain of two chunks", long_sine + id3 + list, long_sine.size(), true, long_sine.size(),
       true},
      {"long samples only", long_sine, long_sine.size(), false, long_sine.size(), false},
      {"samples that begin with ABCD", "ABCD" + short_sine, short_sine.size() + 4, false, short_sine.size() + 4, false},
      {"chunks only", id3 + list, 0, true, 0, true},
      {"nothing", "", 0, false, 0, false},
      {"a chain as long as the window", long_sine + chunk_of(kWindow - list.size()) + list, long_sine.size(), true,
       long_sine.size(), true},
      // Only the chunks wholly inside the window are found: the one longer is samples.
      {"a chunk longer than the window, then a LIST chunk", long_sine + chunk_of(kWindow + 2) + list,
       long_sine.size() + kWindow + 2, true, long_sine.size(), true},
      {"a chunk two bytes longer than the window", short_sine + chunk_of(kWindow + 2), short_sine.size() + kWindow + 2,
       false, short_sine.size(), true},
  };
  for (const auto& c : cases) {
    const std::string expected = c.bytes.substr(0, c.samples);
    const std::string file_expected = c.bytes.substr(0, c.file_samples);
    const file_samples_end known{true, c.file_samples, c.file_chunks};
    for (const size_t read_bytes : {size_t{1}, size_t{3}, size_t{4608}, size_t{1} << 20}) {
      // One byte at a time only through the short cases: the long ones would take long.
      if (read_bytes == 1 && c.bytes.size() > 100000) continue;
      SCOPED_TRACE(testing::Message() << c.what << ", reads of " << read_bytes << " bytes");
      {
        memory_input file(c.bytes);
        const tail_result r = read_all(file.get(), read_bytes, true);
        EXPECT_TRUE(r.bytes == expected);
        EXPECT_EQ(r.ended_at_chunks, c.chunks);
      }
      {
        memory_input file(c.bytes);
        const tail_result r = read_all(file.get(), read_bytes, true, &known);
        EXPECT_TRUE(r.bytes == file_expected) << "searched from its end";
        EXPECT_EQ(r.ended_at_chunks, c.file_chunks) << "searched from its end";
      }
      pipe_input pipe(c.bytes);
      FILE* stream = std::fopen(pipe.path().c_str(), "rb");
      ASSERT_NE(stream, nullptr);
      const tail_result r = read_all(stream, read_bytes, false);
      EXPECT_TRUE(r.bytes == expected);
      EXPECT_EQ(r.ended_at_chunks, c.chunks);
      std::fclose(stream);
    }
  }
}

}  // namespace
