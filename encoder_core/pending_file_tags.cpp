// Placeholder until the tag writer lands.
#include "encoder_core/file_tags.h"

void write_file_tags() {}
