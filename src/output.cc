#include "output.h"

#include <cstdio>

namespace vesk {

void InitOutput() {
  // A null buffer lets stdio allocate one of the given size lazily.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

void Out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void Err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void FlushOut() { std::fflush(stdout); }

void OutNow(std::string_view text) {
  Out(text);
  FlushOut();
}

std::string ErrorLine(std::string_view context, const Error& error) {
  std::string line(context);
  line += ' ';
  line += error.message();
  line += '\n';
  return line;
}

}  // namespace vesk
