// The operating system's reason for a file operation it refused, for the end of a message:
// ": Permission denied", or nothing when the system gave none (an error number of 0).
#pragma once

#include <string>

[[nodiscard]] std::string system_reason(int error);

// Ends the process with status 1 after the message for an input file that cannot be opened
// for reading (error: the system's error number, 0 when it gave none): "Could not find" when
// the file is not there, "Could not open" when it is there but refused, each with the reason.
[[noreturn]] void exit_input_not_opened(const char* path, int error);
