// Task lists in the store's JSON form, for the unit tests of the store:
// encoding and decoding that must succeed, and one task in both forms.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store/json.h"

namespace vesk::test {

// A task file holding one task, Buy milk, whose creation time has a
// fraction and an offset, and that task.
inline constexpr char kBuyMilkFile[] =
    R"([{"id":1,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])";

inline model::Task BuyMilkTask() {
  model::Task task;
  task.ID = 1;
  task.Name = "Buy milk";
  task.Done = false;
  task.Priority = 2;
  task.CreatedAt = Timestamp{1741940813, 589700000, 3600};
  return task;
}

// The encoding of `list`, which must succeed.
inline std::string Encoded(const model::TaskList& list) {
  std::string out;
  const Status status = store::EncodeTaskList(list, out);
  EXPECT_TRUE(status.has_value()) << status.error().Message();
  return out;
}

// The list `text` decodes to, which must succeed.
inline model::TaskList Decoded(std::string_view text) {
  Result<model::TaskList> list = store::DecodeTaskList(text);
  EXPECT_TRUE(list.has_value()) << text << ": " << list.error().Message();
  return list.value_or(model::TaskList{});
}

// The message of the fault that decoding `text` must give.
inline std::string DecodeError(std::string_view text) {
  Result<model::TaskList> list = store::DecodeTaskList(text);
  EXPECT_FALSE(list.has_value()) << text;
  // The scan that keeps no tasks fails the same way.
  Result<store::TaskListShape> shape = store::ScanTaskList(text);
  EXPECT_FALSE(shape.has_value()) << text;
  if (!list.has_value() && !shape.has_value()) {
    EXPECT_EQ(shape.error().Message(), list.error().Message()) << text;
  }
  return list.has_value() ? "" : list.error().Message();
}

// A task list holding one task whose members are given as JSON text.
inline std::string OneTask(std::string_view members) {
  return "[{" + std::string(members) + "}]";
}

}  // namespace vesk::test
