// libFuzzer target: the MP3 input alone, without the encoder, so that it runs fast and over
// inputs many read windows long: the glue opens the bytes as a file and every frame is
// pulled, through the chain of frames, the cuts of damaged regions, the tags and the
// decoder. The input takes the whole-run MP3 corpus: its leading control bytes are skipped.
// A free-format stream, which the glue refuses with an exit, is left out. Every pull gives
// one frame of the stream's samples or ends the input, and the frames stay within what the
// bytes can hold: damage never costs more frames than it could have held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "decoder/dec_header.h"
#include "decoder/dec_sync.h"
#include "input/mp3_frames.h"
#include "input/mp3_input.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/support/quiet_messages.h"

namespace {

struct records {
  mp3_input_state input;
  pcm_frame_buffer pcm;
};

[[noreturn]] void fail(const char* what, long long value) {
  std::fprintf(velk_test::real_standard_error(), "mp3 frames: %s (%lld)\n", what, value);
  std::abort();
}

// The shortest frame of the stream that `h` heads: the lowest bitrate, no padding.
int shortest_frame_bytes(uint32_t h) { return dec_frame_bytes((h & ~0x0000F200u) | 1u << 12); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velk_test::quiet_codec_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= fuzz_run::kControlBytes) return 0;
  data += fuzz_run::kControlBytes;
  size -= fuzz_run::kControlBytes;
  static const auto r = std::make_unique<records>();

  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) std::abort();
  uint32_t first = 0;
  mp3_info_frame info{};
  const int found = mp3_frames_open(&r->input.frames, file, &first, &info);
  if (found == MP3_OPEN_FREE_FORMAT) {
    std::fclose(file);
    return 0;
  }
  std::rewind(file);

  int channels = 0, rate = 0, kbps = 0;
  uint32_t samples = 0;
  const int opened = input_mp3_open(&r->input, file, &channels, &rate, &kbps, &samples);
  if ((opened == 0) != (found == MP3_OPEN_OK)) fail("the glue and the first-frame search disagree", opened);
  if (opened == 0) {
    const int frame_samples = ((first >> 19) & 3u) == 3u ? 1152 : 576;
    // A frame or a damaged frame takes at least the shortest frame's bytes, a lost run at
    // least half the mean frame's per frame.
    const long long most = 2 * static_cast<long long>(size) / shortest_frame_bytes(first) + 8;
    long long frames = 0;
    for (;;) {
      const int n = input_pull_mp3_frame(&r->input, file, r->pcm, channels, false);
      if (n == 0) break;
      if (n != frame_samples) fail("a pull gave another number of samples than the stream's frames hold", n);
      if (++frames > most) fail("more frames than the input can hold", frames);
    }
  }
  std::fclose(file);
  return 0;
}
