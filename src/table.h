// A text-table renderer: a header row and rows of cells, drawn with box
// characters, padded, aligned and optionally coloured, with wrapping of long
// cells and merging of equal cells in a column.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class Align { kLeft, kRight };

// Settings of one column.
struct ColumnConfig {
  // A left-aligned text loses its trailing spaces and is padded on the
  // right; a right-aligned one loses its leading spaces and is padded on the
  // left.
  Align align = Align::kLeft;
  // 0 for no limit. Otherwise a cell counts at most this many columns when
  // the column's width is found, and a cell of more characters than this
  // (tabs counting four) is wrapped: each of its lines is split into words
  // joined by single spaces, any white space (a carriage return too)
  // separating them, and broken before a word that would pass the margin; a
  // word that does not fit is cut at the margin. In a cell that is not
  // wrapped a carriage return before a line feed is dropped, and one
  // elsewhere makes the characters after it overwrite those at the start of
  // their line.
  size_t maxWidth = 0;
  // Whether a data cell equal to the cell directly above it is shown blank,
  // with the separator line between the two left open in this column.
  bool mergeEqual = false;
};

// The characters lines are drawn with, by role.
struct BoxStyle {
  std::string_view topLeft, topJoint, topRight;
  std::string_view middleLeft, middleJoint, middleRight;
  std::string_view bottomLeft, bottomJoint, bottomRight;
  std::string_view horizontal;
  std::string_view vertical;
};

// Rounded corners, thin lines.
inline constexpr BoxStyle kRoundedBox = {
    "╭", "┬", "╮", "├", "┼", "┤", "╰", "┴", "╯", "─", "│",
};

struct TableOptions {
  BoxStyle box = kRoundedBox;
  // Written before and after the text of every cell.
  std::string paddingLeft = " ";
  std::string paddingRight = " ";
  // Header texts are shown in upper case (ASCII letters only).
  bool upperCaseHeader = true;
  // Whether a separator line is drawn between consecutive data rows; the
  // one under the header is always drawn.
  bool separateRows = false;
  // Graphic-rendition codes (such as 34 for blue, 1 for bold) for the header
  // cells, the outer border, and the column separators and separator lines.
  // An empty list writes no sequence.
  std::vector<int> headerColors;
  std::vector<int> borderColors;
  std::vector<int> separatorColors;
  // Whether East Asian Ambiguous characters take two columns.
  bool eastAsian = false;
};

// Where a table's data rows come from. The table keeps no texts of its own:
// a view over a large list hands it the rows on demand instead of copying
// every text into it.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual size_t RowCount() const = 0;
  // The text of one cell. The source may build it in `scratch`, which the
  // table keeps per column, so the cells of one row are valid together.
  virtual std::string_view Cell(size_t row, size_t column,
                                std::string& scratch) const = 0;
};

// Takes rendered text away, typically by writing it out and clearing it.
// Returns whether to go on: false when the text can no longer be delivered,
// so that the rest of the table is not drawn for nothing.
using Drain = std::function<bool(std::string&)>;

// How much text Render lets build up before it calls the drain: large
// enough for few writes, small enough to stay in the processor's cache.
inline constexpr size_t kDrainBlockSize = size_t{256} * 1024;

class Table {
 public:
  // Sets the header row. Its texts name the columns, for ColumnByHeader,
  // and decide how many there are.
  void SetHeader(std::vector<std::string> header);

  // The settings of the column whose header text is exactly `header` (as
  // given, before any change of case), or null when there is none.
  ColumnConfig* ColumnByHeader(std::string_view header);

  TableOptions& Options() { return options_; }

  // Appends the table drawn with the data rows of `rows` to `out`, every
  // line ending in a line feed. Nothing is appended for a table without
  // columns. When `drain` is given it is called whenever `out` has grown
  // past kDrainBlockSize, so that a large table goes out in blocks instead
  // of being held whole; when it returns false the drawing stops there.
  // What is left in `out` at the end is the caller's to use.
  void Render(const RowSource& rows, std::string& out,
              const Drain& drain = {}) const;

 private:
  TableOptions options_;
  std::vector<std::string> header_;
  std::vector<ColumnConfig> columns_;
};

}  // namespace vesk
