// Feeds arbitrary bytes to the task-list reader. Whatever it accepts must be
// written back, and what is written must read as the same list and write as
// the same bytes again: the store rewrites every file it reads, so a list
// that does not survive the trip would change or lose tasks on disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "utils/json.h"

using vesk::fuzz::Violated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = vesk::DecodeTaskList(input);
  if (!decoded) {
    if (decoded.error().message().empty()) {
      Violated("a rejected task list has an empty error message", input);
    }
    return 0;
  }

  std::string encoded;
  if (!vesk::EncodeTaskList(*decoded, encoded)) {
    Violated("a task list that was read cannot be written", input);
  }
  auto again = vesk::DecodeTaskList(encoded);
  if (!again) {
    Violated("the written form of a task list does not read", input);
  }
  if (!(*again == *decoded)) {
    Violated("the written form reads as a different task list", input);
  }
  std::string reencoded;
  if (!vesk::EncodeTaskList(*again, reencoded) || reencoded != encoded) {
    Violated("writing a task list twice gives different bytes", input);
  }

  // The store skips rewriting a file the reader calls canonical, so that
  // must hold exactly when writing the list gives back the very same bytes.
  bool canonical = false;
  auto flagged = vesk::DecodeTaskList(input, &canonical);
  if (!flagged || canonical != (encoded == input)) {
    Violated("the reader's canonical flag disagrees with the writer", input);
  }
  return 0;
}
