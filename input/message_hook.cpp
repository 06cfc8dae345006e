/*
 * Formats one message to standard error, first letting the run's hook clear room on the terminal.
 */
#include "input/message_hook.h"

#include <cstdarg>
#include <cstdio>

void print_message(const message_hook& hook, const char* format, ...) {
  // Room is made before any text is written.
  if (hook.make_room != nullptr) hook.make_room(hook.context);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}
