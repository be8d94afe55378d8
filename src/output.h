// The program's two output streams. Standard output is fully buffered, so
// that large listings go out in large blocks; anything written to standard
// error flushes it first, so that when both streams go to one file their
// bytes stand in the order the program produced them.
#pragma once

#include <string_view>

namespace vesk {

// Sets up the buffering; called once at start.
void InitOutput();

// Writes to standard output. Write failures are ignored.
void Out(std::string_view text);

// Writes to standard error after flushing standard output.
void Err(std::string_view text);

// Flushes standard output.
void FlushOut();

}  // namespace vesk
