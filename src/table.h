// A text-table renderer: a header row and rows of cells, drawn with box
// characters, padded, aligned and optionally coloured, with wrapping of long
// cells and merging of equal cells in a column.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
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
  // the column's width is found, and a cell of more characters than this is
  // wrapped at word boundaries (see WrapText).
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

// Where a table's data rows come from when it does not hold them itself:
// a view over a large list hands the table its rows on demand instead of
// copying every text into it.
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
using Drain = std::function<void(std::string&)>;

// How much text Render lets build up before it calls the drain: large
// enough for few writes, small enough to stay in the processor's cache.
inline constexpr size_t kDrainBlockSize = size_t{256} * 1024;

class Table {
 public:
  // Sets the header row; its texts also name the columns for ColumnByHeader.
  void SetHeader(std::vector<std::string> header);

  // Appends a data row. The texts are copied; a row shorter than the widest
  // one gets empty cells.
  void AppendRow(std::span<const std::string_view> cells);
  void AppendRow(std::initializer_list<std::string_view> cells) {
    AppendRow(std::span<const std::string_view>(cells.begin(), cells.size()));
  }

  // Makes the table draw its data rows from `source` (which must outlive
  // the rendering) instead of the appended ones; null goes back to those.
  void SetSource(const RowSource* source) { source_ = source; }

  // The number of data rows.
  size_t rowCount() const;

  // The settings of the column whose header text is exactly `header` (as
  // given, before any change of case), or null when there is none.
  ColumnConfig* ColumnByHeader(std::string_view header);

  TableOptions& options() { return options_; }

  // Appends the drawn table to `out`, every line ending in a line feed.
  // Nothing is appended for a table without columns. When `drain` is given
  // it is called whenever `out` has grown past kDrainBlockSize, so that a
  // large table goes out in blocks instead of being held whole; what is
  // left in `out` at the end is the caller's to use.
  void Render(std::string& out, const Drain& drain = {}) const;

 private:
  class OwnRows;
  size_t columnCount() const;
  std::string_view Cell(size_t row, size_t column) const;

  TableOptions options_;
  std::vector<std::string> header_;
  std::vector<ColumnConfig> columns_;
  // The texts of all data cells, back to back; cellEnds_ holds where each
  // ends and rowStarts_ the index of each row's first cell. One buffer
  // instead of a string per cell keeps a table of a million rows cheap.
  std::string pool_;
  std::vector<size_t> cellEnds_;
  std::vector<size_t> rowStarts_;
  const RowSource* source_ = nullptr;
};

// The text as it is shown in a column limited to `maxWidth` columns: each
// tab becomes four spaces. Then a text of more than `maxWidth` characters
// (0 for no limit) is wrapped: each line is split into words joined by single
// spaces, any white space (a carriage return too) separating them, and
// broken before a word that would pass the margin; a word that does not fit
// is cut at the margin. In a text that is not wrapped a carriage return
// before a line feed is dropped, and one elsewhere makes the characters
// after it overwrite those at the start of their line.
std::string WrapText(std::string_view text, size_t maxWidth, bool eastAsian);

// Wraps `text` in the sequence for `codes` and the reset; `text` itself
// when `codes` is empty.
std::string Colorize(std::span<const int> codes, std::string_view text);

}  // namespace vesk
