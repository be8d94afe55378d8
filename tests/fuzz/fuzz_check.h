// What a fuzz target does when a property that must hold for every input
// fails: say which one, show the input, and abort, so that the engine keeps
// the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vesk::fuzz {

[[noreturn]] inline void Violated(const char* property,
                                  std::string_view input) {
  std::fprintf(stderr, "property violated: %s\ninput (%zu bytes): ", property,
               input.size());
  for (unsigned char c : input) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace vesk::fuzz
