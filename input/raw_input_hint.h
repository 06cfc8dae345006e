// An input that is not named ".mp3" and has no WAV or AIFF header is read as headerless
// PCM, MP3 or not: an MP3 file encoded that way is noise. When the first bytes of such an
// input are an ID3v2 tag or a frame header the decoder reads, the notice that it is read as
// headerless is followed by a hint to --mp3input. Entries: starts_like_mp3,
// print_mp3_input_hint.
#pragma once

#include <cstddef>

// Bytes from the first one that starts_like_mp3 looks at: an ID3v2 header (a frame header
// is four).
constexpr size_t kMp3LookalikeBytes = 10;

// Whether the `count` first bytes of an input (as many as there are, up to
// kMp3LookalikeBytes) begin with an ID3v2 tag or an MP3 frame header.
[[nodiscard]] bool starts_like_mp3(const unsigned char* first, size_t count);

// The hint's line on standard error, after "Assuming raw pcm input file"; `path` names the
// input ("-" is standard input).
void print_mp3_input_hint(const char* path);
