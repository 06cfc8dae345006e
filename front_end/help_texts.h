// The full help, the preset help and the short usage. None of them returns.
#pragma once

// The -V line shows the VBR quality the command line has chosen so far.
[[noreturn]] void print_full_help(const char* program_name, int vbr_quality);
[[noreturn]] void print_preset_help(const char* program_name);
[[noreturn]] void print_short_usage(const char* program_name);
