// WAV and AIFF header walks: what they accept, where they leave the stream, what they
// refuse, and that no truncated or garbage header makes them loop or read astray.
#include "input/sound_headers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "layer3/encoder_settings.h"
#include "tests/input/header_fixtures.h"
#include "tests/input/memory_stream.h"

namespace {

using namespace header_fixtures;

std::string sample_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

std::string fmt(int channels, int32_t rate, int bits = 16) { return riff_chunk("fmt ", fmt_body(channels, rate, bits)); }
std::string data(size_t n) { return riff_chunk("data", sample_bytes(n)); }
std::string other_chunks(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += riff_chunk("JUNK", std::string(static_cast<size_t>(i), 'j'));
  return s;
}
uint32_t be32_value(const std::string& four) {
  uint32_t v = 0;
  for (char c : four) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}
std::string comm(int channels, uint32_t frames, int bits, const std::string& rate) {
  return aiff_chunk("COMM", comm_body(channels, frames, bits, rate));
}

struct header_case {
  const char* what;
  std::string bytes;
  int kind;
  header_fault fault;
  int channels;
  int rate_hz;
  uint32_t total_samples;
  long position;  // of the first sample byte, for usable headers
  int fault_value;
};

constexpr uint32_t kUnknown = kUnknownSampleCount;

header_case usable_wav(const char* what, const std::string& bytes, int channels, int rate, uint32_t total, long position) {
  return {what, bytes, INPUT_WAV, HEADER_USABLE, channels, rate, total, position, 0};
}
header_case usable_aiff(const char* what, const std::string& bytes, int channels, int rate, uint32_t total, long position) {
  return {what, bytes, INPUT_AIFF, HEADER_USABLE, channels, rate, total, position, 0};
}
header_case refused(const char* what, const std::string& bytes, int kind, header_fault fault, int value = 0) {
  return {what, bytes, kind, fault, 0, 0, kUnknown, -1, value};
}
header_case not_recognised(const char* what, const std::string& bytes) {
  return {what, bytes, INPUT_RAW_PCM, HEADER_USABLE, 0, 0, kUnknown, -1, 0};
}

void check(const header_case& c) {
  memory_input in(c.bytes);
  const sound_header h = read_sound_header(in.get());
  SCOPED_TRACE(c.what);
  EXPECT_EQ(h.kind, c.kind);
  EXPECT_EQ(h.fault, c.fault);
  if (c.fault != HEADER_USABLE) {
    EXPECT_EQ(h.fault_value, c.fault_value);
  } else if (c.kind != INPUT_RAW_PCM) {
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.sample_rate_hz, c.rate_hz);
    EXPECT_EQ(h.total_samples, c.total_samples);
    EXPECT_EQ(std::ftell(in.get()), c.position);
  }
}

TEST(WavHeader, AcceptsTheChunkLayoutsWritersProduce) {
  const std::string list = riff_chunk("LIST", "INFOISFT" + le32(5) + std::string("velk\0", 5));
  const header_case cases[] = {
      usable_wav("canonical 44-byte header, one second of stereo", wav(fmt(2, 44100) + data(176400)), 2, 44100, 44100, 44),
      usable_wav("LIST chunk between fmt and data", wav(fmt(2, 44100) + list + data(400)), 2, 44100, 100,
                 static_cast<long>(44 + list.size())),
      usable_wav("18-byte fmt chunk", wav(riff_chunk("fmt ", fmt_body(1, 22050, 16, 2)) + data(1000)), 1, 22050, 500, 46),
      usable_wav("odd chunk and its pad byte before data", wav(fmt(2, 48000) + riff_chunk("junk", "abc") + data(8)), 2,
                 48000, 2, 56),
      usable_wav("odd fmt chunk", wav(riff_chunk("fmt ", fmt_body(2, 32000, 16, 1)) + data(8)), 2, 32000, 2, 46),
      usable_wav("streaming data length 0xFFFFFFFF: length unknown",
                 wav(fmt(2, 44100) + riff_chunk_header("data", 0xFFFFFFFFu) + sample_bytes(400)), 2, 44100, kUnknown, 44),
      usable_wav("data is the 20th chunk", wav(fmt(1, 8000) + other_chunks(18) + data(10)), 1, 8000, 5,
                 static_cast<long>(12 + 24 + other_chunks(18).size() + 8)),
      usable_wav("fmt after other chunks", wav(other_chunks(3) + fmt(1, 44100) + data(2)), 1, 44100, 1,
                 static_cast<long>(12 + other_chunks(3).size() + 24 + 8)),
  };
  for (const auto& c : cases) check(c);
}

// Streaming writers that cannot know the length may leave the "data" length at 0: bytes
// after such a chunk are its samples unless they are all a chain of chunks that ends the
// input; an empty chunk at the end, or one before such a chain, has none. A stream is judged
// by the bytes the window holds, a file (one with a descriptor) by all of them, searched from
// its end: only it knows where the samples end. The bytes looked at are put back: the stream
// stands at the first sample.
TEST(WavHeader, DataThatAnnouncesNoSamplesIsReadToTheEndWhenSamplesFollow) {
  const std::string empty_data = fmt(2, 44100) + riff_chunk_header("data", 0);
  const std::string list = riff_chunk("LIST", "INFOISFT" + le32(5) + std::string("velk\0", 5));
  const std::string big_list = riff_chunk("LIST", "INFOICMT" + le32(300 << 10) + std::string(300 << 10, 'x'));
  struct empty_case {
    const char* what;
    std::string bytes;
    bool read_to_end;       // from a stream
    bool file_read_to_end;  // from a file
    size_t file_samples;    // bytes of samples the file holds, when read to the end
    bool file_chunks;       // chunks follow them
  };
  const empty_case cases[] = {
      {"samples follow", wav(empty_data) + sample_bytes(400), true, true, 400, false},
      {"two bytes of a sample follow", wav(empty_data) + sample_bytes(2), true, true, 2, false},
      {"RIFF length 8 and samples follow", "RIFF" + le32(8) + "WAVE" + empty_data + sample_bytes(400), true, true, 400,
       false},
      {"a LIST chunk follows", wav(empty_data + list), false, false, 0, false},
      {"a chain of two chunks follows", wav(empty_data + list + list), false, false, 0, false},
      {"samples, then a LIST chunk", wav(empty_data) + sample_bytes(400) + list, true, true, 400, true},
      {"samples that begin with ABCD", wav(empty_data) + "ABCD" + sample_bytes(400), true, true, 404, false},
      {"samples beyond the bytes looked at", wav(empty_data) + sample_bytes(300000), true, true, 300000, false},
      {"nothing follows", wav(empty_data), false, false, 0, false},
      {"a 300 KiB LIST chunk follows", wav(empty_data + big_list), true, false, 0, false},
      {"samples, then a 300 KiB LIST chunk", wav(empty_data) + sample_bytes(400) + big_list, true, true, 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      memory_input in(c.bytes);
      const sound_header h = read_sound_header(in.get());
      EXPECT_EQ(h.fault, HEADER_USABLE);
      EXPECT_EQ(h.empty_data_read_to_end, c.read_to_end);
      EXPECT_FALSE(h.empty_data_end.found);
      EXPECT_EQ(h.total_samples, c.read_to_end ? kUnknown : 0u);
      EXPECT_EQ(std::ftell(in.get()), 44);
    }
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), file), c.bytes.size());
    std::rewind(file);
    const sound_header h = read_sound_header(file);
    EXPECT_EQ(h.fault, HEADER_USABLE);
    EXPECT_EQ(h.empty_data_read_to_end, c.file_read_to_end) << "from a file";
    EXPECT_EQ(h.total_samples, c.file_read_to_end ? kUnknown : 0u) << "from a file";
    if (c.file_read_to_end) {
      EXPECT_TRUE(h.empty_data_end.found);
      EXPECT_EQ(h.empty_data_end.sample_bytes, c.file_samples);
      EXPECT_EQ(h.empty_data_end.chunks_follow, c.file_chunks);
    }
    EXPECT_EQ(std::ftell(file), 44);
    std::fclose(file);
  }
}

// Only input without a container tag is headerless: a RIFF or FORM file that cannot be
// walked would otherwise be encoded as its header bytes and byte-swapped samples.
TEST(SoundHeaders, NoContainerTagMeansRawInput) {
  const header_case cases[] = {
      not_recognised("no tag", "RIF"),
      not_recognised("empty input", ""),
      not_recognised("text", "hello, world\n"),
      not_recognised("lower-case tag", "riff" + le32(4) + "WAVE"),
  };
  for (const auto& c : cases) check(c);
}

TEST(WavHeader, ContainersTheWalkCannotTakeAreRefused) {
  const header_case cases[] = {
      refused("data is the 21st chunk", wav(fmt(1, 8000) + other_chunks(19) + data(10)), INPUT_WAV, HEADER_NO_DATA,
              kMaxWavChunks),
      refused("no data chunk", wav(fmt(2, 44100)), INPUT_WAV, HEADER_NO_DATA),
      refused("fmt chunk of 15 bytes", wav(riff_chunk("fmt ", fmt_body(2, 44100, 16).substr(0, 15)) + data(4)), INPUT_WAV,
              HEADER_FMT_TOO_SHORT),
      refused("fmt chunk cut inside its fields", wav(riff_chunk_header("fmt ", 16) + fmt_body(2, 44100, 16).substr(0, 9)),
              INPUT_WAV, HEADER_TRUNCATED),
      refused("RIFF form other than WAVE", wav(fmt(2, 44100) + data(4), "AVI "), INPUT_WAV, HEADER_RIFF_NOT_WAVE),
      refused("chunk running past the end", wav(fmt(2, 44100) + riff_chunk_header("LIST", 100) + "abc"), INPUT_WAV,
              HEADER_TRUNCATED),
      refused("chunk header cut short", wav(fmt(2, 44100) + "da"), INPUT_WAV, HEADER_TRUNCATED),
      refused("RIFF alone", "RIFF", INPUT_WAV, HEADER_TRUNCATED),
      refused("RIFF and length only", "RIFF" + le32(36), INPUT_WAV, HEADER_TRUNCATED),
      refused("RIFX", "RIFX" + be32(36) + "WAVE" + data(4), INPUT_WAV, HEADER_RIFX),
      refused("RF64", "RF64" + le32(0xFFFFFFFFu) + "WAVE" + riff_chunk("ds64", std::string(28, '\0')) + fmt(2, 44100) +
                          data(4),
              INPUT_WAV, HEADER_RF64),
  };
  for (const auto& c : cases) check(c);
}

TEST(WavHeader, RefusesSamplesTheReaderCannotTake) {
  const header_case cases[] = {
      refused("8-bit", wav(fmt(1, 8000, 8) + data(8)), INPUT_WAV, HEADER_WAV_SAMPLE_SIZE, 8),
      refused("24-bit", wav(fmt(2, 44100, 24) + data(12)), INPUT_WAV, HEADER_WAV_SAMPLE_SIZE, 24),
      refused("data before fmt", wav(data(8) + fmt(2, 44100)), INPUT_WAV, HEADER_WAV_SAMPLE_SIZE, 0),
      refused("3 channels", wav(fmt(3, 44100) + data(12)), INPUT_WAV, HEADER_NOT_MONO_OR_STEREO),
      refused("0 channels", wav(fmt(0, 44100) + data(12)), INPUT_WAV, HEADER_NOT_MONO_OR_STEREO),
      refused("65535 channels", wav(fmt(0xFFFF, 44100) + data(12)), INPUT_WAV, HEADER_NOT_MONO_OR_STEREO),
      refused("rate 0", wav(fmt(2, 0) + data(12)), INPUT_WAV, HEADER_SAMPLE_RATE),
      refused("negative rate", wav(fmt(2, INT32_MIN) + data(12)), INPUT_WAV, HEADER_SAMPLE_RATE),
  };
  for (const auto& c : cases) check(c);
}

const std::string kRate44100 = ext80_of(44100);

TEST(AiffHeader, AcceptsCommAndSsnd) {
  const std::string name = aiff_chunk("NAME", "abc");
  const header_case cases[] = {
      usable_aiff("canonical COMM and SSND", aiff(comm(2, 1000, 16, kRate44100) + ssnd_chunk(sample_bytes(4000))), 2,
                  44100, 1000, 54),
      usable_aiff("odd chunk and its pad byte first",
                  aiff(name + comm(1, 10, 16, ext80_of(22050)) + ssnd_chunk(sample_bytes(20))), 1, 22050, 10,
                  static_cast<long>(54 + name.size())),
      usable_aiff("fractional rate is truncated",
                  aiff(comm(1, 10, 16, ext80(16383 + 15, 0xAC44800000000000ull)) + ssnd_chunk(sample_bytes(20))), 1,
                  44100, 10, 54),
  };
  for (const auto& c : cases) check(c);
}

TEST(AiffHeader, ContainersTheWalkCannotTakeAreRefused) {
  const header_case cases[] = {
      refused("no SSND chunk", aiff(comm(2, 1, 16, kRate44100)), INPUT_AIFF, HEADER_NO_DATA),
      refused("COMM of 10 bytes", aiff(aiff_chunk("COMM", comm_body(2, 1, 16, kRate44100).substr(0, 10)) + ssnd_chunk("abcd")),
              INPUT_AIFF, HEADER_COMM_TOO_SHORT),
      refused("COMM cut inside its fields", aiff(aiff_chunk("NAME", "ab") + "COMM" + be32(18) + be16(2) + be32(1)), INPUT_AIFF,
              HEADER_TRUNCATED),
      refused("negative chunk length", aiff(riff_chunk_header("ANNO", 0) + be32(0x80000000u) + ssnd_chunk("ab")), INPUT_AIFF,
              HEADER_TRUNCATED),
      refused("chunk running past the end", aiff(aiff_chunk("NAME", "ab") + "ANNO" + be32(5000) + "abc"), INPUT_AIFF,
              HEADER_TRUNCATED),
      refused("SSND offset past the end", aiff(comm(2, 1, 16, kRate44100) + "SSND" + be32(8) + be32(1000) + be32(0)),
              INPUT_AIFF, HEADER_TRUNCATED),
      refused("FORM alone", "FORM", INPUT_AIFF, HEADER_TRUNCATED),
      refused("FORM of another type", aiff(aiff_chunk("VHDR", std::string(20, '\0')) + aiff_chunk("BODY", "ab"), "8SVX"),
              INPUT_AIFF, HEADER_FORM_NOT_AIFF),
      refused("AIFC with an AIFF-sized COMM", aiff(comm(2, 1, 16, kRate44100) + ssnd_chunk("abcd"), "AIFC"), INPUT_AIFF,
              HEADER_COMM_TOO_SHORT),
  };
  for (const auto& c : cases) check(c);
}

std::string aifc_comm(int channels, uint32_t frames, int bits, const std::string& compression) {
  return aiff_chunk("COMM", comm_body(channels, frames, bits, kRate44100) + compression + "\x0Bnot encoded");
}

// AIFF-C with 16-bit "NONE" (big-endian) or "sowt" (little-endian) data is PCM like AIFF;
// any other compression is refused before its type's sample size is looked at.
TEST(AiffHeader, AifcIsReadAsPcmOrRefusedByItsCompression) {
  const std::string fver = aiff_chunk("FVER", be32(0xA2805140u));
  struct aifc_case {
    const char* what;
    std::string compression;
    int bits;
    header_fault fault;
    bool little_endian;
  };
  const aifc_case cases[] = {
      {"NONE", "NONE", 16, HEADER_USABLE, false},
      {"sowt", "sowt", 16, HEADER_USABLE, true},
      {"NONE of 24 bits", "NONE", 24, HEADER_AIFF_SAMPLE_SIZE, false},
      {"ulaw declaring 16 bits", "ulaw", 16, HEADER_AIFC_COMPRESSION, false},
      {"fl32", "fl32", 32, HEADER_AIFC_COMPRESSION, false},
      {"twos", "twos", 16, HEADER_AIFC_COMPRESSION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = aiff(fver + aifc_comm(2, 3, c.bits, c.compression) + ssnd_chunk(sample_bytes(12)), "AIFC");
    memory_input in(bytes);
    const sound_header h = read_sound_header(in.get());
    EXPECT_EQ(h.kind, INPUT_AIFF);
    EXPECT_EQ(h.fault, c.fault);
    if (c.fault == HEADER_AIFC_COMPRESSION) {
      EXPECT_EQ(h.compression, static_cast<uint32_t>(be32_value(c.compression)));
    }
    if (c.fault == HEADER_USABLE) {
      EXPECT_EQ(h.little_endian, c.little_endian);
      EXPECT_EQ(h.channels, 2);
      EXPECT_EQ(h.sample_rate_hz, 44100);
      EXPECT_EQ(h.total_samples, 3u);
      EXPECT_EQ(std::ftell(in.get()), static_cast<long>(bytes.size() - 12));
    }
  }
}

TEST(AiffHeader, RefusesSamplesTheReaderCannotTake) {
  const std::string samples = sample_bytes(8);
  auto with_comm = [&](int channels, int bits, const std::string& rate) {
    return aiff(comm(channels, 2, bits, rate) + ssnd_chunk(samples));
  };
  const header_case cases[] = {
      refused("24-bit", with_comm(2, 24, kRate44100), INPUT_AIFF, HEADER_AIFF_SAMPLE_SIZE, 24),
      refused("SSND before COMM", aiff(ssnd_chunk(samples) + comm(2, 2, 16, kRate44100)), INPUT_AIFF,
              HEADER_AIFF_SAMPLE_SIZE, 0),
      refused("3 channels", with_comm(3, 16, kRate44100), INPUT_AIFF, HEADER_NOT_MONO_OR_STEREO),
      refused("block size 8", aiff(comm(2, 2, 16, kRate44100) + ssnd_chunk(samples, 0, 8)), INPUT_AIFF, HEADER_BLOCK_SIZE),
      refused("block offset 4", aiff(comm(2, 2, 16, kRate44100) + ssnd_chunk(samples, 4, 0)), INPUT_AIFF,
              HEADER_BLOCK_OFFSET),
      refused("negative block offset", aiff(comm(2, 2, 16, kRate44100) + "SSND" + be32(16) + be32(0xFFFFFFFCu) + be32(0) + samples),
              INPUT_AIFF, HEADER_BLOCK_OFFSET),
      refused("rate 0", with_comm(2, 16, ext80(0, 0)), INPUT_AIFF, HEADER_SAMPLE_RATE),
      refused("rate 0.5", with_comm(2, 16, ext80(16382, 0x8000000000000000ull)), INPUT_AIFF, HEADER_SAMPLE_RATE),
      refused("rate -44100", with_comm(2, 16, ext80(0x8000u | (16383 + 15), 0xAC44000000000000ull)), INPUT_AIFF,
              HEADER_SAMPLE_RATE),
      refused("infinite rate", with_comm(2, 16, ext80(0x7FFF, 0x8000000000000000ull)), INPUT_AIFF, HEADER_SAMPLE_RATE),
      refused("NaN rate", with_comm(2, 16, ext80(0x7FFF, 0xC000000000000000ull)), INPUT_AIFF, HEADER_SAMPLE_RATE),
      refused("rate beyond the single range", with_comm(2, 16, ext80(16383 + 1000, 0x8000000000000000ull)), INPUT_AIFF,
              HEADER_SAMPLE_RATE),
      refused("rate of 2^31 Hz", with_comm(2, 16, ext80(16383 + 31, 0x8000000000000000ull)), INPUT_AIFF,
              HEADER_SAMPLE_RATE),
  };
  for (const auto& c : cases) check(c);
  // The sample rate is refused with its value for the message.
  memory_input in(with_comm(2, 16, ext80(16382, 0x8000000000000000ull)));
  EXPECT_EQ(read_sound_header(in.get()).rate_value, 0.5);
}

// Cut anywhere inside the header after its tag, the input is refused; from the first
// sample byte on it is the same header.
TEST(SoundHeaders, TruncatedHeadersAreRefused) {
  const std::vector<std::pair<std::string, long>> files = {
      {wav(fmt(2, 44100) + riff_chunk("LIST", "INFOabcde") + data(6)), 12 + 24 + 18 + 8},
      {aiff(aiff_chunk("NAME", "abc") + comm(1, 3, 16, kRate44100) + ssnd_chunk(sample_bytes(6))), 12 + 12 + 26 + 16},
  };
  for (const auto& [bytes, position] : files) {
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      memory_input in(bytes.substr(0, cut));
      const sound_header h = read_sound_header(in.get());
      EXPECT_EQ(h.kind != INPUT_RAW_PCM, cut >= 4) << cut;
      EXPECT_EQ(h.fault == HEADER_USABLE, cut < 4 || static_cast<long>(cut) >= position) << cut;
    }
  }
}

// Garbage after the tags: the walk ends, a container is never taken for raw input, and
// what it accepts is always usable.
TEST(SoundHeaders, GarbageEndsTheWalk) {
  const uint32_t seed = 5150;
  std::mt19937 rng(seed);
  const std::string seeds[] = {wav(fmt(2, 44100) + data(16)), aiff(comm(2, 4, 16, kRate44100) + ssnd_chunk(sample_bytes(16)))};
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = seeds[i % 2];
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < flips; ++f) bytes[4 + rng() % (bytes.size() - 4)] = static_cast<char>(rng());
    bytes.resize(rng() % (bytes.size() + 8), '\xFF');
    memory_input in(bytes);
    const sound_header h = read_sound_header(in.get());
    ASSERT_EQ(h.kind == INPUT_RAW_PCM, bytes.size() < 4) << "seed " << seed << " case " << i;
    if (h.kind != INPUT_RAW_PCM && h.fault == HEADER_USABLE) {
      ASSERT_TRUE(h.channels == 1 || h.channels == 2) << "seed " << seed << " case " << i;
      ASSERT_GE(h.sample_rate_hz, 1) << "seed " << seed << " case " << i;
      ASSERT_LE(std::ftell(in.get()), static_cast<long>(bytes.size())) << "seed " << seed << " case " << i;
    }
  }
}

}  // namespace
