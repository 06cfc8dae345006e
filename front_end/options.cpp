// Placeholder until the option parser lands: file names only.
#include "front_end/options.h"

#include <cstdio>
#include <cstring>

#include "encoder_core/encoder_settings.h"
#include "encoder_core/id3_tag.h"
#include "front_end/help_texts.h"

char input_path_buffer[kPathBufferBytes];
char output_path_buffer[kPathBufferBytes];

void parse_command_line(int argc, char** argv) {
  settings.in_path = input_path_buffer;
  settings.out_path = output_path_buffer;
  id3_reset(&id3_tag);
  for (int i = 1; i < argc; ++i) {
    char* dest = input_path_buffer[0] == '\0' ? input_path_buffer : output_path_buffer;
    std::strncpy(dest, argv[i], kPathBufferBytes - 1);
  }
  if (input_path_buffer[0] == '\0') print_short_usage(argv[0]);
  if (output_path_buffer[0] == '\0') std::snprintf(output_path_buffer, kPathBufferBytes, "%.296s.mp3", input_path_buffer);
}
