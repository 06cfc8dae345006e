#include "front_end/entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bitstream/id3_tag.h"
#include "encoder/derive_settings.h"
#include "encoder/encoder.h"
#include "encoder/encoder_state.h"
#include "frame_analyzer/analyzer.h"
#include "front_end/banners.h"
#include "front_end/file_tags.h"
#include "front_end/help_texts.h"
#include "front_end/messages.h"
#include "front_end/options.h"
#include "front_end/progress_display.h"
#include "input/audio_input.h"
#include "input/binary_stdio.h"
#include "input/system_reason.h"
#include "layer3/encoder_settings.h"
#include "layer3/frame_header.h"

namespace {

constexpr int kOutputBufferBytes = 16384;
// Exit status of an analyzer run left before the display reached the last frame: the run
// ends without the flush and the tags.
constexpr int kExitAnalyzerLeftEarly = 2;
static_assert(kOutputBufferBytes >= kMaxFrameOutputBytes, "the output buffer must hold a frame");

// Everything one run of the program owns besides the encoder: the names, what the terminal
// shows, the input, and the buffers of the read-encode-write loop.
struct front_end_run {
  path_buffers paths;
  id3_record id3;  // filled by the tag options, dropped for standard output
  progress_display progress;
  input_state input;
  pcm_frame_buffer pcm = {};
  uint8_t mp3_buffer[kOutputBufferBytes] = {};
};

bool is_stdout_name(const char* path) { return std::strcmp(path, "-") == 0; }

const char* output_display_name(const encoder_settings& s) {
  return is_stdout_name(s.out_path) ? "stdout" : s.out_path;
}

// error: the system's error number of the failed call, 0 when it gave none.
[[noreturn]] void fail_output(progress_display* progress, const encoder_settings& s, const char* what, int error) {
  progress_make_room(progress);
  std::fprintf(stderr, "Could not %s \"%s\"%s.\n", what, output_display_name(s), system_reason(error).c_str());
  std::exit(2);
}

// Encoding a file onto itself would truncate the music before it is read.
void refuse_output_onto_input(const encoder_settings& s) {
  if (is_stdout_name(s.out_path) || std::strcmp(s.in_path, "-") == 0) return;
  struct stat in_stat {}, out_stat {};
  if (stat(s.in_path, &in_stat) != 0 || stat(s.out_path, &out_stat) != 0) return;
  if (in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino) {
    std::fprintf(stderr, "Output file \"%s\" is the input file; refusing to overwrite it.\n", s.out_path);
    std::exit(1);
  }
}

FILE* open_output(const encoder_settings& s) {
  if (is_stdout_name(s.out_path)) {
    set_binary_mode(stdout);
    return stdout;
  }
  FILE* out = std::fopen(s.out_path, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "Could not create \"%s\"%s.\n", s.out_path, system_reason(errno).c_str());
    std::exit(1);
  }
  return out;
}

// The bars are shown for a VBR run that is not silent, unless --nohist asked otherwise or
// the terminal cannot redraw them.
void start_histogram(encoder_state* encoder, progress_display* progress) {
  const encoder_settings& s = encoder->settings;
  if (s.silent || !s.vbr) progress->histogram_enabled = false;
  if (!progress->histogram_enabled) return;
  if (!histogram_init(&progress->histogram, encoder->bitrate_frame_counts, 1, 14, &encoder->header)) {
    progress->histogram_enabled = false;
  }
}

void write_output(progress_display* progress, const encoder_settings& s, FILE* out, const uint8_t* bytes, int count) {
  if (count <= 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, static_cast<size_t>(count), out) != static_cast<size_t>(count)) {
    fail_output(progress, s, "write to", errno);
  }
}

// An output that is not a regular file takes the ID3 tag right behind the last frame, where
// a file has it appended.
void write_stream_tags(progress_display* progress, const encoder_settings& s, FILE* out, id3_record* id3) {
  if (!id3->enabled) return;
  id3_build(id3);
  write_output(progress, s, out, id3->tag_text, static_cast<int>(sizeof id3->tag_text));
}

// What the encoder said besides its bytes: its fault ends the run, its reports are printed,
// each starting a line of its own under the progress line (none is shown when `progress` is
// null).
void show_encoder_messages(progress_display* progress, const encoder_state* encoder, const codec_status& status,
                           const frame_report& report) {
  if (progress != nullptr && (!status.ok() || report.any())) progress_make_room(progress);
  if (!status.ok()) exit_on_codec_fault(status, &encoder->settings);
  print_frame_report(report);
}

// The analyzer's: it shows no progress line.
void show_encode_result(const encoder_state* encoder, const encode_result& result) {
  show_encoder_messages(nullptr, encoder, result.status, result.report);
}

// The input's messages while the run encodes go through the progress display.
void make_room_for_input_message(void* progress) { progress_make_room(static_cast<progress_display*>(progress)); }

void show_progress(encoder_state* encoder, progress_display* progress) {
  progress_show_frame(progress, &encoder->header, encoder->frame_num, encoder->total_frames,
                      encoder->bitrate_frame_counts);
}

// Encodes one read in as many calls as the output buffer, the reports and the progress line
// need: at a tiny input rate one read becomes hundreds of frames.
void encode_read(encoder_state* encoder, FILE* out, front_end_run* run, int n) {
  int taken = 0;
  for (;;) {
    const encode_result r = encode_samples(encoder, run->pcm[0] + taken, run->pcm[1] + taken, n - taken,
                                           run->mp3_buffer, kOutputBufferBytes);
    show_encoder_messages(&run->progress, encoder, r.status, r.report);
    write_output(&run->progress, encoder->settings, out, run->mp3_buffer, r.bytes_written);
    taken += r.samples_consumed;
    if (r.progress_due) {
      show_progress(encoder, &run->progress);
    } else if (taken >= n) {
      break;
    }
  }
}

void encode_until_end_of_input(encoder_state* encoder, FILE* out, front_end_run* run) {
  for (;;) {
    const int n = input_read_frame(&run->input, &encoder->settings, encoder->frame_num, &encoder->total_frames, run->pcm);
    encode_read(encoder, out, run, n);
    if (n == 0) break;
  }
}

void flush_to_output(encoder_state* encoder, FILE* out, front_end_run* run) {
  for (;;) {
    const flush_result r = flush_encoder(encoder, run->mp3_buffer, kOutputBufferBytes);
    show_encoder_messages(&run->progress, encoder, r.status, r.report);
    write_output(&run->progress, encoder->settings, out, run->mp3_buffer, r.bytes_written);
    if (r.progress_due) show_progress(encoder, &run->progress);
    if (r.final_progress_due) {
      progress_show_end(&run->progress, &encoder->header, encoder->frame_num, encoder->total_frames,
                        encoder->bitrate_frame_counts);
    }
    if (r.done) break;
  }
}

}  // namespace

int velk_main(int argc, char** argv) {
  const auto encoder = std::make_unique<encoder_state>();
  encoder_settings* s = &encoder->settings;
  load_default_settings(s);
  if (argc < 2) print_short_usage(argv[0]);
  const auto run = std::make_unique<front_end_run>();
  parse_command_line(argc, argv, s, &run->id3, &run->paths, &run->progress.histogram_enabled);

  run->progress.on_terminal = isatty(STDERR_FILENO) == 1;
  run->input.messages = message_hook{make_room_for_input_message, &run->progress};

  // The input is opened and the settings are derived and checked before the output is
  // created, so that a missing or unreadable input or a refused setting never leaves a
  // truncated file behind.
  input_init(&run->input, s);
  refuse_output_onto_input(*s);
  // The Xing header is written over the first frame of the closed file: an output that is
  // not a file gets none, as standard output gets none.
  if (!is_stdout_name(s->out_path) && !output_path_takes_file_tags(s->out_path)) s->write_vbr_tag = 0;
  report_derived_settings(derive_encoder_settings(s, &encoder->header), s, &encoder->header);
  const codec_status started = encoder_init(encoder.get());
  if (!started.ok()) exit_on_codec_fault(started, s);
  if (s->run_analyzer) {
    const std::string fault = analyzer_load();
    if (!fault.empty()) {
      std::fprintf(stderr, "Could not load the frame analyzer: %s\n", fault.c_str());
      std::exit(1);
    }
    // A window that cannot be shown must not have cost the user an existing output file.
    const std::string display_fault = analyzer_open_display(&argc, &argv);
    if (!display_fault.empty()) {
      std::fprintf(stderr, "Could not open the display for the frame analyzer: %s.\n", display_fault.c_str());
      std::exit(1);
    }
  }
  start_histogram(encoder.get(), &run->progress);
  FILE* out = open_output(*s);
  // Decided again by what was opened, in case the name changed since it was looked at: an
  // output that turned out not to be a file keeps its reserved frame as a silent frame and
  // is never opened again by name.
  const bool tags_by_name = output_stream_takes_file_tags(out);
  print_encoding_banner(s, &encoder->header);

  if (s->run_analyzer) {
    const analyzer_context context{encoder.get(), &run->input, show_encode_result};
    if (!analyzer_run(&context)) std::exit(kExitAnalyzerLeftEarly);
  } else {
    encode_until_end_of_input(encoder.get(), out, run.get());
  }

  flush_to_output(encoder.get(), out, run.get());
  if (!tags_by_name) write_stream_tags(&run->progress, *s, out, &run->id3);
  input_print_end_warnings(&run->input, s->in_path);
  errno = 0;
  if (std::fflush(out) != 0) fail_output(&run->progress, *s, "write to", errno);
  if (out != stdout && std::fclose(out) != 0) fail_output(&run->progress, *s, "close", errno);

  input_close(&run->input);
  if (tags_by_name) write_file_tags(s, &encoder->xing, &run->id3);
  return 0;
}
