// The JSON forms of the store files: task lists and the counter.
//
// The writer is exact to the byte: compact, members in a fixed order, and a
// fixed set of escapes. The reader accepts any valid JSON text of the right
// shape (keys in any letter case and order, unknown keys, whitespace).
// Reading lives in json_reader.cc, writing in json_writer.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "model/task.h"

namespace vesk::store {

// Decodes a task list: `null` gives the null list, an array the sequence.
// Invalid UTF-8 bytes and lone surrogate escapes in texts read as U+FFFD.
// An empty or cut-short text fails with "unexpected end of JSON input"; any
// other fault names the byte offset at which it was found. The whole text
// is checked: a syntax fault anywhere is reported before a value of the
// wrong type, and any fault gives no list at all.
//
// With `canonical`, also tells whether `text` is exactly what
// EncodeTaskList gives for the list read, found on the same pass; a store
// that finds it so need not write the list back.
Result<model::TaskList> DecodeTaskList(std::string_view text,
                                       bool* canonical = nullptr);

// What a task list's text holds, told without keeping its tasks.
struct TaskListShape {
  size_t count = 0;        // tasks in it
  bool canonical = false;  // exactly what EncodeTaskList gives for them
};

// Reads `text` as DecodeTaskList does, with the same errors, and tells how
// many tasks it holds and whether it is in the writer's form: for a file
// that is only ever added to, which then need not be decoded to grow.
Result<TaskListShape> ScanTaskList(std::string_view text);

// Appends the compact form of `list` to `out`. Fails, leaving `out` as it
// was, only for a time whose year cannot be written in four digits.
Status EncodeTaskList(const model::TaskList& list, std::string& out);

// A task list in the writer's form written anew from its old text, which
// holds at least one task: the old tasks that stay are taken as their bytes
// and only the tasks put in are encoded, so that changing a few tasks of a
// large list costs what finding them costs. The calls go through the old
// tasks in order, keeping or dropping each, and put new ones between them.
class TaskListSplice {
 public:
  explicit TaskListSplice(std::string_view old);

  // Keeps the old tasks from the next one not yet gone through up to, not
  // including, the one at position `end`.
  void KeepUpTo(size_t end);
  // Keeps every old task not yet gone through.
  void KeepRest();
  // Goes past the next old task without keeping it.
  void Drop();
  // Puts `task` next, encoded; fails as EncodeTaskList does.
  Status Put(const model::Task& task);
  // The new text, as pieces to be written in order. They point into the old
  // text and into this object; a list left with no task reads `[]`.
  std::vector<std::string_view> Pieces() const;

 private:
  // Moves to the next old task, or past the last one.
  void Next();

  std::string_view old_;
  size_t index_ = 0;     // position of the next old task
  size_t at_ = 1;        // where it begins, or npos past the last one
  std::string encoded_;  // the tasks put in, one after another
  struct Part {          // old bytes, or a task in encoded_
    bool fromOld;
    size_t begin, end;
  };
  std::vector<Part> parts_;
};

// Decodes the counter file: one integer in the int64 range, `null` for 0.
Result<int64_t> DecodeCounter(std::string_view text);

// Appends `text` as a JSON string with the store's escapes: \" \\ \b \f \n
// \r \t, \u00XX for other controls, \u003c \u003e \u0026 for < > &,
// \u2028 \u2029, and \ufffd for every byte that is not valid UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace vesk::store
