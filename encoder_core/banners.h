// The version strings and the banners printed before the first frame and by the help texts.
#pragma once

#include <cstdio>

// Each returns the same static buffer, overwritten by the next call.
const char* encoder_version_string();
const char* model_version_string();
const char* gui_version_string();

void print_version_banner(FILE* out);
void print_encoding_banner();
