// The daemon's log file: opened once by the daemon, written a stamped line at
// a time by both of its threads and by the overdue check, closed at the end.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace vesk {

// Opens the log file for appending, creating it with mode 0644. Only a
// regular file is taken, never through a symbolic link: in a shared /tmp
// someone else could have planted one that leads to a file of ours. Errors
// read "open PATH: ...".
Status OpenLog(const std::string& path);

// Closes the log; nothing is written to it afterwards.
void CloseLog();

// Writes one line, "2024/03/09 14:05:07 message" with the local date and
// time, to the log while it is open, with a line end unless the message
// already ends with one; otherwise nothing. Write errors are ignored: there
// is nowhere left to report them.
void LogMessage(std::string_view message);

}  // namespace vesk
