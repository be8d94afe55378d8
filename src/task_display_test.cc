/*
 * Checks the text of the grouped list, the table and the summary byte for byte against strings
 * built by small helpers, with no store or files involved. MakeTask and MakeList build a TaskList
 * through Append, so the order given is the file order the views fall back on. Box, Rule, Line and
 * HeaderCell rebuild each blue-bordered table line from column widths, so an expected table is
 * assembled instead of typed out. Most tests loop over a case array and tag each failure with its
 * label, so a new case is one more initializer.
 */
#include "task_display.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vesk {
namespace {

// --- Fixtures ---------------------------------------------------------------

constexpr int64_t kMay1 = 1714521600;  // 2024-05-01T00:00:00Z

// Ten in the morning, UTC, on the given day of May 2024.
Timestamp May(int day) {
  // Day 1 adds nothing to kMay1, so May(3) is kMay1 + 2 * 86400 + 36000 seconds; the expected
  // tables show these days as 2024-05-01 to 2024-05-04.
  return Timestamp{kMay1 + (day - 1) * 86400 + 10 * 3600, 0, 0};
}

model::Task MakeTask(int64_t id, std::string name, int64_t priority, bool done,
                     Timestamp createdAt = May(1)) {
  // MakeTask takes priority before done, but the Task initializer puts Done before Priority;
  // swapping them here would quietly turn a priority into a flag and back.
  return model::Task{id, std::move(name), done, priority, createdAt};
}

model::TaskList MakeList(std::initializer_list<model::Task> tasks) {
  model::TaskList list;
  // Append keeps the order given, which is the file order that breaks ties within one priority.
  for (const model::Task& task : tasks) list.Append(task);
  return list;
}

// A small list: four tasks over three priorities.
model::TaskList SampleList() {
  // Task 2 is done and comes before pending task 3 in the file, yet both views print 3 first,
  // because pending tasks lead within a priority.
  return MakeList({
      MakeTask(1, "Buy milk", 2, false, May(1)),
      MakeTask(2, "Write report", 1, true, May(2)),
      MakeTask(3, "Call the plumber", 1, false, May(3)),
      MakeTask(4, "Water plants", 3, false, May(4)),
  });
}

std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string Spaces(size_t count) { return std::string(count, ' '); }

// --- Grouped list -----------------------------------------------------------

TEST(GroupedListTest, PrintsTheSampleListByteForByte) {
  // A pending row is star, space, a bare reset, the name and the number in brackets; a done name
  // is wrapped in strike-through (9) and a reset instead.
  EXPECT_EQ(RenderTaskList(SampleList(), Colour::kOn),
            "\n"
            "High Priority:\n"
            "\033[31m★\033[0m \033[0mCall the plumber [3]\n"
            "\033[31m★\033[0m \033[9mWrite report\033[0m [2]\n"
            "\n"
            "Medium Priority:\n"
            "\033[33m★\033[0m \033[0mBuy milk [1]\n"
            "\n"
            "Low Priority:\n"
            "\033[32m★\033[0m \033[0mWater plants [4]\n");
}

// Without colour (NO_COLOR) the stars are plain and the reset before a name
// not done goes with them, but a done name stays struck through: in this
// view that is the only mark of a done task.
TEST(GroupedListTest, EdgeCases) {
  // colour defaults to kOn, so only the cases without colour give a fifth value.
  struct Case {
    const char* label;
    model::TaskList list;
    std::string expected;
    Colour colour = Colour::kOn;
  };
  // A list with no tasks prints "No tasks available!", but a list whose tasks all fall outside
  // priorities 1 to 3 prints the empty string, since no group has a row.
  const Case cases[] = {
      {"null list", model::TaskList::Null(), "No tasks available!\n"},
      {"empty sequence", model::TaskList{}, "No tasks available!\n"},
      {"only priorities outside 1 to 3",
       MakeList({MakeTask(1, "zero", 0, false), MakeTask(2, "four", 4, true),
                 MakeTask(3, "minus", -1, false)}),
       ""},
      {"only low tasks",
       MakeList({MakeTask(5, "a", 3, false), MakeTask(6, "b", 3, true)}),
       "\nLow Priority:\n"
       "\033[32m★\033[0m \033[0ma [5]\n"
       "\033[32m★\033[0m \033[9mb\033[0m [6]\n"},
      {"done before not done in the file",
       MakeList({MakeTask(1, "done", 1, true), MakeTask(2, "open", 1, false),
                 MakeTask(3, "done too", 1, true),
                 MakeTask(4, "open too", 1, false)}),
       "\nHigh Priority:\n"
       "\033[31m★\033[0m \033[0mopen [2]\n"
       "\033[31m★\033[0m \033[0mopen too [4]\n"
       "\033[31m★\033[0m \033[9mdone\033[0m [1]\n"
       "\033[31m★\033[0m \033[9mdone too\033[0m [3]\n"},
      {"numbers zero, negative and wide",
       MakeList({MakeTask(0, "z", 2, false), MakeTask(-4, "n", 2, false),
                 MakeTask(INT64_MIN, "m", 2, false)}),
       "\nMedium Priority:\n"
       "\033[33m★\033[0m \033[0mz [0]\n"
       "\033[33m★\033[0m \033[0mn [-4]\n"
       "\033[33m★\033[0m \033[0mm [-9223372036854775808]\n"},
      {"name printed as stored",
       MakeList({MakeTask(1, "two\nlines \033[1mbold\t", 1, false)}),
       "\nHigh Priority:\n"
       "\033[31m★\033[0m \033[0mtwo\nlines \033[1mbold\t [1]\n"},
      {"sample list without colour", SampleList(),
       "\n"
       "High Priority:\n"
       "★ Call the plumber [3]\n"
       "★ \033[9mWrite report\033[0m [2]\n"
       "\n"
       "Medium Priority:\n"
       "★ Buy milk [1]\n"
       "\n"
       "Low Priority:\n"
       "★ Water plants [4]\n",
       Colour::kOff},
      {"only done tasks without colour",
       MakeList({MakeTask(5, "a", 3, true), MakeTask(6, "", 2, true)}),
       "\nMedium Priority:\n"
       "★ \033[9m\033[0m [6]\n"
       "\nLow Priority:\n"
       "★ \033[9ma\033[0m [5]\n",
       Colour::kOff},
      // A name's own sequences are the name's, colours included.
      {"name printed as stored without colour",
       MakeList({MakeTask(1, "red \033[31mname\033[0m", 1, true),
                 MakeTask(2, "\033[32mgreen", 1, false)}),
       "\nHigh Priority:\n"
       "★ \033[32mgreen [2]\n"
       "★ \033[9mred \033[31mname\033[0m\033[0m [1]\n",
       Colour::kOff},
      {"empty list without colour", model::TaskList{}, "No tasks available!\n",
       Colour::kOff},
  };
  // The label is streamed into the failure message so a failing case can be found among the
  // others.
  for (const Case& c : cases) {
    EXPECT_EQ(RenderTaskList(c.list, c.colour), c.expected) << c.label;
  }
}

// --- Table ------------------------------------------------------------------

const std::string kBlue = "\033[34m";
// A header cell is blue and bold in one sequence; stars and status words each carry their own
// colour and their own reset.
const std::string kHeader = "\033[34;1m";
const std::string kReset = "\033[0m";
const std::string kRedStars = "\033[31m★★★\033[0m";
const std::string kYellowStars = "\033[33m★★\033[0m";
const std::string kCyanStar = "\033[36m★\033[0m";
const std::string kPending = "\033[33mPending\033[0m";
const std::string kCompleted = "\033[32mCompleted\033[0m";

// One blue box character.
std::string Box(std::string_view c) { return kBlue + std::string(c) + kReset; }

// Every vertical border is a separately coloured piece, so a content line resets after each bar.
const std::string kBar = Box("│");

// A rule: its ends and joints, each run of ─ one blue piece.
std::string Rule(std::string_view left, std::string_view joint,
                 std::string_view right, std::initializer_list<size_t> runs) {
  // The left end, each joint and the right end are separate blue pieces, matching the renderer
  // byte for byte.
  std::string line = Box(left);
  bool first = true;
  for (size_t run : runs) {
    if (!first) line += Box(joint);
    first = false;
    // A whole run of ─ is one coloured piece, not one per character; the first run has no joint
    // before it.
    line += kBlue + Repeat("─", run) + kReset;
  }
  return line + Box(right) + "\n";
}

// A content line from its cells, each cell given with its padding.
std::string Line(std::initializer_list<std::string> cells) {
  // Cells come with their padding already applied, so Line only places bars between and around
  // them.
  std::string line = kBar;
  bool first = true;
  for (const std::string& cell : cells) {
    if (!first) line += kBar;
    first = false;
    line += cell;
  }
  return line + kBar + "\n";
}

std::string HeaderCell(std::string_view text) {
  return kHeader + std::string(text) + kReset;
}

// The table of the sample list; East Asian mode only changes the space
// after the stars.
std::string SampleTable(bool eastAsian) {
  // Each run is the widest cell plus two spaces on each side: ID 2 + 4 = 6, PRIORITY 8 + 4 = 12,
  // Completed 9 + 4 = 13, Call the plumber 16 + 4 = 20, the date 10 + 4 = 14.
  const std::initializer_list<size_t> runs = {6, 12, 13, 20, 14};
  // In East Asian mode each ★ takes two columns, so the padding after the stars shrinks by one per
  // star: 7 - 3 = 4 after ★★★, giving 2 + 6 + 4 = 12.
  const size_t wider = eastAsian ? 3 : 0;
  const std::string high = "  " + kRedStars + Spaces(7 - wider);
  const std::string medium =
      "  " + kYellowStars + Spaces(8 - (eastAsian ? 2 : 0));
  const std::string low = "  " + kCyanStar + Spaces(9 - (eastAsian ? 1 : 0));
  return Rule("╭", "┬", "╮", runs) +
         Line({HeaderCell("  ID  "), HeaderCell("  PRIORITY  "),
               HeaderCell("  STATUS     "), HeaderCell("  TASK NAME         "),
               HeaderCell("  CREATED AT  ")}) +
         Rule("├", "┼", "┤", runs) +
         Line({"   3  ", high, "  " + kPending + "    ", "  Call the plumber  ",
               "  2024-05-03  "}) +
         Rule("├", "┼", "┤", runs) +
         Line({"   2  ", high, "  " + kCompleted + "  ", "  Write report      ",
               "  2024-05-02  "}) +
         Rule("├", "┼", "┤", runs) +
         Line({"   1  ", medium, "  " + kPending + "    ",
               "  Buy milk          ", "  2024-05-01  "}) +
         Rule("├", "┼", "┤", runs) +
         Line({"   4  ", low, "  " + kPending + "    ", "  Water plants      ",
               "  2024-05-04  "}) +
         Rule("╰", "┴", "╯", runs);
}

TEST(TableViewTest, PrintsTheSampleTableByteForByte) {
  const std::string table = RenderTaskTable(SampleList(), false, Colour::kOn);
  // The full comparison pins every byte; the checks below restate the parts most likely to drift.
  EXPECT_EQ(table, SampleTable(false));
  // Line 4 spelled out piece by piece.
  EXPECT_NE(table.find("\033[34m│\033[0m   3  \033[34m│\033[0m  \033[31m★★★"
                       "\033[0m       \033[34m│\033[0m  \033[33mPending\033[0m"
                       "    \033[34m│\033[0m  Call the plumber  \033[34m│"
                       "\033[0m  2024-05-03  \033[34m│\033[0m\n"),
            std::string::npos);
  // Exactly one line feed after the bottom border, none before the top.
  EXPECT_TRUE(table.ends_with("╯\033[0m\n"));
  // A trailing blank line would show as "\n\n" here.
  EXPECT_FALSE(table.ends_with("\n\n"));
  // The table starts at the top border with no leading line feed, unlike the grouped list.
  EXPECT_TRUE(table.starts_with("\033[34m╭"));
}

// Two things at once: a name longer than 50 characters wraps, and two adjacent rows with the same
// number share one ID cell.
TEST(TableViewTest, WrapsALongNameAndMergesEqualNumbers) {
  const model::TaskList list = MakeList({
      MakeTask(7,
               "Prepare the quarterly financial report for the board meeting "
               "next week",
               1, false, May(1)),
      MakeTask(7, "Renew passport", 1, false, May(2)),
      MakeTask(120, "Book flights", 2, true, May(3)),
  });
  const std::initializer_list<size_t> runs = {7, 12, 13, 54, 14};
  // ID is 7 wide because 120 has three digits. The name column is 50 + 4, and the cut falls
  // mid-word: "Prepare ... the boa" is exactly 50 characters, and the rest, "rd meeting next
  // week", is 20 characters padded with 30 spaces. The continuation line leaves the other cells
  // blank. Between the two 7s the rule leaves the ID segment as blue spaces and starts its ├ at
  // the PRIORITY column; the second row's ID cell is empty.
  const std::string expected =
      Rule("╭", "┬", "╮", runs) +
      Line({HeaderCell("   ID  "), HeaderCell("  PRIORITY  "),
            HeaderCell("  STATUS     "),
            HeaderCell("  TASK NAME" + Spaces(41) + "  "),
            HeaderCell("  CREATED AT  ")}) +
      Rule("├", "┼", "┤", runs) +
      Line({"    7  ", "  " + kRedStars + Spaces(7), "  " + kPending + "    ",
            "  Prepare the quarterly financial report for the boa  ",
            "  2024-05-01  "}) +
      Line({Spaces(7), Spaces(12), Spaces(13),
            "  rd meeting next week" + Spaces(30) + "  ", Spaces(14)}) +
      Box("│") + kBlue + Spaces(7) + kReset + Box("├") + kBlue +
      Repeat("─", 12) + kReset + Box("┼") + kBlue + Repeat("─", 13) + kReset +
      Box("┼") + kBlue + Repeat("─", 54) + kReset + Box("┼") + kBlue +
      Repeat("─", 14) + kReset + Box("┤") + "\n" +
      Line({Spaces(7), "  " + kRedStars + Spaces(7), "  " + kPending + "    ",
            "  Renew passport" + Spaces(36) + "  ", "  2024-05-02  "}) +
      Rule("├", "┼", "┤", runs) +
      Line({"  120  ", "  " + kYellowStars + Spaces(8),
            "  " + kCompleted + "  ", "  Book flights" + Spaces(38) + "  ",
            "  2024-05-03  "}) +
      Rule("╰", "┴", "╯", runs);
  // Both 7s are High and pending, so they stand next to each other in the table.
  EXPECT_EQ(RenderTaskTable(list, false, Colour::kOn), expected);
}

// A null list and an empty one give the same message, whatever the East Asian flag.
TEST(TableViewTest, EmptyListDrawsNoTable) {
  EXPECT_EQ(RenderTaskTable(model::TaskList::Null(), false, Colour::kOn),
            "No tasks available!\n");
  EXPECT_EQ(RenderTaskTable(model::TaskList{}, true, Colour::kOn),
            "No tasks available!\n");
}

// With no row in range the table is the header alone, and its widths come from the header words:
// STATUS 6 + 4 = 10, TASK NAME 9 + 4 = 13.
TEST(TableViewTest, OnlyOutOfRangePrioritiesDrawHeaderAlone) {
  const model::TaskList list =
      MakeList({MakeTask(1, "zero", 0, false), MakeTask(2, "seven", 7, true)});
  const std::initializer_list<size_t> runs = {6, 12, 10, 13, 14};
  EXPECT_EQ(RenderTaskTable(list, false, Colour::kOn),
            Rule("╭", "┬", "╮", runs) +
                Line({HeaderCell("  ID  "), HeaderCell("  PRIORITY  "),
                      HeaderCell("  STATUS  "), HeaderCell("  TASK NAME  "),
                      HeaderCell("  CREATED AT  ")}) +
                Rule("├", "┼", "┤", runs) + Rule("╰", "┴", "╯", runs));
}

// Only the space after the stars changes; every other cell and rule is as in the plain table.
TEST(TableViewTest, EastAsianModeGivesStarsLessRoom) {
  EXPECT_EQ(RenderTaskTable(SampleList(), true, Colour::kOn),
            SampleTable(true));
}

// Without colour the lines and the stars are plain and the status words
// uncoloured; the header keeps its bold. The sample table's eleven lines:
TEST(TableViewTest, WithoutColourTheHeaderStaysBold) {
  // Without colour the header's blue is gone but bold (1) and its reset stay around each header
  // cell; bars, rules and stars carry no sequences.
  const std::string bold = "\033[1m";
  const std::string header = "│" + bold + "  ID  " + kReset + "│" + bold +
                             "  PRIORITY  " + kReset + "│" + bold +
                             "  STATUS     " + kReset + "│" + bold +
                             "  TASK NAME         " + kReset + "│" + bold +
                             "  CREATED AT  " + kReset + "│\n";
  const std::string rule =
      "├──────┼────────────┼─────────────┼────────────────────┼──────────────┤"
      "\n";
  EXPECT_EQ(RenderTaskTable(SampleList(), false, Colour::kOff),
            "╭──────┬────────────┬─────────────┬────────────────────┬──────────"
            "────╮\n" +
                header + rule +
                "│   3  │  ★★★       │  Pending    │  Call the plumber  │  "
                "2024-05-03  │\n" +
                rule +
                "│   2  │  ★★★       │  Completed  │  Write report      │  "
                "2024-05-02  │\n" +
                rule +
                "│   1  │  ★★        │  Pending    │  Buy milk          │  "
                "2024-05-01  │\n" +
                rule +
                "│   4  │  ★         │  Pending    │  Water plants      │  "
                "2024-05-04  │\n" +
                "╰──────┴────────────┴─────────────┴────────────────────┴──────"
                "────────╯\n");
}

// A table of one pending High task numbered 1, created 1 May 2024, whose
// Task Name column is `width` wide and whose name cell shows `nameLines`
// (each with its padding).
std::string OneTaskTable(size_t width, std::vector<std::string> nameLines) {
  // The name column is width + 4 and the header pads "TASK NAME" with width - 9 spaces, so width
  // must be at least 9, the header word's own length; every case below keeps to that. STATUS is 11
  // because Pending is the only status.
  const std::initializer_list<size_t> runs = {6, 12, 11, width + 4, 14};
  std::string table =
      Rule("╭", "┬", "╮", runs) +
      Line({HeaderCell("  ID  "), HeaderCell("  PRIORITY  "),
            HeaderCell("  STATUS   "),
            HeaderCell("  TASK NAME" + Spaces(width - 9) + "  "),
            HeaderCell("  CREATED AT  ")}) +
      Rule("├", "┼", "┤", runs);
  for (size_t i = 0; i < nameLines.size(); ++i) {
    // Only the first name line carries the number, stars, status and date; each later line has
    // blank cells of the same widths.
    if (i == 0) {
      table += Line({"   1  ", "  " + kRedStars + Spaces(7),
                     "  " + kPending + "  ", nameLines[i], "  2024-05-01  "});
    } else {
      table +=
          Line({Spaces(6), Spaces(12), Spaces(11), nameLines[i], Spaces(14)});
    }
  }
  return table + Rule("╰", "┴", "╯", runs);
}

TEST(TableViewTest, NamesAreShapedForTheirColumn) {
  struct Case {
    const char* label;
    std::string name;
    size_t width;
    std::vector<std::string> nameLines;
  };
  // fifty is exactly the wrap width: fifty characters stay on one line, and one more starts a
  // second line.
  const std::string fifty = std::string(50, 'a');
  // A lone carriage return writes the text after it over the start of the line, so "Sell" replaces
  // "Buy " and leaves "Sellmilk". In a name too long for one line it counts as one character of
  // white space: "x\r" plus 49 b's is 51 characters and wraps, while "\r\n" still ends the line. A
  // tab shows as four spaces; trailing spaces are dropped but leading ones kept.
  const Case cases[] = {
      {"line feed makes two lines",
       "Buy milk\nand eggs",
       9,
       {"  Buy milk   ", "  and eggs   "}},
      {"carriage return before line feed",
       "Buy milk\r\nand eggs",
       9,
       {"  Buy milk   ", "  and eggs   "}},
      {"lone carriage return overwrites",
       "Buy milk\rSell",
       9,
       {"  Sellmilk   "}},
      {"carriage return in a long name is white space",
       "aaaa\r" + Repeat("b", 20) + Repeat("c", 20) + Repeat("d", 20),
       50,
       {"  aaaa " + Repeat("b", 20) + Repeat("c", 20) + "ddddd  ",
        "  " + Repeat("d", 15) + Spaces(35) + "  "}},
      {"carriage returns count before a name is wrapped",
       "x\r" + Repeat("b", 49),
       50,
       {"  x " + Repeat("b", 48) + "  ", "  b" + Spaces(49) + "  "}},
      {"carriage return before a line feed in a long name",
       fifty + "\r\nz",
       50,
       {"  " + fifty + "  ", "  z" + Spaces(49) + "  "}},
      {"tab shows as four spaces", "a\tb", 9, {"  a    b     "}},
      {"trailing spaces dropped, leading kept",
       "  Lead   ",
       9,
       {"    Lead     "}},
      {"wide characters", "日本語のタスク", 14, {"  日本語のタスク  "}},
      {"combining mark takes no column",
       "Cafe\u0301 au lait",
       12,
       {"  Cafe\u0301 au lait  "}},
      {"51 characters wrap at 50",
       fifty + "b",
       50,
       {"  " + fifty + "  ", "  b" + Spaces(49) + "  "}},
      {"50 characters stay on one line", fifty, 50, {"  " + fifty + "  "}},
      {"wide name of 30 characters overflows the column",
       Repeat("日", 30),
       50,
       {"  " + Repeat("日", 30) + "  "}},
      {"wide name of 51 characters is cut by characters",
       Repeat("日", 51),
       50,
       {"  " + Repeat("日", 50) + "  ", "  日" + Spaces(48) + "  "}},
      {"colour in a wrapped name is closed and reopened",
       "\033[1m" + fifty + "b\033[0m",
       50,
       {"  \033[1m" + fifty + "\033[0m  ",
        "  \033[1mb\033[0m" + Spaces(49) + "  "}},
  };
  // Wrapping counts characters, not columns: thirty wide characters are 60 columns yet stay on one
  // line while the column stays 50 wide, and 51 of them split 50 and 1. Column widths follow
  // display width: 日本語のタスク is 14 and a combining mark adds nothing. A style in the name is closed
  // at the end of each line and reopened on the next, and its sequences do not count toward the
  // 50.
  for (const Case& c : cases) {
    const model::TaskList list = MakeList({MakeTask(1, c.name, 1, false)});
    EXPECT_EQ(RenderTaskTable(list, false, Colour::kOn),
              OneTaskTable(c.width, c.nameLines))
        << c.label;
  }
}

// The minus sign counts toward the ID width: -12 is three characters, so the column is 7 and 5 is
// right-aligned as "    5  ".
TEST(TableViewTest, NegativeAndWideNumbersWidenTheIdColumn) {
  const model::TaskList list =
      MakeList({MakeTask(-12, "a", 1, false), MakeTask(5, "b", 1, false)});
  const std::initializer_list<size_t> runs = {7, 12, 11, 13, 14};
  EXPECT_EQ(
      RenderTaskTable(list, false, Colour::kOn),
      Rule("╭", "┬", "╮", runs) +
          Line({HeaderCell("   ID  "), HeaderCell("  PRIORITY  "),
                HeaderCell("  STATUS   "), HeaderCell("  TASK NAME  "),
                HeaderCell("  CREATED AT  ")}) +
          Rule("├", "┼", "┤", runs) +
          Line({"  -12  ", "  " + kRedStars + Spaces(7), "  " + kPending + "  ",
                "  a          ", "  2024-05-01  "}) +
          Rule("├", "┼", "┤", runs) +
          Line({"    5  ", "  " + kRedStars + Spaces(7), "  " + kPending + "  ",
                "  b          ", "  2024-05-01  "}) +
          Rule("╰", "┴", "╯", runs));
}

TEST(TableViewTest, EqualNumbersMergeOnlyWhenAdjacentInTheTable) {
  // 7 stands in High and in Low with 8 between them: nothing merges.
  const model::TaskList apart =
      MakeList({MakeTask(7, "a", 1, false), MakeTask(8, "b", 2, false),
                MakeTask(7, "c", 3, false)});
  const std::string table = RenderTaskTable(apart, false, Colour::kOn);
  // This is the start of a merged rule, a bar followed by a blue blank ID segment; its absence
  // means no rows merged.
  EXPECT_EQ(table.find("│\033[0m\033[34m   "), std::string::npos);
  // Two different positions mean 7 is printed twice.
  EXPECT_NE(table.find("   7  "), table.rfind("   7  "));

  // A done 9 stored between two pending 9s of the same priority comes after
  // them, so the three stand together and merge as one run.
  const model::TaskList run =
      MakeList({MakeTask(9, "a", 2, false), MakeTask(9, "b", 2, true),
                MakeTask(9, "c", 2, false)});
  const std::string merged = RenderTaskTable(run, false, Colour::kOn);
  // Each boundary inside a merged run leaves the ID segment blank and opens the rule at ├; three
  // rows in one run give exactly two such rules.
  const std::string openRule = kBar + kBlue + Spaces(6) + kReset + Box("├");
  size_t first = merged.find(openRule);
  ASSERT_NE(first, std::string::npos);
  size_t second = merged.find(openRule, first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(merged.find(openRule, second + 1), std::string::npos);
  // The number is printed once, on the first row of the run.
  EXPECT_EQ(merged.find("   9  "), merged.rfind("   9  "));
  // Pending rows come first, in file order, then the done one.
  EXPECT_LT(merged.find("  a  "), merged.find("  c  "));
  EXPECT_LT(merged.find("  c  "), merged.find("  b  "));
}

// --- Summary ----------------------------------------------------------------

model::TaskList DoneCounts(int done, int total) {
  // The first `done` tasks are done; priorities cycle 0 to 4, so some tasks fall outside every
  // group and still count in the summary.
  model::TaskList list;
  for (int i = 0; i < total; ++i) {
    // Priorities outside 1 to 3 count as well.
    list.Append(MakeTask(i + 1, "t", i % 5, i < done));
  }
  return list;
}

// Shares print with two decimals and halves go to the even digit: 1 of 32 is 3.125% and prints
// 3.12, while 31 of 32 is 96.875% and prints 96.88.
TEST(SummaryTest, CountsAndRoundsShares) {
  struct Case {
    int done;
    int total;
    std::string expected;
  };
  const Case cases[] = {
      {1, 3,
       "Task Summary:\nTotal tasks: 3\nCompleted tasks: 1 (33.33%)\n"
       "Incomplete tasks: 2 (66.67%)\n"},
      {1, 6,
       "Task Summary:\nTotal tasks: 6\nCompleted tasks: 1 (16.67%)\n"
       "Incomplete tasks: 5 (83.33%)\n"},
      {1, 8,
       "Task Summary:\nTotal tasks: 8\nCompleted tasks: 1 (12.50%)\n"
       "Incomplete tasks: 7 (87.50%)\n"},
      {1, 32,
       "Task Summary:\nTotal tasks: 32\nCompleted tasks: 1 (3.12%)\n"
       "Incomplete tasks: 31 (96.88%)\n"},
      {4, 4,
       "Task Summary:\nTotal tasks: 4\nCompleted tasks: 4 (100.00%)\n"
       "Incomplete tasks: 0 (0.00%)\n"},
      {0, 1,
       "Task Summary:\nTotal tasks: 1\nCompleted tasks: 0 (0.00%)\n"
       "Incomplete tasks: 1 (100.00%)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderSummary(DoneCounts(c.done, c.total)), c.expected)
        << c.done << " of " << c.total;
  }
}

// Null and empty lists both give the message instead of a summary with zero shares.
TEST(SummaryTest, NoTasks) {
  EXPECT_EQ(RenderSummary(model::TaskList::Null()),
            "No tasks available to summarize!\n");
  EXPECT_EQ(RenderSummary(model::TaskList{}),
            "No tasks available to summarize!\n");
}

}  // namespace
}  // namespace vesk
