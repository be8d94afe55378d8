// The program's two output streams. Standard output is buffered, so that
// large listings go out in large blocks; anything written to standard error
// flushes it first, so that when both streams go to one file their bytes
// stand in the order the program produced them.
//
// The first failed write to standard output (a reader that has gone away, a
// full disk) ends it: nothing more is written there, so that the rest of a
// listing is neither written in part after a gap nor formatted for nothing.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace vesk {

// Sets up standard output: an empty buffer and no failure yet. Called once
// at start.
void InitOutput();

// Writes to standard output, through the buffer; once a write to standard
// output has failed, the text is dropped.
void Out(std::string_view text);

// Whether a write to standard output has failed, which ends it.
bool OutEnded();

// Writes to standard error after flushing standard output. Failures are
// ignored: there is nowhere left to report them.
void Err(std::string_view text);

// Writes out what the buffer of standard output holds.
void FlushOut();

// Writes to standard output and flushes at once: the daemon's lines would
// otherwise wait in the buffer until its next check.
void OutNow(std::string_view text);

// The line that reports an error: the context, one space, the error's
// message and a line end ("Error reading tasks: ...\n").
std::string ErrorLine(std::string_view context, const Error& error);

}  // namespace vesk
