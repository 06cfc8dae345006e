#include "front_end/options.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_analyzer/analyzer.h"
#include "front_end/clamped_int.h"
#include "front_end/help_texts.h"
#include "input/input_backend.h"

// ID3v1 genre names by number (the ID3v1 genre list with the Winamp extensions up to 147),
// spelled as players store them: "Psychadelic" and "Contemporary C" included.
const char* const id3_genre_names[id3_genre_max + 1] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco",  // 0
    "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",  // 5
    "New Age", "Oldies", "Other", "Pop", "R&B",  // 10
    "Rap", "Reggae", "Rock", "Techno", "Industrial",  // 15
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack",  // 20
    "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",  // 25
    "Fusion", "Trance", "Classical", "Instrumental", "Acid",  // 30
    "House", "Game", "Sound Clip", "Gospel", "Noise",  // 35
    "AlternRock", "Bass", "Soul", "Punk", "Space",  // 40
    "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",  // 45
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance",  // 50
    "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",  // 55
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",  // 60
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes",  // 65
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz",  // 70
    "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",  // 75
    "Folk", "Folk/Rock", "National Folk", "Swing", "Fast-Fusion",  // 80
    "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",  // 85
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",  // 90
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",  // 95
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music",  // 100
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove",  // 105
    "Satire", "Slow Jam", "Club", "Tango", "Samba",  // 110
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle",  // 115
    "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House",  // 120
    "Dance Hall", "Goa", "Drum & Bass", "Club House", "Hardcore",  // 125
    "Terror", "Indie", "BritPop", "NegerPunk", "Polsk Punk",  // 130
    "Beat", "Christian Gangsta", "Heavy Metal", "Black Metal", "Crossover",  // 135
    "Contemporary C", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",  // 140
    "Anime", "JPop", "SynthPop",  // 145
};
static_assert(sizeof id3_genre_names / sizeof id3_genre_names[0] == id3_genre_max + 1);

namespace {

constexpr int kNoGenre = 255;
constexpr int kMinTrack = 1;
constexpr int kMaxTrack = 99;
constexpr int kId3TextChars = 30;
constexpr int kId3YearChars = 4;
constexpr const char kMp3Suffix[] = ".mp3";
constexpr int kMp3SuffixChars = sizeof kMp3Suffix - 1;

// The parser's state for one call, and the records it fills.
struct parse_state {
  int argc;
  char** argv;
  encoder_settings* settings;
  id3_record* id3;
  path_buffers* paths;
  bool* histogram_enabled;
  int index;            // argument being read
  bool error;           // the scan stops after the argument that set it
  bool downmix_given;   // -a: the input stays stereo and is mixed down
};

const char* program_name(const parse_state& p) { return p.argv[0]; }

// The value of an option that takes one from the next argument: that argument, skipped by
// the scan, or the empty text when there is none.
const char* next_argument(parse_state& p) {
  if (p.index + 1 < p.argc) return p.argv[++p.index];
  return "";
}

// Whole Hz from a kHz text, rounded to the nearest Hz; clamped so that an absurd value
// reaches the checks of the derivation instead of an undefined conversion.
int khz_to_hz(double khz) { return truncate_to_int(khz * 1000 + 0.5); }

double text_to_double(const char* text) {
  const int saved_errno = errno;
  const double value = std::strtod(text, nullptr);
  errno = saved_errno;
  return value;
}

// The sample-rate options hold their kHz value in single precision first.
float text_to_float(const char* text) {
  double value = text_to_double(text);
  if (value > FLT_MAX) value = FLT_MAX;
  if (value < -FLT_MAX) value = -FLT_MAX;
  return static_cast<float>(value);
}

[[noreturn]] void fail_value(const char* message) {
  std::fputs(message, stderr);
  std::exit(1);
}

// A filter frequency in kHz into whole Hz; below `minimum_hz` ends the run with `message`.
void set_filter_hz(int& field, const char* value, int minimum_hz, const char* message) {
  field = khz_to_hz(text_to_double(value));
  if (field < minimum_hz) fail_value(message);
}

void store_path(const parse_state& p, char* buffer, const char* name) {
  if (std::strlen(name) >= static_cast<size_t>(kPathBufferBytes)) {
    std::fprintf(stderr, "%s: file name too long (at most %d bytes): %s\n", program_name(p), kPathBufferBytes - 1, name);
    std::exit(1);
  }
  std::strcpy(buffer, name);
}

void take_file_name(parse_state& p, const char* name) {
  if (p.paths->input_path_buffer[0] == '\0') {
    store_path(p, p.paths->input_path_buffer, name);
  } else if (p.paths->output_path_buffer[0] == '\0') {
    store_path(p, p.paths->output_path_buffer, name);
  } else if (std::strcmp(name, "-") != 0) {
    std::fprintf(stderr, "%s: excess arg %s\n", program_name(p), name);
    p.error = true;
  }
}

// Any mode but joint stereo leaves no room for forced mid/side.
void set_mode(encoder_settings& s, int mode, bool ms_forced) {
  s.mode = mode;
  s.ms_forced = ms_forced ? 1 : 0;
}

void set_id3_text(id3_record& id3, char* field, int chars, const char* text) {
  id3_set_text(field, chars, text);
  id3.enabled = 1;
}

// A number 0..id3_genre_max, or a genre name matched exactly; -1 for anything else.
int genre_number(const char* text) {
  const int saved_errno = errno;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  errno = saved_errno;
  if (end != text) return number >= 0 && number <= id3_genre_max ? static_cast<int>(number) : -1;
  for (int i = 0; i <= id3_genre_max; ++i) {
    if (std::strcmp(text, id3_genre_names[i]) == 0) return i;
  }
  return -1;
}

void set_id3_genre(id3_record& id3, const char* text) {
  int genre = genre_number(text);
  if (genre < 0) {
    std::fprintf(stderr, "Unknown genre: %s.  Specifiy genre number \n", text);
    genre = kNoGenre;
  }
  id3.genre = static_cast<uint8_t>(genre);
  id3.enabled = 1;
}

// ---- Presets ----

// Marks a preset column the preset leaves alone.
constexpr int kKeep = INT_MIN;

// Frequencies in Hz, bitrates in kbps; the VBR columns only matter with -v or -V.
struct preset_row {
  const char* name;
  int output_rate_hz, lowpass_hz, lowpass_width_hz, highpass_hz, highpass_width_hz;
  int long_blocks_only, mode, bitrate_kbps, vbr_min_kbps, vbr_max_kbps, vbr_quality, quality;
};

constexpr int kPresets = 7;
// The presets' settings (the preset help shows them in kHz, not always the same values).
constexpr preset_row preset_table[kPresets] = {
    {"phone", 16000, 3700, 300, 260, 40, 1, MODE_MONO, 16, 8, 56, 5, 5},
    {"voice", 24000, 11000, 2000, 100, 20, 1, MODE_MONO, 56, 8, 96, 4, 5},
    {"fm", kKeep, 15000, 0, 30, 0, kKeep, MODE_JOINT_STEREO, 96, 32, 192, 4, 5},
    {"tape", kKeep, 17000, 2000, 15, 15, kKeep, MODE_JOINT_STEREO, 128, 32, 192, 4, 5},
    {"hifi", kKeep, 20000, 3000, 15, 15, kKeep, MODE_JOINT_STEREO, 160, 32, 224, 3, 2},
    {"cd", kKeep, -1, kKeep, -1, kKeep, kKeep, MODE_STEREO, 192, 80, 256, 2, 2},
    {"studio", kKeep, -1, kKeep, -1, kKeep, kKeep, MODE_STEREO, 256, 112, 320, 0, 2},
};
static_assert(sizeof preset_table / sizeof preset_table[0] == kPresets);

void set_unless_kept(int& field, int value) {
  if (value != kKeep) field = value;
}

void apply_preset(const parse_state& p, const char* type) {
  if (std::strcmp(type, "help") == 0) print_preset_help(program_name(p));
  for (const preset_row& row : preset_table) {
    if (std::strcmp(type, row.name) != 0) continue;
    encoder_settings& s = *p.settings;
    set_unless_kept(s.output_rate_hz, row.output_rate_hz);
    set_unless_kept(s.lowpass_hz, row.lowpass_hz);
    set_unless_kept(s.lowpass_width_hz, row.lowpass_width_hz);
    set_unless_kept(s.highpass_hz, row.highpass_hz);
    set_unless_kept(s.highpass_width_hz, row.highpass_width_hz);
    set_unless_kept(s.long_blocks_only, row.long_blocks_only);
    // A joint-stereo preset keeps an earlier -m f; any other mode ends it.
    set_mode(s, row.mode, row.mode == MODE_JOINT_STEREO && s.ms_forced != 0);
    set_unless_kept(s.bitrate_kbps, row.bitrate_kbps);
    set_unless_kept(s.vbr_min_kbps, row.vbr_min_kbps);
    set_unless_kept(s.vbr_max_kbps, row.vbr_max_kbps);
    set_unless_kept(s.vbr_quality, row.vbr_quality);
    set_unless_kept(s.quality, row.quality);
    s.mode_by_user = 1;
    return;
  }
  std::fprintf(stderr, "%s: --preset type, type must be phone, voice, fm, tape, hifi, cd or studio, not %s\n",
               program_name(p), type);
  std::exit(1);
}

// ---- Long options ----

enum class long_option_id {
  resample, mp3input, voice, noshort, noath, nores, athonly, nohist,
  title, artist, album, year, comment, track, genre,
  lowpass, lowpass_width, highpass, highpass_width, cwlimit, help, preset,
};

struct long_option {
  const char* name;
  long_option_id id;
  bool takes_value;
};

constexpr int kLongOptions = 23;
constexpr long_option long_option_table[kLongOptions] = {
    {"resample", long_option_id::resample, true},
    {"mp3input", long_option_id::mp3input, false},
    {"voice", long_option_id::voice, false},
    {"noshort", long_option_id::noshort, false},
    {"noath", long_option_id::noath, false},
    {"nores", long_option_id::nores, false},
    {"athonly", long_option_id::athonly, false},
    {"nohist", long_option_id::nohist, false},
    {"tt", long_option_id::title, true},
    {"ta", long_option_id::artist, true},
    {"tl", long_option_id::album, true},
    {"ty", long_option_id::year, true},
    {"tc", long_option_id::comment, true},
    {"tn", long_option_id::track, true},
    {"tg", long_option_id::genre, true},
    {"lowpass", long_option_id::lowpass, true},
    {"lowpass-width", long_option_id::lowpass_width, true},
    {"highpass", long_option_id::highpass, true},
    {"highpass-width", long_option_id::highpass_width, true},
    {"cwlimit", long_option_id::cwlimit, true},
    {"help", long_option_id::help, false},
    {"usage", long_option_id::help, false},
    {"preset", long_option_id::preset, true},
};
static_assert(sizeof long_option_table / sizeof long_option_table[0] == kLongOptions);

void apply_long_option(parse_state& p, const long_option& option, const char* value) {
  encoder_settings& s = *p.settings;
  id3_record& id3 = *p.id3;
  switch (option.id) {
    case long_option_id::resample: {
      const float khz = text_to_float(value);
      if (!(khz >= 1.0f)) fail_value("Must specify a samplerate with --resample\n");
      s.output_rate_hz = khz_to_hz(khz);
      break;
    }
    case long_option_id::mp3input: s.input_kind = INPUT_MP3; break;
    case long_option_id::voice:
      s.lowpass_hz = 12000;
      s.vbr_max_kbps = 160;
      s.long_blocks_only = 1;
      break;
    case long_option_id::noshort: s.long_blocks_only = 1; break;
    case long_option_id::noath: s.no_ath = 1; break;
    case long_option_id::nores:
      s.no_reservoir = 1;
      s.padding_mode = 0;
      break;
    case long_option_id::athonly: s.ath_only = 1; break;
    case long_option_id::nohist: *p.histogram_enabled = false; break;
    case long_option_id::title: set_id3_text(id3, id3.title, kId3TextChars, value); break;
    case long_option_id::artist: set_id3_text(id3, id3.artist, kId3TextChars, value); break;
    case long_option_id::album: set_id3_text(id3, id3.album, kId3TextChars, value); break;
    case long_option_id::year: set_id3_text(id3, id3.year, kId3YearChars, value); break;
    case long_option_id::comment: set_id3_text(id3, id3.comment, kId3TextChars, value); break;
    case long_option_id::track: {
      const int track = text_to_int(value);
      id3.track = static_cast<uint8_t>(track < kMinTrack ? kMinTrack : track > kMaxTrack ? kMaxTrack : track);
      id3.enabled = 1;
      break;
    }
    case long_option_id::genre: set_id3_genre(id3, value); break;
    case long_option_id::lowpass:
      set_filter_hz(s.lowpass_hz, value, 1, "Must specify lowpass with --lowpass freq, freq >= 0.001 kHz\n");
      break;
    case long_option_id::lowpass_width:
      set_filter_hz(s.lowpass_width_hz, value, 0,
                    "Must specify lowpass width with --lowpass-width freq, freq >= 0 kHz\n");
      break;
    case long_option_id::highpass:
      set_filter_hz(s.highpass_hz, value, 1, "Must specify highpass with --highpass freq, freq >= 0.001 kHz\n");
      break;
    case long_option_id::highpass_width:
      set_filter_hz(s.highpass_width_hz, value, 0,
                    "Must specify highpass width with --highpass-width freq, freq >= 0 kHz\n");
      break;
    case long_option_id::cwlimit:
      s.cw_limit_khz = static_cast<float>(text_to_int(value));
      if (s.cw_limit_khz <= 0) fail_value("Must specify cwlimit in kHz\n");
      break;
    case long_option_id::help: print_full_help(program_name(p), s.vbr_quality);
    case long_option_id::preset: apply_preset(p, value); break;
  }
}

void read_long_option(parse_state& p, const char* name) {
  for (const long_option& option : long_option_table) {
    if (std::strcmp(name, option.name) != 0) continue;
    apply_long_option(p, option, option.takes_value ? next_argument(p) : nullptr);
    return;
  }
  std::fprintf(stderr, "%s: unrec option --%s\n", program_name(p), name);
}

// ---- Single-letter options ----

bool letter_takes_value(char letter) { return letter != '\0' && std::strchr("mVsbBXe", letter) != nullptr; }

void apply_letter_with_value(parse_state& p, char letter, const char* value) {
  encoder_settings& s = *p.settings;
  const char first = value[0];
  switch (letter) {
    case 'm':
      s.mode_by_user = 1;
      switch (first) {
        case 's': set_mode(s, MODE_STEREO, false); break;
        case 'j': set_mode(s, MODE_JOINT_STEREO, false); break;
        case 'f': set_mode(s, MODE_JOINT_STEREO, true); break;
        case 'd': set_mode(s, MODE_DUAL_CHANNEL, false); break;
        case 'm': set_mode(s, MODE_MONO, false); break;
        default:
          std::fprintf(stderr, "%s: -m mode must be s/d/j/f/m not %s\n", program_name(p), value);
          p.error = true;
      }
      break;
    case 'V':
      s.vbr = 1;
      if (first >= '0' && first <= '9') {
        s.vbr_quality = first - '0';
      } else {
        std::fprintf(stderr, "%s: -V n must be 0-9 not %s\n", program_name(p), value);
        p.error = true;
      }
      break;
    case 's': s.input_rate_hz = khz_to_hz(text_to_float(value)); break;
    case 'b': s.bitrate_kbps = s.vbr_min_kbps = text_to_int(value); break;
    case 'B': s.vbr_max_kbps = text_to_int(value); break;
    case 'X':
      s.compare_mode = 0;
      if (first >= '0' && first <= '6') {
        s.compare_mode = first - '0';
      } else {
        std::fprintf(stderr, "%s: -X n must be 0-6, not %s\n", program_name(p), value);
        p.error = true;
      }
      break;
    case 'e':
      switch (first) {
        case 'n': s.emphasis = 0; break;
        case '5': s.emphasis = 1; break;
        case 'c': s.emphasis = 3; break;
        default:
          std::fprintf(stderr, "%s: -e emp must be n/5/c not %s\n", program_name(p), value);
          p.error = true;
      }
      break;
    default: break;
  }
}

void apply_letter(parse_state& p, char letter) {
  encoder_settings& s = *p.settings;
  switch (letter) {
    case '?': print_full_help(program_name(p), s.vbr_quality);
    case 't': s.write_vbr_tag = 0; break;
    case 'r':
      input_backend_warn_raw();
      s.input_kind = INPUT_RAW_PCM;
      break;
    case 'x': s.swap_bytes = 1; break;
    case 'p': s.error_protection = 1; break;
    case 'a':
      set_mode(s, MODE_MONO, false);
      s.mode_by_user = 1;
      p.downmix_given = true;
      break;
    case 'h': s.quality = 2; break;
    case 'f': s.quality = 9; break;
    case 'k':
      s.lowpass_hz = -1;
      s.highpass_hz = -1;
      break;
    case 'd': s.allow_diff_blocks = 1; break;
    case 'v': s.vbr = 1; break;
    case 'S': s.silent = 1; break;
    case 'Y': s.try_scalefac_scale = 1; break;
    case 'Z': s.use_subblock_gain = 1; break;
    case 'g':
      if (analyzer_available()) {
        s.run_analyzer = 1;
      } else {
        std::fprintf(stderr, "VELK not compiled with GTK support, -g not supported.\n");
      }
      break;
    case 'c': s.copyright = 1; break;
    case 'o': s.original = 0; break;
    default:
      std::fprintf(stderr, "%s: unrec option %c\n", program_name(p), letter);
      p.error = true;
  }
}

void read_letters(parse_state& p, const char* letters) {
  for (const char* at = letters; *at != '\0'; ++at) {
    if (letter_takes_value(*at)) {
      apply_letter_with_value(p, *at, at[1] != '\0' ? at + 1 : next_argument(p));
      return;
    }
    apply_letter(p, *at);
  }
}

// ---- After the scan ----

bool ends_with_mp3(const char* name) {
  const size_t length = std::strlen(name);
  return length >= static_cast<size_t>(kMp3SuffixChars) && std::strcmp(name + length - kMp3SuffixChars, kMp3Suffix) == 0;
}

void apply_post_scan_rules(const parse_state& p) {
  encoder_settings& s = *p.settings;
  char* const in = p.paths->input_path_buffer;
  char* const out = p.paths->output_path_buffer;
  if (p.error || in[0] == '\0') print_short_usage(program_name(p));

  if (in[0] == '-') s.silent = 1;

  if (out[0] == '\0') {
    if (in[0] == '-') {
      std::strcpy(out, "-");
    } else if (std::strlen(in) + kMp3SuffixChars >= static_cast<size_t>(kPathBufferBytes)) {
      std::fprintf(stderr, "%s: output file name too long (at most %d bytes): %s%s\n", program_name(p),
                   kPathBufferBytes - 1, in, kMp3Suffix);
      std::exit(1);
    } else {
      std::strcpy(out, in);
      std::strcat(out, kMp3Suffix);
    }
  }

  if (out[0] == '-') {
    s.write_vbr_tag = 0;
    if (p.id3->enabled) {
      p.id3->enabled = 0;
      std::fprintf(stderr, "id3tag ignored: id3 tagging not supported for stdout.\n");
    }
  }

  if (s.input_kind != INPUT_MP3 && ends_with_mp3(in)) s.input_kind = INPUT_MP3;

  s.in_channels = s.mode == MODE_MONO && !p.downmix_given ? 1 : 2;
}

}  // namespace

void parse_command_line(int argc, char** argv, encoder_settings* settings, id3_record* id3, path_buffers* paths,
                        bool* histogram_enabled) {
  paths->input_path_buffer[0] = '\0';
  paths->output_path_buffer[0] = '\0';
  settings->in_path = paths->input_path_buffer;
  settings->out_path = paths->output_path_buffer;
  id3_reset(id3);
  id3->enabled = 0;

  parse_state p{argc, argv, settings, id3, paths, histogram_enabled, 1, false, false};
  for (; p.index < argc && !p.error; ++p.index) {
    const char* arg = argv[p.index];
    if (arg[0] != '-' || arg[1] == '\0') {
      take_file_name(p, arg);
    } else if (arg[1] == '-') {
      read_long_option(p, arg + 2);
    } else {
      read_letters(p, arg + 1);
    }
  }
  apply_post_scan_rules(p);
}
