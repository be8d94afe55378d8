#include "completion.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

model::TaskList Tasks(std::initializer_list<std::pair<int64_t, std::string>> tasks) {
  model::TaskList list;
  for (const auto& [id, name] : tasks) {
    list.Append(model::Task{.ID = id, .Name = name});
  }
  return list;
}

TEST(ShownNameTest, ControlCharactersAndBadBytesShowAsEscapes) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"Buy milk", "Buy milk"},
      {"Grüße aus 東京", "Grüße aus 東京"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x85 next line", "c1 \\u0085 next line"},
      {"sep\xe2\x80\xa8", "sep\\u2028"},
      {"bad \xff byte", "bad \\xff byte"},
      {"$(touch x) `y` \"q\" \\", "$(touch x) `y` \"q\" \\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompletionCandidates(Tasks({{7, c.name}}), CompletionShell::kFish, ""),
              "7\t" + c.shown + "\n");
  }
}

TEST(CompletionCandidatesTest, OneCandidatePerNumberInEachShellsForm) {
  const model::TaskList tasks =
      Tasks({{5, "$(touch pwned)"}, {12, "a\\b"}, {5, "`rm x`"}, {1, "one"}});
  EXPECT_EQ(CompletionCandidates(tasks, CompletionShell::kFish, ""),
            "5\t$(touch pwned) | `rm x`\n12\ta\\b\n1\tone\n");
  EXPECT_EQ(CompletionCandidates(tasks, CompletionShell::kZsh, ""),
            "5:$(touch pwned) | `rm x`\n12:a\\\\b\n1:one\n");
  // bash inserts what all candidates share; padding makes that digits only.
  EXPECT_EQ(CompletionCandidates(tasks, CompletionShell::kBash, ""),
            "5  -- $(touch pwned) | `rm x`\n12 -- a\\b\n1  -- one\n");
  EXPECT_EQ(CompletionCandidates(tasks, CompletionShell::kBash, "1"),
            "12 -- a\\b\n1  -- one\n");
  // A single number, however many tasks hold it, is inserted bare.
  EXPECT_EQ(CompletionCandidates(tasks, CompletionShell::kBash, "5"), "5\n");
  EXPECT_EQ(CompletionCandidates(tasks, CompletionShell::kBash, "9"), "");
  EXPECT_EQ(CompletionCandidates(model::TaskList::Null(), CompletionShell::kFish, ""),
            "");
}

}  // namespace
}  // namespace vesk
