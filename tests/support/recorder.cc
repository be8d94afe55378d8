#include "recorder.h"

#include "files.h"

namespace vesk::test {

std::string RecorderProgram() { return VESK_RECORDER; }

std::vector<Call> RecordedCalls(const std::string& path) {
  std::vector<Call> calls;
  const std::string text = ReadFile(path);
  // Built with an explicit length of 2, because the literal alone would stop at its NUL.
  const std::string end(std::string("\0\n", 2));
  for (size_t start = 0;;) {
    size_t last = text.find(end, start);
    if (last == std::string::npos) break;
    Call call;
    for (size_t at = start; at <= last;) {
      size_t nul = text.find('\0', at);
      call.push_back(text.substr(at, nul - at));
      at = nul + 1;
    }
    calls.push_back(std::move(call));
    start = last + 2;
  }
  return calls;
}

Call Concat(Call head, const Call& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace vesk::test
