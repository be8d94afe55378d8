// Made-up task lists for the benchmarks: names of 10 to 60 bytes (or all of
// one length), some with non-ASCII characters and some with characters the
// writer escapes, and times with and without fractions, in UTC and in other
// offsets.
#pragma once

#include <cstdint>
#include <string>

#include "model/task.h"

namespace vesk::bench {

// `count` tasks; every name `nameLength` bytes long when it is not 0.
inline model::TaskList MakeTaskList(int64_t count, size_t nameLength = 0) {
  static const char* const kWords[] = {
      "buy",   "milk",    "call",   "mum",     "fix",  "the",
      "bike",  "write",   "report", "review",  "pull", "request",
      "water", "plants",  "book",   "dentist", "pay",  "rent",
      "clean", "kitchen", "plan",   "holiday", "read", "chapter",
  };
  static const char* const kSpecial[] = {
      "caf\xC3\xA9",               // é
      "na\xC3\xAFve",              // ï
      "\xE6\x97\xA5\xE6\x9C\xAC",  // 日本
      "\xF0\x9F\x9B\x92",          // a shopping trolley emoji
      "<urgent>",
      "A&B",
      "\"quoted\"",
      "tab\there",
  };
  static const int32_t kOffsets[] = {0,     3600,   7200, -18000,
                                     19800, -25200, 0,    0};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };

  model::TaskList list;
  list.tasks.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    model::Task task;
    task.ID = i + 1;
    const size_t mixedLength = 10 + next() % 51;
    const size_t length = nameLength != 0 ? nameLength : mixedLength;
    const uint64_t kind = next() % 10;  // 1 in 10 non-ASCII, 1 in 10 escapes
    while (task.Name.size() < length) {
      if (!task.Name.empty()) task.Name += ' ';
      if (kind == 0 && task.Name.size() + 12 < length && next() % 3 == 0) {
        task.Name += kSpecial[next() % 4];
      } else if (kind == 1 && task.Name.size() + 12 < length &&
                 next() % 3 == 0) {
        task.Name += kSpecial[4 + next() % 4];
      } else {
        task.Name += kWords[next() % 24];
      }
    }
    task.Name.resize(length);
    // A cut may split a multi-byte character; that is part of the mix too,
    // rarely, as it would be in a damaged file.
    task.Done = next() % 4 == 0;
    task.Priority = 1 + static_cast<int64_t>(next() % 3);
    task.CreatedAt.seconds =
        1700000000 + static_cast<int64_t>(next() % 50000000);
    task.CreatedAt.nanos =
        next() % 2 == 0 ? static_cast<int32_t>(next() % 1000000000) : 0;
    task.CreatedAt.offset = kOffsets[next() % 8];
    list.Append(std::move(task));
  }
  return list;
}

}  // namespace vesk::bench
