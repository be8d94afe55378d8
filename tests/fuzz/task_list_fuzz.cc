// Feeds arbitrary bytes to the task-list reader. Whatever it accepts must be
// written back, and what is written must read as the same list and write as
// the same bytes again: the store rewrites every file it reads, so a list
// that does not survive the trip would change or lose tasks on disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "model/task.h"
#include "store/json.h"

using vesk::fuzz::Violated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto decoded = vesk::store::DecodeTaskList(input);
  if (!decoded) {
    if (decoded.error().Message().empty()) {
      Violated("a rejected task list has an empty error message", input);
    }
    return 0;
  }

  std::string encoded;
  if (!vesk::store::EncodeTaskList(*decoded, encoded)) {
    Violated("a task list that was read cannot be written", input);
  }
  auto again = vesk::store::DecodeTaskList(encoded);
  if (!again) {
    Violated("the written form of a task list does not read", input);
  }
  if (!(*again == *decoded)) {
    Violated("the written form reads as a different task list", input);
  }
  std::string reencoded;
  if (!vesk::store::EncodeTaskList(*again, reencoded) || reencoded != encoded) {
    Violated("writing a task list twice gives different bytes", input);
  }

  // The store skips rewriting a file the reader calls canonical, so that
  // must hold exactly when writing the list gives back the very same bytes.
  bool canonical = false;
  auto flagged = vesk::store::DecodeTaskList(input, &canonical);
  if (!flagged || canonical != (encoded == input)) {
    Violated("the reader's canonical flag disagrees with the writer", input);
  }

  // A command that changes a few tasks writes the others' bytes as it read
  // them: dropping every other task and putting the first one again at the
  // end, from the written form, must give what writing that list gives.
  if (!decoded->empty()) {
    vesk::store::TaskListSplice splice(encoded);
    model::TaskList expected;
    for (size_t i = 0; i < decoded->size(); ++i) {
      if (i % 2 == 1) {
        splice.KeepUpTo(i);
        splice.Drop();
      } else {
        expected.Append(decoded->tasks[i]);
      }
    }
    splice.KeepRest();
    if (!splice.Put(decoded->tasks[0])) {
      Violated("a task that was written cannot be put in a splice", input);
    }
    expected.Append(decoded->tasks[0]);
    std::string spliced;
    for (std::string_view piece : splice.Pieces()) spliced += piece;
    std::string whole;
    if (!vesk::store::EncodeTaskList(expected, whole) || spliced != whole) {
      Violated("a spliced task list differs from the written one", input);
    }
  }
  return 0;
}
