#include "front_end/entry.h"

int main(int argc, char** argv) { return velk_main(argc, argv); }
