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

#include "error.h"
#include "model/task.h"

namespace vesk {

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
Result<model::TaskList> DecodeTaskList(std::string_view text, bool* canonical = nullptr);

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

// Decodes the counter file: one integer in the int64 range, `null` for 0.
Result<int64_t> DecodeCounter(std::string_view text);

// Appends `text` as a JSON string with the store's escapes: \" \\ \b \f \n
// \r \t, \u00XX for other controls, \u003c \u003e \u0026 for < > &,
// \u2028 \u2029, and \ufffd for every byte that is not valid UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace vesk
