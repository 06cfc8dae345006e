// Placeholder until the help texts land.
#include "front_end/help_texts.h"

#include <cstdio>
#include <cstdlib>

#include "encoder_core/banners.h"

void print_full_help(const char* program_name) { print_short_usage(program_name); }
void print_preset_help(const char* program_name) { print_short_usage(program_name); }

void print_short_usage(const char* program_name) {
  print_version_banner(stderr);
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "USAGE   :  %s [options] <infile> [outfile]\n", program_name);
  std::fprintf(stderr, "\n<infile> and/or <outfile> can be \"-\", which means stdin/stdout.\n");
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, "Try \"%s --help\" for more information\n", program_name);
  std::exit(1);
}
