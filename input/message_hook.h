// Messages printed while a run encodes (damaged MP3 input, a stream that changes, a read
// error): they go through the run's message_hook, so that whoever draws on the terminal
// (the front end's progress line and bars) can make room for them first. The caller owns
// the hook and fills it; an empty hook prints straight to standard error.
#pragma once

struct message_hook {
  void (*make_room)(void* context) = nullptr;  // called before every message
  void* context = nullptr;
};

// Prints one message on standard error once the hook has made room for it, and flushes it:
// standard error may be fully buffered while the bars are shown.
void print_message(const message_hook& hook, const char* format, ...) __attribute__((format(printf, 2, 3)));
