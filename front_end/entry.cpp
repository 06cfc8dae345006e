#include "front_end/entry.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/derive_settings.h"
#include "front_end/banners.h"
#include "front_end/file_tags.h"
#include "front_end/help_texts.h"
#include "front_end/messages.h"
#include "front_end/options.h"
#include "input/audio_input.h"
#include "input/binary_stdio.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"
#include "signal_path/sample_buffer.h"
#if VELK_ANALYZER
#include "frame_analyzer/analyzer.h"
#endif

namespace {

constexpr int kOutputBufferBytes = 16384;
static_assert(kOutputBufferBytes >= kMaxFrameOutputBytes, "the output buffer must hold a frame");

bool is_stdout_name(const char* path) { return std::strcmp(path, "-") == 0; }

const char* output_display_name() {
  return is_stdout_name(settings.out_path) ? "stdout" : settings.out_path;
}

[[noreturn]] void fail_output(const char* what) {
  std::fprintf(stderr, "Could not %s \"%s\".\n", what, output_display_name());
  std::exit(2);
}

// Encoding a file onto itself would truncate the music before it is read.
void refuse_output_onto_input() {
  if (is_stdout_name(settings.out_path) || std::strcmp(settings.in_path, "-") == 0) return;
  struct stat in_stat {}, out_stat {};
  if (stat(settings.in_path, &in_stat) != 0 || stat(settings.out_path, &out_stat) != 0) return;
  if (in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino) {
    std::fprintf(stderr, "Output file \"%s\" is the input file; refusing to overwrite it.\n", settings.out_path);
    std::exit(1);
  }
}

FILE* open_output() {
  if (is_stdout_name(settings.out_path)) {
    set_binary_mode(stdout);
    return stdout;
  }
  FILE* out = std::fopen(settings.out_path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "Could not create \"%s\".\n", settings.out_path);
    std::exit(1);
  }
  return out;
}

void write_output(FILE* out, const uint8_t* bytes, int count) {
  if (count > 0 && std::fwrite(bytes, 1, static_cast<size_t>(count), out) != static_cast<size_t>(count)) {
    fail_output("write to");
  }
}

// Encodes one read in as many calls as the output buffer needs: at a tiny input rate one
// read becomes hundreds of frames.
void encode_read(FILE* out, const pcm_frame_buffer pcm, int n, uint8_t* mp3_buffer) {
  int taken = 0;
  do {
    const encode_result r = encode_samples(pcm[0] + taken, pcm[1] + taken, n - taken, mp3_buffer, kOutputBufferBytes);
    write_output(out, mp3_buffer, r.bytes_written);
    taken += r.samples_consumed;
  } while (taken < n);
}

void encode_until_end_of_input(input_state* input, FILE* out, uint8_t* mp3_buffer) {
  static pcm_frame_buffer pcm;
  for (;;) {
    const int n = input_read_frame(input, &settings, pcm);
    encode_read(out, pcm, n, mp3_buffer);
    if (n == 0) break;
  }
}

void flush_to_output(FILE* out, uint8_t* mp3_buffer) {
  for (;;) {
    const flush_result r = flush_encoder(mp3_buffer, kOutputBufferBytes);
    write_output(out, mp3_buffer, r.bytes_written);
    if (r.done) break;
  }
}

}  // namespace

int velk_main(int argc, char** argv) {
  load_default_settings();
  if (argc < 2) print_short_usage(argv[0]);
  parse_command_line(argc, argv);

  // The input is opened and the settings are derived and checked before the output is
  // created, so that a missing or unreadable input or a refused setting never leaves a
  // truncated file behind.
  input_state input;
  input_init(&input, &settings);
  refuse_output_onto_input();
  report_derived_settings(derive_encoder_settings(&settings, &the_frame_header), &settings);
  FILE* out = open_output();
  print_encoding_banner();

  static uint8_t mp3_buffer[kOutputBufferBytes];
#if VELK_ANALYZER
  if (settings.run_analyzer) {
    analyzer_run(&argc, &argv, &input);
  } else {
    encode_until_end_of_input(&input, out, mp3_buffer);
  }
#else
  encode_until_end_of_input(&input, out, mp3_buffer);
#endif

  flush_to_output(out, mp3_buffer);
  if (std::fflush(out) != 0) fail_output("write to");
  if (out != stdout && std::fclose(out) != 0) fail_output("close");

  input_close(&input);
  write_file_tags();
  return 0;
}
