// The built-in input back-end (velk-console, velk-builtin): standard input or a file, MP3
// handed to the MP3-input glue, WAV, AIFF and AIFF-C headers recognised (a damaged one
// refused), anything else read as headerless 16-bit PCM (with a hint to --mp3input where it
// begins like an MP3 file); samples delivered in the machine's byte order, swapped once
// more on request (-x), those of a WAV that announced none up to the chunks that end it.
// Works on the input layer's input_state and a record of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/audio_input.h"
#include "input/binary_stdio.h"
#include "input/byte_order_io.h"
#include "input/held_tail.h"
#include "input/input_backend.h"
#include "input/mp3_input.h"
#include "input/raw_input_hint.h"
#include "input/replay_stream.h"
#include "input/sound_headers.h"
#include "input/system_reason.h"
#include "layer3/encoder_settings.h"

struct input_backend_state {
  // Byte order of the samples in the input: WAV and AIFF-C "sowt" data are little-endian,
  // AIFF and headerless data big-endian.
  bool data_little_endian = false;
  int byte_order = 0;  // the machine's, probed at the first read: 0 unknown, 1 big-endian, 2 little-endian
  replay_stream_state replay;  // for an input that cannot seek back over its header
  // A WAV whose "data" chunk announced no samples: they are read through the held-back tail,
  // which keeps the chunks after them out.
  bool samples_before_chunks = false;
  held_tail_state tail;
  // Read as headerless PCM although its first bytes are an MP3 file's.
  bool looks_like_mp3 = false;
};

void input_backend_state_deleter::operator()(input_backend_state* state) const { delete state; }

namespace {

// probe_byte_order's answer for a little-endian machine (1 is big-endian).
constexpr int kLittleEndianMachine = 2;

// The historical AIFF messages name no file: this text stands in its place.
constexpr const char* kAiffMessageName = "name";

// The four characters of an AIFF-C compression type, each unprintable one as '?'.
std::string compression_name(uint32_t type) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((type >> shift) & 0xFF);
    name += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return name;
}

// The name of a WAV format tag that is not PCM, where it is a common one.
const char* wav_format_name(int tag) {
  switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0055: return "MPEG Layer III";
    default: return nullptr;
  }
}

std::string wav_format_text(const sound_header& h) {
  char text[96];
  const char* name = wav_format_name(h.fault_value);
  std::snprintf(text, sizeof text, "its %s 0x%04X%s%s%s is not PCM", h.extensible ? "extensible sub-format" : "format tag",
                static_cast<unsigned>(h.fault_value), name != nullptr ? " (" : "", name != nullptr ? name : "",
                name != nullptr ? ")" : "");
  return text;
}

// What is wrong with a container the walk could not take, for its message.
std::string walk_fault_text(const sound_header& h) {
  switch (h.fault) {
    case HEADER_RIFF_NOT_WAVE: return "its RIFF form is not WAVE";
    case HEADER_RIFX: return "big-endian (RIFX) files are not supported";
    case HEADER_RF64: return "RF64 files are not supported";
    case HEADER_FMT_TOO_SHORT: return "its \"fmt \" chunk is shorter than 16 bytes";
    case HEADER_NO_DATA:
      if (h.kind == INPUT_AIFF) return "it has no \"SSND\" chunk";
      return h.fault_value == kMaxWavChunks ? "no \"data\" chunk among its first 20 chunks" : "it has no \"data\" chunk";
    case HEADER_TRUNCATED: return "it ends inside its header, or a chunk runs past the end of the file";
    case HEADER_FORM_NOT_AIFF: return "its FORM type is neither AIFF nor AIFC";
    case HEADER_COMM_TOO_SHORT: return "its \"COMM\" chunk is too short";
    case HEADER_AIFC_COMPRESSION: return "AIFF-C compression \"" + compression_name(h.compression) + "\" is not supported";
    case HEADER_WAV_NOT_PCM: return wav_format_text(h);
    default: return "";
  }
}

[[noreturn]] void refuse_header(const sound_header& h, const char* path) {
  const char* name = h.kind == INPUT_AIFF ? kAiffMessageName : path;
  switch (h.fault) {
    case HEADER_WAV_SAMPLE_SIZE:
      std::fprintf(stderr, "%d-bit sample-size is not supported!\n", h.fault_value);
      break;
    case HEADER_AIFF_SAMPLE_SIZE:
      std::fprintf(stderr, "Sound data is not %d bits in \"%s\".\n", 16, name);
      break;
    case HEADER_NOT_MONO_OR_STEREO:
      std::fprintf(stderr, "Sound data is not mono or stereo in \"%s\".\n", name);
      break;
    case HEADER_BLOCK_SIZE:
      std::fprintf(stderr, "Block size is not %d bytes in \"%s\".\n", 0, name);
      break;
    case HEADER_BLOCK_OFFSET:
      std::fprintf(stderr, "Block offset is not %d bytes in \"%s\".\n", 0, name);
      break;
    case HEADER_SAMPLE_RATE:
      std::fprintf(stderr, "Sample rate of %.10g Hz in \"%s\" is not supported.\n", h.rate_value, path);
      break;
    case HEADER_RIFF_NOT_WAVE:
    case HEADER_RIFX:
    case HEADER_RF64:
    case HEADER_FMT_TOO_SHORT:
    case HEADER_NO_DATA:
    case HEADER_TRUNCATED:
    case HEADER_FORM_NOT_AIFF:
    case HEADER_COMM_TOO_SHORT:
    case HEADER_AIFC_COMPRESSION:
    case HEADER_WAV_NOT_PCM:
      std::fprintf(stderr, "Cannot read the %s header of \"%s\": %s.\n", h.kind == INPUT_AIFF ? "AIFF" : "WAV", path,
                   walk_fault_text(h).c_str());
      break;
    case HEADER_USABLE:
      assert(false && "a usable header is not refused");
      break;
  }
  std::exit(1);
}

[[noreturn]] void exit_on_read_error(const message_hook& messages, int error) {
  print_message(messages, "Error reading input file%s\n", system_reason(error).c_str());
  std::exit(2);
}

// Sets input_kind to WAV, AIFF or raw PCM; a raw input is read again from its first byte.
void input_detect_format(input_state* in, FILE* stream, const char* path) {
  in->count_exactly = 0;
  errno = 0;
  const sound_header h = read_sound_header(stream);
  // An input that cannot be read at all (standard input left closed) fails here, before
  // the output is created, rather than at the first frame.
  if (std::ferror(stream)) exit_on_read_error(in->messages, errno);
  in->input_kind = h.kind;
  in->backend->data_little_endian = h.little_endian;
  if (h.kind == INPUT_RAW_PCM) {
    (void)std::fseek(stream, 0, SEEK_SET);
    unsigned char first[kMp3LookalikeBytes];
    const size_t got = std::fread(first, 1, sizeof first, stream);
    in->backend->looks_like_mp3 = starts_like_mp3(first, got);
    (void)std::fseek(stream, 0, SEEK_SET);
  } else {
    if (h.fault != HEADER_USABLE) refuse_header(h, path);
    in->mp3_channels = h.channels;
    in->mp3_sample_rate = h.sample_rate_hz;
    in->total_samples = h.total_samples;
    // A WAV written while streaming does not know its length (its header says 0xFFFFFFFF,
    // or 0 with samples after it): it is read to the end.
    in->count_exactly = h.total_samples != kUnknownSampleCount;
    in->announced_samples = h.total_samples;
    in->empty_data_read_to_end = h.empty_data_read_to_end;
    in->backend->samples_before_chunks = h.empty_data_read_to_end;
    if (h.empty_data_read_to_end) {
      if (h.empty_data_end.found) {
        held_tail_start_known(&in->backend->tail, h.empty_data_end);
      } else {
        held_tail_start(&in->backend->tail);
      }
    }
  }
  replay_stream_stop_keeping(&in->backend->replay);
}

bool can_seek(FILE* stream) { return lseek(fileno(stream), 0, SEEK_CUR) != -1; }

// Samples per channel from the size of a regular file; a pipe's size says nothing.
void estimate_sample_count(input_state* in, off_t size_bytes) {
  double estimate = -1;
  if (in->input_kind == INPUT_MP3) {
    if (in->mp3_bitrate > 0) {
      const float seconds = static_cast<float>(static_cast<double>(size_bytes) * 8 / (in->mp3_bitrate * 1000.0));
      estimate = in->mp3_sample_rate * static_cast<double>(seconds);
    }
  } else if (in->mp3_channels > 0) {
    estimate = static_cast<double>(size_bytes / (2 * static_cast<off_t>(in->mp3_channels)));
  }
  if (estimate >= 0 && estimate < kUnknownSampleCount) in->total_samples = static_cast<uint32_t>(estimate);
}

FILE* open_stream(const char* path) {
  if (std::strcmp(path, "-") == 0) {
    set_binary_mode(stdin);
    return stdin;
  }
  FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) exit_input_not_opened(path, errno);
  return stream;
}

}  // namespace

FILE* input_backend_open(input_state* in, const char* path, int default_rate_hz, int default_channels) {
  in->backend.reset(new input_backend_state{});
  in->total_samples = kUnknownSampleCount;
  in->mp3_sample_rate = default_rate_hz;
  in->mp3_channels = default_channels;
  const bool from_stdin = std::strcmp(path, "-") == 0;
  FILE* stream = open_stream(path);
  struct stat st {};
  const bool regular_file = !from_stdin && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
  in->mp3_bitrate = 0;

  if (in->input_kind == INPUT_MP3) {
    if (input_mp3_open(&in->mp3, stream, &in->mp3_channels, &in->mp3_sample_rate, &in->mp3_bitrate, &in->total_samples) ==
        -1) {
      std::fprintf(stderr, "Error reading headers in mp3 input file %s.\n", path);
      std::exit(1);
    }
  } else if (in->input_kind != INPUT_RAW_PCM) {
    // Bytes read to find the format must not be lost where the input cannot seek back.
    if (!can_seek(stream)) stream = replay_stream_open(&in->backend->replay, stream);
    input_detect_format(in, stream, path);
  }
  in->mp3_file = stream;

  if (in->input_kind == INPUT_RAW_PCM) {
    std::fputs("Assuming raw pcm input file", stderr);
    std::fputs(in->swap_bytes == 1 ? " : Forcing byte-swapping\n" : "\n", stderr);
    if (in->backend->looks_like_mp3) print_mp3_input_hint(path);
  }
  if (in->total_samples == kUnknownSampleCount && regular_file) estimate_sample_count(in, st.st_size);
  return stream;
}

int input_backend_read_pcm(input_state* in, int16_t* buffer, int fill_count, int request) {
  assert(request >= 0 && request <= fill_count);
  input_backend_state& b = *in->backend;
  FILE* stream = in->mp3_file;
  errno = 0;
  int got;
  if (b.samples_before_chunks) {
    // A byte of a sample cut by the end of the samples is dropped, as the read of whole
    // samples below drops it at the end of the input.
    const size_t bytes = held_tail_read(&b.tail, stream, reinterpret_cast<unsigned char*>(buffer),
                                        static_cast<size_t>(request) * sizeof(int16_t));
    got = static_cast<int>(bytes / sizeof(int16_t));
    in->empty_data_ended_at_chunks = held_tail_ended_at_chunks(&b.tail);
  } else {
    got = static_cast<int>(std::fread(buffer, sizeof(int16_t), static_cast<size_t>(request), stream));
  }
  if (std::ferror(stream)) exit_on_read_error(in->messages, errno);
  if (b.byte_order == 0) {
    b.byte_order = probe_byte_order();
    if (b.byte_order == 0) {
      print_message(in->messages, "byte order not determined\n");
      std::exit(1);
    }
  }
  const bool machine_little_endian = b.byte_order == kLittleEndianMachine;
  if (b.data_little_endian != machine_little_endian) swap_bytes16(buffer, got);
  if (in->swap_bytes == 1) swap_bytes16(buffer, got);
  for (int i = got; i < fill_count; ++i) buffer[i] = 0;
  return got;
}

void input_backend_close(input_state* in) {
  if (in->mp3_file == nullptr) return;
  errno = 0;
  const int result = std::fclose(in->mp3_file);
  const int error = errno;
  in->mp3_file = nullptr;
  if (result != 0) {
    std::fprintf(stderr, "Could not close audio input file%s\n", system_reason(error).c_str());
    std::exit(2);
  }
}

uint32_t input_get_sample_count(const input_state* in) { return in->total_samples; }
int input_get_sample_rate(const input_state* in) { return in->mp3_sample_rate; }
int input_get_channels(const input_state* in) { return in->mp3_channels; }

// The built-in reader has no banner line and no warning for -r.
void input_backend_print_banner(FILE*) {}
void input_backend_warn_raw() {}
