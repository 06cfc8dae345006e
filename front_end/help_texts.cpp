/*
 * Prints the help texts: the full option list and the preset table go to standard output and end
 * the process with status 0, and the short usage goes to standard error and ends it with status 1.
 * Each starts with the version banner, and the full help and the short usage share the usage lines
 * that name the program. The full help is built from fixed text around two runtime parts. The -V
 * line shows the VBR quality passed in, and the -g line is added only when the frame analyzer is
 * available. The bitrate list comes last.
 */
#include "front_end/help_texts.h"

#include <cstdio>
#include <cstdlib>

#include "frame_analyzer/analyzer.h"
#include "front_end/banners.h"
#include "front_end/messages.h"

namespace {

// The full help between the usage lines and the -V line.
constexpr const char kFullHelpOptions[] = R"txt(
OPTIONS :
  Input options:
    -r              input is raw pcm
    -x              force byte-swapping of input
    -s sfreq        sampling frequency of input file(kHz) - default 44.1kHz
    --mp3input      input file is a MP3 file

  Filter options:
    -k              keep ALL frequencies (disables all filters)
  --lowpass freq         frequency(kHz), lowpass filter cutoff above freq
  --lowpass-width freq   frequency(kHz) - default 15% of lowpass freq
  --highpass freq        frequency(kHz), highpass filter cutoff below freq
  --highpass-width freq  frequency(kHz) - default 15% of highpass freq
  --resample sfreq  sampling frequency of output file(kHz)- default=input sfreq
  --cwlimit freq    compute tonality up to freq (in kHz)

  Operational options:
    -m mode         (s)tereo, (j)oint, (f)orce or (m)ono  (default j)
                    force = force ms_stereo on all frames. Faster
    -a              downmix from stereo to mono file for mono encoding
    -b bitrate      set the bitrate, default 128kbps
    -h              higher quality, but a little slower
    -f              fast mode (very low quality)
    -d              allow channels to have different blocktypes
    --athonly       only use the ATH for masking
    --noath         disable the ATH for masking
    --noshort       do not use short blocks
    --voice         experimental voice mode
    --preset type   type must be phone, voice, fm, tape, hifi, cd or studio
                    help gives some more infos on these

  VBR options:
    -v              use variable bitrate (VBR)
)txt";

// The full help after the -V line, up to the analyzer's line.
constexpr const char kFullHelpRest[] = R"txt(                    0=high quality,bigger files. 9=smaller files
    -b bitrate      specify minimum allowed bitrate, default 32kbs
    -B bitrate      specify maximum allowed bitrate, default 256kbs
    -t              disable Xing VBR informational tag
    -S              don't print progress report, VBR histograms
    --nohist        disable VBR histogram display

  MP3 header/stream options:
    -e emp          de-emphasis n/5/c  (obsolete)
    -c              mark as copyright
    -o              mark as non-original
    -p              error protection.  adds 16bit checksum to every frame
                    (the checksum is computed correctly)
    --nores         disable the bit reservoir

  Specifying any of the following options will add an ID3 tag:
     --tt "title"     title of song (max 30 chars)
     --ta "artist"    artist who did the song (max 30 chars)
     --tl "album"     album where it came from (max 30 chars)
     --ty "year"      year in which the song/album was made (max 4 chars)
     --tc "comment"   additional info (max 30 chars)
                      (or max 28 chars if using the "track" option)
     --tn "track"     track number of the song on the CD (1 to 99)
                      (using this option will add an ID3v1.1 tag)
     --tg "genre"     genre of song (name or number)

)txt";

// Printed right after kFullHelpRest, whose closing blank line separates it from the ID3 options
// above; it stays apart from that text because it is printed only when analyzer_available() is
// true.
constexpr const char kAnalyzerHelpLine[] = "    -g              run graphical analysis on <infile>\n";

// Fixed text, not derived from the preset table: it shows some values that differ from
// what the presets set (voice -b, fm --resample and --lowpass) and spells the width options
// without their dash. Users and scripts know it in this form.
constexpr const char kPresetHelp[] = R"txt(
Presets are some shortcuts for common settings.
They can be combined with -v if you want VBR MP3s.

  --preset phone    =>  --resample      16
                        --highpass       0.260
                        --highpasswidth  0.040
                        --lowpass        3.700
                        --lowpasswidth   0.300
                        --noshort
                        -m   m
                        -b  16
                  plus  -b   8  \
                        -B  56   > in combination with -v
                        -V   5  /

  --preset voice:   =>  --resample      24
                        --highpass       0.100
                        --highpasswidth  0.020
                        --lowpass       11
                        --lowpasswidth   2
                        --noshort
                        -m   m
                        -b  32
                  plus  -b   8  \
                        -B  96   > in combination with -v
                        -V   4  /

  --preset fm:      =>  --resample      32
                        --highpass       0.030
                        --highpasswidth  0
                        --lowpass       11.4
                        --lowpasswidth   0
                        -m   j
                        -b  96
                  plus  -b  32  \
                        -B 192   > in combination with -v
                        -V   4  /

  --preset tape:    =>  --lowpass       17
                        --lowpasswidth   2
                        --highpass       0.015
                        --highpasswidth  0.015
                        -m   j
                        -b 128
                  plus  -b  32  \
                        -B 192   > in combination with -v
                        -V   4  /

  --preset hifi:    =>  --lowpass       20
                        --lowpasswidth   3
                        --highpass       0.015
                        --highpasswidth  0.015
                        -h
                        -m   j
                        -b 160
                  plus  -b  32  \
                        -B 224   > in combination with -v
                        -V   3  /

  --preset cd:      =>  -k
                        -h
                        -m   s
                        -b 192
                  plus  -b  80  \
                        -B 256   > in combination with -v
                        -V   2  /

  --preset studio:  =>  -k
                        -h
                        -m   s
                        -b 256
                  plus  -b 112  \
                        -B 320   > in combination with -v
                        -V   0  /

)txt";

// Shared by the full help and the short usage, with program_name as the caller passes it. The
// leading blank line separates the usage from the version banner printed just before.
void print_usage_lines(FILE* out, const char* program_name) {
  std::fprintf(out, "\n");
  std::fprintf(out, "USAGE   :  %s [options] <infile> [outfile]\n", program_name);
  std::fprintf(out, "\n<infile> and/or <outfile> can be \"-\", which means stdin/stdout.\n");
}

}  // namespace

// Writes to standard output in a fixed order: banner, usage, the options up to the VBR section,
// the -V line, the rest, the optional analyzer line, then the bitrate list. It exits with status
// 0, so nothing the caller would do afterwards runs.
void print_full_help(const char* program_name, int vbr_quality) {
  print_version_banner(stdout);
  print_usage_lines(stdout, program_name);
  std::fputs(kFullHelpOptions, stdout);
  // Printed between the two fixed texts so the default shown is the quality chosen so far on the
  // command line rather than a fixed number.
  std::printf("    -V n            quality setting for VBR.  default n=%i\n", vbr_quality);
  std::fputs(kFullHelpRest, stdout);
  // Only a program with the analyzer offers -g.
  if (analyzer_available()) std::fputs(kAnalyzerHelpLine, stdout);
  print_bitrate_list(stdout);
  // Status 0, because asking for help succeeds, unlike the short usage's status 1.
  std::exit(0);
}

// The program name is unused because the preset text names no program. Prints the banner and then
// the fixed preset table to standard output, and exits with status 0.
void print_preset_help(const char* /*program_name*/) {
  print_version_banner(stdout);
  std::fputs(kPresetHelp, stdout);
  std::exit(0);
}

// Goes to standard error and ends with status 1, since it answers a command line that cannot run;
// velk_main calls it when argc is below 2, before any option is parsed.
void print_short_usage(const char* program_name) {
  print_version_banner(stderr);
  print_usage_lines(stderr, program_name);
  // A blank line separates the usage lines from the pointer to --help.
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "Try \"%s --help\" for more information\n", program_name);
  std::exit(1);
}
