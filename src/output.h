// The program's two output streams. Standard output is fully buffered, so
// that large listings go out in large blocks; anything written to standard
// error flushes it first, so that when both streams go to one file their
// bytes stand in the order the program produced them.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace vesk {

// Sets up the buffering; called once at start.
void InitOutput();

// Writes to standard output. Write failures are ignored.
void Out(std::string_view text);

// Writes to standard error after flushing standard output.
void Err(std::string_view text);

// Flushes standard output.
void FlushOut();

// Writes to standard output and flushes at once: the daemon's lines would
// otherwise wait in the buffer until its next check.
void OutNow(std::string_view text);

// The print-line form of an error: the context, one space, the error's
// message and a line end ("Error reading tasks: ...\n").
std::string ErrorLine(std::string_view context, const Error& error);

}  // namespace vesk
