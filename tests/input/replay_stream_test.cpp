// Reading a pipe twice from its first byte, as the format detection does.
#include "input/replay_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pipe_source.h"

namespace {

std::string read_rest(FILE* stream) {
  std::string s;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) s.append(buffer, n);
  return s;
}

TEST(ReplayStream, SeekBackServesTheKeptBytesThenTheRest) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 977);
  pipe_input pipe(bytes);
  replay_stream_state replay;
  FILE* stream = replay_stream_open(&replay, fdopen(dup(pipe.fd()), "rb"));
  ASSERT_NE(stream, nullptr);

  char head[100000];
  ASSERT_EQ(std::fread(head, 1, sizeof head, stream), sizeof head);
  EXPECT_EQ(std::ftell(stream), 100000);
  ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
  replay_stream_stop_keeping(&replay);
  EXPECT_EQ(read_rest(stream), bytes);
  // The kept bytes are gone once served: the pipe cannot go back any more.
  EXPECT_NE(std::fseek(stream, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fclose(stream), 0);
}

// Two inputs open at once each go back over their own bytes.
TEST(ReplayStream, StreamsOpenTogetherKeepTheirOwnBytes) {
  const std::string first(5000, 'a'), second(7000, 'b');
  pipe_input pipe_a(first), pipe_b(second);
  replay_stream_state replay_a, replay_b;
  FILE* a = replay_stream_open(&replay_a, fdopen(dup(pipe_a.fd()), "rb"));
  FILE* b = replay_stream_open(&replay_b, fdopen(dup(pipe_b.fd()), "rb"));
  char head[100];
  ASSERT_EQ(std::fread(head, 1, sizeof head, a), sizeof head);
  ASSERT_EQ(std::fread(head, 1, sizeof head, b), sizeof head);
  ASSERT_EQ(std::fseek(a, 0, SEEK_SET), 0);
  ASSERT_EQ(std::fseek(b, 0, SEEK_SET), 0);
  replay_stream_stop_keeping(&replay_a);
  replay_stream_stop_keeping(&replay_b);
  EXPECT_EQ(read_rest(b), second);
  EXPECT_EQ(read_rest(a), first);
  EXPECT_EQ(std::fclose(a), 0);
  EXPECT_EQ(std::fclose(b), 0);
}

}  // namespace
