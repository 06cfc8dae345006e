// The program's entry: defaults, options, input, derivation, output, banner, then the
// plain read-encode-write loop or the frame analyzer, the flush, the closes and the tags.
// main() only calls velk_main, so that tests can drive a whole run.
#pragma once

int velk_main(int argc, char** argv);
