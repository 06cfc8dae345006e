// What the decoder has to say about a stream, kept as data: every dec_decode call leaves the
// warnings and errors it met, in the order it met them, in its state's list. The caller
// prints them (the MP3-input glue, with the texts named here) or drops them (a fuzzer); the
// decoder itself never prints.
#pragma once

#include <cassert>

enum dec_message_code : int {
  DEC_MSG_OUT_SPACE = 1,  // "To less out space\n"
  DEC_MSG_OUT_OF_MEMORY,  // "Out of memory!\n"
  DEC_MSG_QUEUE_EMPTY,    // "Fatal error!\n"; the stream is fatal
  DEC_MSG_STREAM_ERROR,   // "Stream error\n"; the stream is fatal
  DEC_MSG_FREE_FORMAT,    // "Free format not supported.\n"
  DEC_MSG_LAYER1,         // "layer=1 Not supported!\n"
  DEC_MSG_LAYER2,         // "layer=2 Not supported!\n"
  DEC_MSG_UNKNOWN_LAYER,  // "Sorry, unknown layer type.\n"
  DEC_MSG_BITRATE15,      // "Bitrate index 15 not supported.\n"
  DEC_MSG_BIG_VALUES,     // "big_values too large!\n"
  DEC_MSG_BLOCK_TYPE,     // "Blocktype == 0 and window-switching == 1 not allowed.\n"
  DEC_MSG_STEP_BACK,      // "Can't step back %ld!\n" with value = main_data_begin
  DEC_MSG_REWIND,         // "rivlet: Can't rewind stream by %d bits!\n" with value = the bits
};

// One call reports at most one header message, or up to four "big_values" messages (two
// granules, two channels) followed by one block-type, step-back or rewind message.
constexpr int kDecMaxMessages = 8;

struct dec_message {
  int code;    // dec_message_code
  long value;  // the number the text names, else 0
};

struct dec_messages {
  dec_message list[kDecMaxMessages];
  int count;
};

inline void dec_report(dec_messages* m, int code, long value = 0) {
  assert(m->count < kDecMaxMessages);
  if (m->count < kDecMaxMessages) m->list[m->count++] = dec_message{code, value};
}
