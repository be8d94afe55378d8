#include "output.h"

#include "files.h"

namespace vesk {

namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// How much text standard output gathers before it is written; a text at
// least this long is written without being copied into the buffer.
constexpr size_t kBufferSize = size_t{64} * 1024;

struct StandardOutput {
  std::string buffer;
  bool failed = false;

  // Writes `text` unless an earlier write failed; a failure is remembered.
  void Write(std::string_view text) {
    if (!failed && !text.empty() &&
        !platform::WriteAll(kStandardOutput, text)) {
      failed = true;
    }
  }

  void Flush() {
    Write(buffer);
    buffer.clear();
  }

  // What is still buffered when the process ends normally goes out then.
  ~StandardOutput() { Flush(); }
};

StandardOutput& Stdout() {
  static StandardOutput out;
  return out;
}

}  // namespace

void InitOutput() {
  StandardOutput& out = Stdout();
  out.buffer.clear();
  out.failed = false;
}

void Out(std::string_view text) {
  StandardOutput& out = Stdout();
  if (out.failed) return;
  if (out.buffer.size() + text.size() <= kBufferSize) {
    out.buffer += text;
    return;
  }
  out.Flush();
  if (text.size() >= kBufferSize) {
    out.Write(text);
  } else if (!out.failed) {
    out.buffer.assign(text);
  }
}

bool OutEnded() { return Stdout().failed; }

void Err(std::string_view text) {
  FlushOut();
  (void)platform::WriteAll(kStandardError, text);
}

void FlushOut() { Stdout().Flush(); }

void OutNow(std::string_view text) {
  Out(text);
  FlushOut();
}

std::string ErrorLine(std::string_view context, const Error& error) {
  std::string line(context);
  line += ' ';
  line += error.Message();
  line += '\n';
  return line;
}

}  // namespace vesk
