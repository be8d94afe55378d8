#include "completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace vesk {
namespace {

model::TaskList Tasks(
    std::initializer_list<std::pair<int64_t, std::string>> tasks) {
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
    EXPECT_EQ(
        CompletionCandidates(Tasks({{7, c.name}}), CompletionShell::kFish, ""),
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
  EXPECT_EQ(
      CompletionCandidates(model::TaskList::Null(), CompletionShell::kFish, ""),
      "");
}

// fish's descriptions end at kFishDescriptionColumns columns; one that
// would go past them is cut where an ellipsis still fits, never inside a
// character or its escape. The other shells keep the whole name.
TEST(FishDescriptionTest, CutAtItsColumnsWithAnEllipsis) {
  ASSERT_EQ(kFishDescriptionColumns, 50u);
  const std::string a49(49, 'a');
  struct Case {
    const char* label;
    model::TaskList tasks;
    std::string description;
  } cases[] = {
      {"exactly the width", Tasks({{1, a49 + "b"}}), a49 + "b"},
      {"one column more", Tasks({{1, a49 + "bc"}}), a49 + "…"},
      {"long plain name", Tasks({{1, std::string(300, 'x')}}),
       std::string(49, 'x') + "…"},
      {"wide character across the cut",
       Tasks({{1, std::string(48, 'a') + "東京"}}), std::string(48, 'a') + "…"},
      {"wide characters only",
       Tasks({{1, "東京東京東京東京東京東京東京東京東京東京東京東京東京"}}),
       "東京東京東京東京東京東京東京東京東京東京東京東京…"},
      {"escape kept whole or not at all",
       Tasks({{1, std::string(46, 'a') + "\x1b[2J"}}),
       std::string(46, 'a') + "…"},
      {"escape that just fits", Tasks({{1, std::string(45, 'a') + "\x1bz"}}),
       std::string(45, 'a') + "\\x1bz"},
      {"names of one number cut as one",
       Tasks({{1, std::string(30, 'a')}, {1, std::string(30, 'b')}}),
       std::string(30, 'a') + " | " + std::string(16, 'b') + "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompletionCandidates(c.tasks, CompletionShell::kFish, ""),
              "1\t" + c.description + "\n")
        << c.label;
  }
  const std::string longName(300, 'x');
  EXPECT_EQ(CompletionCandidates(Tasks({{1, longName}, {2, "y"}}),
                                 CompletionShell::kBash, ""),
            "1 -- " + longName + "\n2 -- y\n");
  EXPECT_EQ(
      CompletionCandidates(Tasks({{1, longName}}), CompletionShell::kZsh, ""),
      "1:" + longName + "\n");
}

// More candidates than anyone reads through reach fish as bare numbers,
// until the token narrows them; a token no number starts with gives fish
// every candidate, for it to match within the numbers.
TEST(FishDescriptionTest, LongListsAsBareNumbersAndTokensFishMatchesItself) {
  model::TaskList tasks;
  for (size_t id = 1; id <= kFishDescribedCandidates + 1; ++id) {
    tasks.Append(model::Task{.ID = static_cast<int64_t>(id), .Name = "n"});
  }
  const std::string all =
      CompletionCandidates(tasks, CompletionShell::kFish, "");
  EXPECT_TRUE(all.starts_with("1\n2\n3\n")) << all.substr(0, 20);
  EXPECT_EQ(all.find('\t'), std::string::npos);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'),
            static_cast<std::ptrdiff_t>(kFishDescribedCandidates + 1));
  // "1" is the start of 1, 10 to 19, 100 to 199 and 1000 and 1001: few
  // enough to describe.
  const std::string ones =
      CompletionCandidates(tasks, CompletionShell::kFish, "1");
  EXPECT_TRUE(ones.starts_with("1\tn\n10\tn\n11\tn\n")) << ones.substr(0, 20);
  EXPECT_EQ(std::count(ones.begin(), ones.end(), '\n'), 1 + 10 + 100 + 2);

  const model::TaskList few = Tasks({{12, "a"}, {20, "b"}, {3, "c"}});
  const std::string everyOne = "12\ta\n20\tb\n3\tc\n";
  struct Case {
    CompletionShell shell;
    const char* prefix;
    std::string expected;
  } cases[] = {
      {CompletionShell::kFish, "2", "20\tb\n"},
      {CompletionShell::kFish, "0", everyOne},   // fish finds 0 within 20
      {CompletionShell::kFish, "'1", everyOne},  // fish takes the quote away
      // bash and zsh match by the start alone.
      {CompletionShell::kBash, "0", ""},
      {CompletionShell::kZsh, "0", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompletionCandidates(few, c.shell, c.prefix), c.expected)
        << static_cast<int>(c.shell) << " " << c.prefix;
  }
}

}  // namespace
}  // namespace vesk
