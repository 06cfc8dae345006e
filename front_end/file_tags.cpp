#include "front_end/file_tags.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bitstream/xing_header.h"
#include "input/system_reason.h"
#include "layer3/encoder_settings.h"

namespace {

// Status of a run whose output file could not be completed.
constexpr int kTagWriteFailureStatus = 2;
// The VBR quality 0..9 as the header's scale 0..100.
constexpr int kVbrScaleSteps = 9;

}  // namespace

bool output_path_takes_file_tags(const char* path) {
  struct stat st {};
  // A name that cannot be looked up is created as a file, or its creation fails and says why.
  if (stat(path, &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

bool output_stream_takes_file_tags(FILE* out) {
  struct stat st {};
  if (fstat(fileno(out), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

void write_file_tags(const encoder_settings* settings, xing_state* xing, id3_record* id3) {
  if (settings->write_vbr_tag) {
    if (xing->positions_lost) {
      std::fprintf(stderr, "Warning: out of memory for the Xing VBR header; it will not be written\n");
    }
    errno = 0;
    if (xing_write_tag(xing, settings->out_path, settings->vbr_quality * 100 / kVbrScaleSteps) != 0) {
      std::fprintf(stderr, "Could not write the VBR header into \"%s\"%s.\n", settings->out_path,
                   system_reason(errno).c_str());
      std::exit(kTagWriteFailureStatus);
    }
  }
  if (id3->enabled) {
    id3_build(id3);
    errno = 0;
    if (id3_append(settings->out_path, id3) != 0) {
      std::fprintf(stderr, "Could not append the ID3 tag to \"%s\"%s.\n", settings->out_path,
                   system_reason(errno).c_str());
      std::exit(kTagWriteFailureStatus);
    }
  }
}
