// The banners printed before the first frame and by the help texts.
#pragma once

#include <cstdio>

#include "layer3/versions.h"

void print_version_banner(FILE* out);
void print_encoding_banner();
