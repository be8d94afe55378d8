// The README's short tour, run as a reader would run it: every command of
// its blocks in order, in a fresh HOME, each compared with the output the
// README shows under it. The blocks are read from README.md itself, so the
// two cannot drift apart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace vesk::e2e {
namespace {

// The day the README's tour was run; the tour's tasks are created today, so
// its dates read as today's.
constexpr std::string_view kTourDay = "2026-12-17";

// One command of the tour and what the README shows it printing.
struct Step {
  std::string command;  // as written after "$ "
  std::vector<std::string> args;
  std::string expected;
  bool expectedGoesOn = false;  // the block ends in "...": a start only
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The lines of the section headed "## <title>", up to the next such heading.
std::vector<std::string> Section(const std::vector<std::string>& lines,
                                 std::string_view title) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.starts_with("## ")) {
      if (inside) break;
      inside = std::string_view(line).substr(3) == title;
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// A command line split as the shell splits these: at spaces, a double-quoted
// part kept whole.
std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The steps of the section's code blocks (lines indented by four spaces,
// blank lines within them). A line "$ COMMAND" starts a step; the lines up
// to the next such line or the end of the block are its output.
std::vector<Step> Steps(const std::vector<std::string>& section) {
  std::vector<Step> steps;
  std::vector<std::string> output;
  bool inStep = false;
  const auto finish = [&] {
    if (!inStep) return;
    while (!output.empty() && output.back().empty()) output.pop_back();
    if (!output.empty() && output.back() == "...") {
      output.pop_back();
      steps.back().expectedGoesOn = true;
    }
    for (const std::string& line : output) steps.back().expected += line + "\n";
    output.clear();
    inStep = false;
  };
  for (const std::string& line : section) {
    if (line.starts_with("    $ ")) {
      finish();
      Step step;
      step.command = line.substr(6);
      step.args = SplitCommand(step.command);
      steps.push_back(std::move(step));
      inStep = true;
    } else if (line.starts_with("    ")) {
      if (inStep) output.push_back(line.substr(4));
    } else if (line.empty()) {
      if (inStep) output.push_back("");
    } else {
      finish();
    }
  }
  finish();
  return steps;
}

// Today in UTC, the time zone the harness runs the program in.
std::string Today() {
  const auto day =
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()),
                unsigned(date.month()), unsigned(date.day()));
  return text;
}

std::string Replace(std::string text, std::string_view from,
                    const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos;
       pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

class ReadmeTest : public VeskTest {};

TEST_F(ReadmeTest, TheTourPrintsWhatTheReadmeShows) {
  const std::string readme = ReadFile(VESK_README);
  ASSERT_FALSE(readme.empty()) << VESK_README;
  const std::vector<Step> steps = Steps(Section(Lines(readme), "A short tour"));
  ASSERT_GE(steps.size(), 10u) << "the tour's blocks were not found";

  // What the README supposes before a command: for the archive, a task done
  // and created long ago, as if it had been in the list all along.
  std::map<std::string, std::function<void()>> setUp = {
      {"vesk -v",
       [&] {
         std::string tasks = ReadFile(TaskFile());
         ASSERT_TRUE(tasks.ends_with("]")) << tasks;
         tasks.pop_back();
         tasks += "," +
                  TaskJson(4, "File the tax return", true, 2,
                           "2026-12-01T09:00:00Z") +
                  "]";
         WriteFile(TaskFile(), tasks);
         WriteFile(CounterFile(), "4");
       }},
  };

  const std::string today = Today();
  for (const Step& step : steps) {
    SCOPED_TRACE("$ " + step.command);
    ASSERT_FALSE(step.args.empty());
    ASSERT_EQ(step.args[0], "vesk") << "the tour runs only vesk";
    if (auto found = setUp.find(step.command); found != setUp.end()) {
      found->second();
      setUp.erase(found);
    }
    // As a reader runs it: "vesk" from PATH. The README shows the text
    // without its escape sequences (colours, bold, strike-through), as
    // plain text can only show it.
    const RunResult r =
        Run(std::vector<std::string>(step.args.begin() + 1, step.args.end()),
            {.combined = true, .argv0 = "vesk"});
    const std::string printed = WithoutSequences(r.combined);
    const std::string expected = Replace(step.expected, kTourDay, today);
    if (step.expectedGoesOn) {
      EXPECT_TRUE(printed.starts_with(expected) &&
                  printed.size() > expected.size())
          << "printed:\n"
          << printed << "the README shows:\n"
          << expected;
    } else {
      EXPECT_EQ(printed, expected);
    }
  }
  EXPECT_TRUE(setUp.empty()) << "a command the test prepares for is gone";
}

}  // namespace
}  // namespace vesk::e2e
