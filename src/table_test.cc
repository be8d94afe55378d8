/*
 * Tests for Table's rendering. Each test builds a Table, sets its header, column settings and
 * options, renders a RowSource, and then either compares the whole drawn text or checks properties
 * of it. TextRows hands out stored texts, while NumberRows builds every cell in the table's
 * scratch string. Shaped removes the frame so that only one cell's lines are compared. The drain
 * tests check two things: the delivered blocks plus the leftover text equal a render without a
 * drain, and a drain that returns false ends the drawing.
 */
#include "table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

// Data rows given as texts.
class TextRows : public RowSource {
 public:
  // Each inner vector is one row, indexed by column in Cell, so every row must have as many texts
  // as the header has columns.
  TextRows(std::initializer_list<std::vector<std::string>> rows)
      : rows_(rows) {}
  explicit TextRows(std::vector<std::vector<std::string>> rows)
      : rows_(std::move(rows)) {}
  size_t RowCount() const override { return rows_.size(); }
  std::string_view Cell(size_t row, size_t column,
                        std::string&) const override {
    // Returns a view into the stored text and leaves scratch untouched, so the view stays valid
    // for as long as this TextRows lives.
    return rows_[row][column];
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// A table without colours, so that the layout reads plainly.
Table PlainTable(std::vector<std::string> header) {
  Table table;
  table.SetHeader(std::move(header));
  // The colour lists keep their empty defaults, so no escape sequences are written; separateRows
  // adds a rule between data rows, which most expected drawings below show.
  table.Options().separateRows = true;
  return table;
}

// Renders into a fresh string with no drain, so the whole table comes back at once; the drain
// tests use it as the reference.
std::string Rendered(const Table& table, const RowSource& rows) {
  std::string out;
  table.Render(rows, out);
  return out;
}

TEST(TableTest, DrawsBordersPaddingAndAlignment) {
  Table table = PlainTable({"Num", "Word"});
  table.ColumnByHeader("Num")->align = Align::kRight;
  const TextRows rows = {{"7", "apple"}, {"12", "fig"}};
  // The Num column is 3 wide ("NUM" beats "7" and "12"), which with one space of padding on each
  // side gives 5 dashes; "apple" makes Word 5 wide, so 7 dashes. Right alignment puts the fill
  // before "7" and "12".
  EXPECT_EQ(Rendered(table, rows),
            "╭─────┬───────╮\n"
            "│ NUM │ WORD  │\n"
            "├─────┼───────┤\n"
            "│   7 │ apple │\n"
            "├─────┼───────┤\n"
            "│  12 │ fig   │\n"
            "╰─────┴───────╯\n");
}

TEST(TableTest, SpacesTrimmedByAlignmentStillWidenTheColumn) {
  // A column is as wide as its widest line as given; trimming only decides
  // where that line's spaces go.
  Table table = PlainTable({"Num", "Word"});
  table.ColumnByHeader("Num")->align = Align::kRight;
  // "   12" is 5 characters and "fig     " is 8, so the columns are 5 and 8 wide (7 and 10
  // dashes), even though only "12" and "fig" are shown.
  const TextRows rows = {{"   12", "fig     "}};
  EXPECT_EQ(Rendered(table, rows),
            "╭───────┬──────────╮\n"
            "│   NUM │ WORD     │\n"
            "├───────┼──────────┤\n"
            "│    12 │ fig      │\n"
            "╰───────┴──────────╯\n");
}

TEST(TableTest, AppendsToExistingText) {
  Table table = PlainTable({"a"});
  std::string out = "before\n";
  // With no data rows, the header and the rule under it are still drawn before the bottom rule,
  // and the result follows the existing text.
  table.Render(TextRows{}, out);
  EXPECT_EQ(out, "before\n╭───╮\n│ A │\n├───┤\n╰───╯\n");
}

TEST(TableTest, WithoutColumnsDrawsNothing) {
  Table table;
  // No SetHeader call means no columns, so Render appends nothing at all.
  EXPECT_EQ(Rendered(table, TextRows{}), "");
}

TEST(TableTest, RowSeparatorsCanBeLeftOut) {
  Table table = PlainTable({"a"});
  table.Options().separateRows = false;
  table.Options().upperCaseHeader = false;
  // Without row separators the two data lines follow each other directly; with upperCaseHeader off
  // the header keeps its lower-case "a".
  const TextRows rows = {{"1"}, {"2"}};
  EXPECT_EQ(Rendered(table, rows),
            "╭───╮\n"
            "│ a │\n"
            "├───┤\n"
            "│ 1 │\n"
            "│ 2 │\n"
            "╰───╯\n");
}

TEST(TableTest, CellsOfSeveralLinesMakeTallRows) {
  Table table = PlainTable({"a", "b"});
  // A row is as tall as its tallest cell, and shorter cells get blank lines. Column B is 5 wide
  // because of "three".
  const TextRows rows = {{"x", "one\ntwo\nthree"}, {"y\nz", "w"}};
  EXPECT_EQ(Rendered(table, rows),
            "╭───┬───────╮\n"
            "│ A │ B     │\n"
            "├───┼───────┤\n"
            "│ x │ one   │\n"
            "│   │ two   │\n"
            "│   │ three │\n"
            "├───┼───────┤\n"
            "│ y │ w     │\n"
            "│ z │       │\n"
            "╰───┴───────╯\n");
}

TEST(TableTest, MergesRunsOfEqualCellsAndLeavesSeparatorOpen) {
  Table table = PlainTable({"id", "x", "y"});
  table.ColumnByHeader("id")->mergeEqual = true;
  const TextRows rows = {
      {"1", "a", "p"}, {"1", "b", "q"}, {"1", "c", "r"},
      {"2", "d", "s"}, {"1", "e", "t"},
  };
  // Rows two and three repeat the "1" above them, so they are blank and the rule over them stays
  // open in the id column. The last "1" follows a "2", and equality is only checked against the
  // row directly above, so it is shown.
  EXPECT_EQ(Rendered(table, rows),
            "╭────┬───┬───╮\n"
            "│ ID │ X │ Y │\n"
            "├────┼───┼───┤\n"
            "│ 1  │ a │ p │\n"
            "│    ├───┼───┤\n"
            "│    │ b │ q │\n"
            "│    ├───┼───┤\n"
            "│    │ c │ r │\n"
            "├────┼───┼───┤\n"
            "│ 2  │ d │ s │\n"
            "├────┼───┼───┤\n"
            "│ 1  │ e │ t │\n"
            "╰────┴───┴───╯\n");
}

TEST(TableTest, OpenSeparatorJoinsMergedColumnsInTheMiddleAndEnd) {
  Table table = PlainTable({"a", "b", "c"});
  table.ColumnByHeader("b")->mergeEqual = true;
  table.ColumnByHeader("c")->mergeEqual = true;
  const TextRows rows = {{"1", "x", "y"}, {"2", "x", "y"}};
  // When b and c are both merged, the rule ends at a's right with the middle-right character, and
  // the rest of that line is vertical bars and spaces.
  EXPECT_EQ(Rendered(table, rows),
            "╭───┬───┬───╮\n"
            "│ A │ B │ C │\n"
            "├───┼───┼───┤\n"
            "│ 1 │ x │ y │\n"
            "├───┤   │   │\n"
            "│ 2 │   │   │\n"
            "╰───┴───┴───╯\n");
}

TEST(TableTest, HeaderAndFirstRowNeverMerge) {
  Table table = PlainTable({"a"});
  table.Options().upperCaseHeader = false;
  table.ColumnByHeader("a")->mergeEqual = true;
  const TextRows rows = {{"a"}};
  // The header is not compared with the first data cell, so "a" under "a" is shown.
  EXPECT_EQ(Rendered(table, rows),
            "╭───╮\n"
            "│ a │\n"
            "├───┤\n"
            "│ a │\n"
            "╰───╯\n");
}

TEST(TableTest, MaximumWidthCapsColumnAndWrapsLongCells) {
  Table table = PlainTable({"t"});
  table.ColumnByHeader("t")->maxWidth = 10;
  const TextRows rows = {
      {"one two three four"},
      // At most ten characters: left alone even though it is wider.
      {"日本語日本語"},
  };
  // Maxwidth 10 plus padding gives 12 dashes. The 18-character first text is wrapped: "three" does
  // not fit after "one two ", so it is cut to fill the line. The second text has six characters,
  // which is not over 10, so it is not wrapped. Its width counts only 10 toward the column, and
  // its 12 columns leave it no fill.
  EXPECT_EQ(Rendered(table, rows),
            "╭────────────╮\n"
            "│ T          │\n"
            "├────────────┤\n"
            "│ one two th │\n"
            "│ ree four   │\n"
            "├────────────┤\n"
            "│ 日本語日本語 │\n"
            "╰────────────╯\n");
}

TEST(TableTest, ColoursBordersSeparatorsAndHeader) {
  Table table;
  table.SetHeader({"a", "b"});
  table.Options().separateRows = true;
  table.Options().headerColors = {34, 1};
  table.Options().borderColors = {34};
  table.Options().separatorColors = {35};
  // The two header codes are joined with a semicolon into a single sequence.
  const std::string b = "\033[34m", s = "\033[35m", h = "\033[34;1m",
                    r = "\033[0m";
  const TextRows rows = {{"1", "2"}};
  // The outer border and the whole top and bottom rules use the border colour. Inner bars and the
  // inner parts of the header rule use the separator colour. Header cells are coloured along with
  // their padding, and data cells are not coloured.
  EXPECT_EQ(Rendered(table, rows),
            b + "╭" + r + b + "───" + r + b + "┬" + r + b + "───" + r + b +
                "╮" + r + "\n" + b + "│" + r + h + " A " + r + s + "│" + r + h +
                " B " + r + b + "│" + r + "\n" + b + "├" + r + s + "───" + r +
                s + "┼" + r + s + "───" + r + b + "┤" + r + "\n" + b + "│" + r +
                " 1 " + s + "│" + r + " 2 " + b + "│" + r + "\n" + b + "╰" + r +
                b + "───" + r + b + "┴" + r + b + "───" + r + b + "╯" + r +
                "\n");
}

TEST(TableTest, EastAsianModeWidensAmbiguousCellsButNotRules) {
  Table table;
  table.SetHeader({"a"});
  table.Options().eastAsian = true;
  const TextRows rows = {{"★"}, {"ab"}};
  // The star counts two columns in this mode, so the column is 2 wide and the star row gets no
  // fill, while "ab" fills it. Rule characters are still written one per column, giving 4 dashes.
  EXPECT_EQ(Rendered(table, rows),
            "╭────╮\n"
            "│ A  │\n"
            "├────┤\n"
            "│ ★ │\n"
            "│ ab │\n"
            "╰────╯\n");
}

// The lines `text` shows in a column of at most `maxWidth` columns, drawn
// without borders or padding and with the fill after each line taken off.
std::string Shaped(const std::string& text, size_t maxWidth) {
  Table table;
  table.SetHeader({""});
  table.ColumnByHeader("")->maxWidth = maxWidth;
  // An empty BoxStyle draws borders and rules as nothing, so the rule lines contain only spaces or
  // are empty.
  table.Options().box = {};
  table.Options().paddingLeft = "";
  table.Options().paddingRight = "";
  const std::string drawn = Rendered(table, TextRows{{text}});
  // The top rule, the header line, the rule under it and, at the end, the
  // bottom rule are lines of their own around the cell's lines.
  std::vector<std::string> lines;
  for (size_t start = 0; start < drawn.size();) {
    const size_t end = drawn.find('\n', start);
    std::string line = drawn.substr(start, end - start);
    // For a line made only of spaces, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    start = end + 1;
  }
  std::string shown;
  for (size_t i = 3; i + 1 < lines.size(); ++i) {
    if (i > 3) shown += '\n';
    shown += lines[i];
  }
  return shown;
}

TEST(TableTest, CellsAreShapedForTheirColumn) {
  struct Case {
    const char* label;
    std::string text;
    size_t maxWidth;
    std::string shown;
  };
  // Worked example for tabs: "a\t\tb" counts 1 + 4 + 4 + 1 = 10 characters, which exceeds 8, so it
  // is wrapped and the tabs collapse into one space. The first case is 18 characters, not over 50,
  // so it is unwrapped and only its trailing spaces go. In the colour case the escape sequences
  // count nothing, leaving "ab cd" at exactly 5, so it is not wrapped.
  const Case cases[] = {
      {"short text keeps its spacing", "  keep   spacing  ", 50,
       "  keep   spacing"},
      {"no limit", "a long line of words", 0, "a long line of words"},
      {"tab becomes four spaces", "a\tb", 10, "a    b"},
      {"tabs count after expansion", "a\t\tb", 8, "a b"},
      {"crlf is a line feed", "ab\r\ncd", 10, "ab\ncd"},
      {"lone cr overwrites start of line", "abcdef\rXY", 10, "XYcdef"},
      {"cr with longer rest", "ab\rWXYZ", 10, "WXYZ"},
      {"trailing cr dropped", "ab\r", 10, "ab"},
      {"cr acts per line", "ab\ncd\rX", 10, "ab\nXd"},
      {"cr counts before wrapping and is then white space", "ab\rcdef", 4,
       "ab c\ndef"},
      {"crlf in a wrapped text is a line feed", "abcdef\r\ngh", 4,
       "abcd\nef\ngh"},
      {"words fill lines", "aaa bbb ccc ddd", 7, "aaa bbb\nccc ddd"},
      {"white space collapses", "  aa    bb  ", 5, "aa bb"},
      {"short word that does not fit is cut too", "aaa bbb", 5, "aaa b\nbb"},
      {"word cut at margin", "abcdefghij", 4, "abcd\nefgh\nij"},
      {"cut word keeps space on earlier line", "ab cdefgh", 4, "ab c\ndefg\nh"},
      {"exactly full line breaks before next word", "abcd ef", 4, "abcd\nef"},
      {"line feeds split pieces", "aaaaaa\nbb cc", 4, "aaaa\naa\nbb c\nc"},
      {"blank piece stays empty", "abcdef\n   \nx", 4, "abcd\nef\n\nx"},
      {"wide word cut counts characters", "日本語日本語", 4, "日本語日\n本語"},
      {"unicode space separates words", "abc\u3000def", 4, "abc\ndef"},
      {"colour sequence counts nothing when fitting", "\033[31mab\033[0m cd", 5,
       "\033[31mab\033[0m cd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shaped(c.text, c.maxWidth), c.shown) << c.label;
  }
}

TEST(TableTest, WrappingClosesAndReopensColourAcrossBreaks) {
  Table table;
  table.SetHeader({"t"});
  table.ColumnByHeader("t")->maxWidth = 4;
  const TextRows rows = {{"\033[31mabcdefgh\033[0m"}};
  // Each wrapped line closes the colour before the padding and reopens it on the next line, so
  // neither the fill nor the border takes the colour.
  EXPECT_EQ(Rendered(table, rows),
            "╭──────╮\n"
            "│ T    │\n"
            "├──────┤\n"
            "│ \033[31mabcd\033[0m │\n"
            "│ \033[31mefgh\033[0m │\n"
            "╰──────╯\n");
}

// Rows numbered 0 to count - 1, every third number repeated, so that the
// drawing has open separators too.
class NumberRows : public RowSource {
 public:
  explicit NumberRows(size_t count) : count_(count) {}
  size_t RowCount() const override { return count_; }
  std::string_view Cell(size_t row, size_t column,
                        std::string& scratch) const override {
    // row % 3 / 2 is 1 only when row % 3 == 2, so rows 0 to 5 give 0, 1, 1, 3, 4, 4: each such row
    // repeats the number above it.
    scratch = column == 0 ? std::to_string(row - row % 3 / 2)
                          : "row " + std::to_string(row);
    return scratch;
  }

 private:
  size_t count_;
};

TEST(TableTest, CellsBuiltInScratchDrawLikeStoredOnes) {
  // The source rebuilds each cell in the same scratch text, so merging must
  // compare a cell with a copy of the one above, not with the scratch.
  NumberRows source(5);
  std::vector<std::vector<std::string>> texts;
  std::string scratch;
  for (size_t r = 0; r < source.RowCount(); ++r) {
    // Both cells share one scratch string, so the first text is copied before the second call
    // overwrites it.
    std::string first(source.Cell(r, 0, scratch));
    std::string second(source.Cell(r, 1, scratch));
    texts.push_back({first, second});
  }
  Table table = PlainTable({"n", "text"});
  table.ColumnByHeader("n")->mergeEqual = true;
  const std::string drawn = Rendered(table, source);
  EXPECT_EQ(drawn, Rendered(table, TextRows(texts)));
  // The id column is 1 wide plus padding, so an open separator in it reads as a bar, three spaces
  // and a joint.
  EXPECT_NE(drawn.find("│   ├"), std::string::npos);
}

TEST(TableTest, DrainTakesLargeTablesInBlocks) {
  NumberRows source(30000);
  Table table = PlainTable({"n", "text"});
  table.ColumnByHeader("n")->mergeEqual = true;
  std::string drained;
  int blocks = 0;
  std::string out;
  table.Render(source, out, [&](std::string& block) {
    // The drain is only called once out has reached kDrainBlockSize, and 30000 rows make far more
    // text than that, so there are several calls.
    EXPECT_GE(block.size(), kDrainBlockSize);
    drained += block;
    block.clear();
    ++blocks;
    return true;
  });
  // Whatever is left below the block size stays in out and completes the text.
  drained += out;
  EXPECT_GT(blocks, 1);
  EXPECT_EQ(drained, Rendered(table, source));
}

TEST(TableTest, DrainThatCannotDeliverStopsTheDrawing) {
  NumberRows source(30000);
  Table table = PlainTable({"n", "text"});
  int blocks = 0;
  std::string out;
  table.Render(source, out, [&](std::string& block) {
    block.clear();
    ++blocks;
    return false;
  });
  // The first false return ends the drawing, so nothing is appended after the block this callback
  // cleared.
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(out, "");
}

TEST(TableTest, ArbitraryBytesKeepEveryLineFramed) {
  // Pieces that stress decoding, escape sequences, wrapping and carriage
  // returns, joined at random: every drawn line must still start and end
  // with a border, whatever the names hold.
  const std::string_view pieces[] = {
      "a",
      "word ",
      " ",
      "\t",
      "\r",
      "\n",
      "\r\n",
      "\033",
      "[",
      "]",
      "m",
      "\\",
      "\033[31m",
      "\033[0m",
      "\033]8;;x",
      "\xe2\x98\x85",
      "\xe2\x98",
      "\xff",
      "\xcc\x81",
      "日本",
      "\xed\xa0\x80",
  };
  // A xorshift generator with a fixed seed gives the same rows on every run, so a failing line can
  // be reproduced.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (bool eastAsian : {false, true}) {
    Table table;
    table.SetHeader({"id", "name"});
    table.ColumnByHeader("id")->mergeEqual = true;
    table.ColumnByHeader("name")->maxWidth = 12;
    table.Options().separateRows = true;
    table.Options().borderColors = {34};
    table.Options().eastAsian = eastAsian;
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < 300; ++row) {
      std::string name;
      const size_t length = next() % 40;
      for (size_t i = 0; i < length; ++i) {
        name += pieces[next() % std::size(pieces)];
      }
      // Ids from 0 to 2 make equal neighbours common, so merging and open separators occur often.
      rows.push_back({std::to_string(next() % 3), name});
    }
    const std::string out = Rendered(table, TextRows(rows));
    ASSERT_TRUE(out.ends_with("\n"));
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      const std::string_view line(out.data() + start, end - start);
      // Every line starts and ends with an outer border piece in the border colour, whatever bytes
      // the cells hold.
      EXPECT_TRUE(line.starts_with("\033[34m")) << line;
      EXPECT_TRUE(line.ends_with("\033[0m")) << line;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace vesk
