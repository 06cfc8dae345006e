// The tags written into the closed output file at the end of a run: the Xing VBR header
// over the reserved first frame and the appended ID3v1 tag, each when enabled.
#pragma once

void write_file_tags();
