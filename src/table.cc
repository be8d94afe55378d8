#include "table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "display_width.h"

namespace vesk {

namespace {

constexpr std::string_view kReset = "\033[0m";

// The sequence that selects `codes`: ESC [ codes joined by ";" m.
std::string Sequence(std::span<const int> codes) {
  if (codes.empty()) return {};
  std::string sequence = "\033[";
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) sequence += ';';
    sequence += std::to_string(codes[i]);
  }
  sequence += 'm';
  return sequence;
}

void AppendPainted(std::string& out, std::string_view sequence,
                   std::string_view text) {
  if (sequence.empty()) {
    out += text;
    return;
  }
  out += sequence;
  out += text;
  out += kReset;
}

// Whether every byte is printable ASCII (0x20 to 0x7E), the common case
// that needs neither decoding nor measuring. Eight bytes are tested at a
// time: a byte below 0x20 borrows into its top bit when 0x20 is taken away,
// one of 0x7F or more has its top bit set after adding 1 or already.
bool IsPlainAscii(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kTops = 0x8080808080808080;
  const char* p = text.data();
  size_t size = text.size();
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (((word - 0x20 * kOnes) | (word + kOnes) | word) & kTops) return false;
  }
  for (; size > 0; ++p, --size) {
    unsigned char byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// Characters with the Unicode White_Space property.
bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the unit at `text[pos]`: a whole escape sequence, one UTF-8
// character, or one byte that is not valid UTF-8.
inline size_t UnitLength(std::string_view text, size_t pos, bool* isEscape,
                         std::optional<char32_t>* character) {
  const unsigned char byte = static_cast<unsigned char>(text[pos]);
  if (byte != 0x1B && byte < 0x80) {
    *isEscape = false;
    *character = byte;
    return 1;
  }
  if (byte == 0x1B) {
    if (size_t length = EscapeSequenceLength(text, pos); length > 0) {
      *isEscape = true;
      *character = std::nullopt;
      return length;
    }
  }
  *isEscape = false;
  size_t next = pos;
  *character = DecodeUtf8(text, &next);
  return next - pos;
}

// Code points in `text`, each byte that is not valid UTF-8 counting one.
size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      DecodeUtf8(text, &pos);
    }
    ++count;
  }
  return count;
}

// Appends `text` with each tab replaced by four spaces.
void AppendTabsExpanded(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
}

// Appends `line` (no line feeds) as a terminal shows it: the characters
// after a carriage return replace those at the start of the line, and a
// carriage return at the end moves nothing.
void AppendOverwrittenLine(std::string_view line, std::string& out) {
  if (line.find('\r') == std::string_view::npos) {
    out += line;
    return;
  }
  std::vector<std::string_view> units;
  size_t column = 0;
  for (size_t pos = 0; pos < line.size();) {
    bool isEscape;
    std::optional<char32_t> character;
    size_t length = UnitLength(line, pos, &isEscape, &character);
    std::string_view unit = line.substr(pos, length);
    pos += length;
    if (unit == "\r") {
      column = 0;
      continue;
    }
    if (column < units.size()) {
      units[column] = unit;
    } else {
      units.push_back(unit);
    }
    ++column;
  }
  for (std::string_view unit : units) out += unit;
}

// Wraps one line of text (no line feeds) into lines of at most `maxWidth`
// columns, appending them joined by line feeds.
void AppendWrappedPiece(std::string_view piece, size_t maxWidth, bool eastAsian,
                        std::string& out) {
  size_t count = 0;
  bool firstWord = true;
  // Set when a word has filled its line exactly: the next word, if there is
  // one, starts a new line instead of following a space.
  bool lineFull = false;
  size_t pos = 0;
  while (true) {
    // The next word: a run of characters that are not white space.
    size_t wordStart = std::string_view::npos;
    size_t wordEnd = piece.size();
    while (pos < piece.size()) {
      bool isEscape;
      std::optional<char32_t> character;
      size_t length = UnitLength(piece, pos, &isEscape, &character);
      bool space = character && IsSpace(*character);
      if (space && wordStart != std::string_view::npos) {
        wordEnd = pos;
        break;
      }
      if (!space && wordStart == std::string_view::npos) wordStart = pos;
      pos += length;
    }
    if (wordStart == std::string_view::npos) return;
    std::string_view word = piece.substr(wordStart, wordEnd - wordStart);

    if (lineFull) {
      out += '\n';
      count = 0;
      lineFull = false;
    } else if (!firstWord) {
      out += ' ';
      ++count;
    }
    firstWord = false;
    size_t width = DisplayWidth(word, eastAsian);
    if (count + width <= maxWidth) {
      out += word;
      count += width;
    } else {
      // Too long for what is left of the line: cut it at the margin, every
      // character counting one column.
      for (size_t at = 0; at < word.size();) {
        bool isEscape;
        std::optional<char32_t> character;
        size_t length = UnitLength(word, at, &isEscape, &character);
        if (!isEscape) {
          if (count >= maxWidth) {
            out += '\n';
            count = 0;
          }
          ++count;
        }
        out.append(word.data() + at, length);
        at += length;
      }
    }
    lineFull = count == maxWidth;
  }
}

// AppendWrappedPiece for text of printable ASCII only, where every byte is
// one character one column wide and the only white space is the space.
void AppendWrappedAscii(std::string_view piece, size_t maxWidth,
                        std::string& out) {
  size_t count = 0;
  bool firstWord = true;
  bool lineFull = false;
  size_t pos = 0;
  while (true) {
    while (pos < piece.size() && piece[pos] == ' ') ++pos;
    if (pos == piece.size()) return;
    size_t wordEnd = piece.find(' ', pos);
    if (wordEnd == std::string_view::npos) wordEnd = piece.size();
    std::string_view word = piece.substr(pos, wordEnd - pos);
    pos = wordEnd;

    if (lineFull) {
      out += '\n';
      count = 0;
    } else if (!firstWord) {
      out += ' ';
      ++count;
    }
    firstWord = false;
    if (count + word.size() <= maxWidth) {
      out += word;
      count += word.size();
    } else {
      while (!word.empty()) {
        if (count >= maxWidth) {
          out += '\n';
          count = 0;
        }
        size_t take = std::min(maxWidth - count, word.size());
        out += word.substr(0, take);
        count += take;
        word.remove_prefix(take);
      }
    }
    lineFull = count == maxWidth;
  }
}

// Puts into `out` the text of a cell as a column limited to `maxWidth`
// columns shows it (0 for no limit); `scratch` is working space. Tabs are
// expanded first, so that they count as the spaces they become. A text
// that is then short enough is shown as a terminal would show it; a longer
// one is wrapped, and wrapping takes a carriage return for the white space
// it is, so that no part of a long name is overwritten.
void ShapeCellText(std::string_view text, size_t maxWidth, bool eastAsian,
                   std::string& out, std::string& scratch) {
  out.clear();
  if (IsPlainAscii(text)) {
    if (maxWidth == 0 || text.size() <= maxWidth) {
      out.assign(text);
    } else {
      AppendWrappedAscii(text, maxWidth, out);
    }
    return;
  }
  std::string_view expanded = text;
  if (text.find('\t') != std::string_view::npos) {
    scratch.clear();
    AppendTabsExpanded(text, scratch);
    expanded = scratch;
  }
  const bool wrap = maxWidth > 0 && CodePointCount(expanded) > maxWidth;
  while (true) {
    size_t end = expanded.find('\n');
    std::string_view line = expanded.substr(0, end);
    if (wrap) {
      AppendWrappedPiece(line, maxWidth, eastAsian, out);
    } else {
      // A carriage return before a line feed ends the line with it.
      if (line.ends_with('\r')) line.remove_suffix(1);
      AppendOverwrittenLine(line, out);
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    expanded.remove_prefix(end + 1);
  }
}

std::string_view Trim(std::string_view text, Align align) {
  if (align == Align::kLeft) {
    size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view()
                                         : text.substr(0, end + 1);
  }
  size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view()
                                         : text.substr(start);
}

// Follows the graphic renditions a line selects: a reset clears them, any
// other ESC [ ... m sequence adds to them.
void TrackRendition(std::string_view line, std::string& active) {
  for (size_t pos = line.find('\033'); pos != std::string_view::npos;
       pos = line.find('\033', pos + 1)) {
    size_t length = EscapeSequenceLength(line, pos);
    if (length == 0 || line[pos + 1] != '[') continue;
    std::string_view sequence = line.substr(pos, length);
    if (sequence == "\033[0m" || sequence == "\033[m") {
      active.clear();
    } else if (sequence.ends_with('m')) {
      active += sequence;
    }
    pos += length - 1;
  }
}

// A cell as it is shown: its lines joined by line feeds, already trimmed,
// and the width of the widest. The column is as wide as the widest line
// before trimming, so trailing spaces are not shown but still count there.
struct PreparedCell {
  std::string_view text;
  size_t width = 0;
  size_t lines = 1;
  size_t untrimmedWidth = 0;
};

// Turns the cells of one column into their shown form. Cells that need
// more than trimming are kept in the preparer, so a result stays valid until
// the next cell of the same column; the last such cell is remembered,
// because columns such as a coloured status repeat a few texts many times.
class CellPreparer {
 public:
  PreparedCell Prepare(std::string_view raw, const ColumnConfig& config,
                       bool eastAsian) {
    if (IsPlainAscii(raw) &&
        (config.maxWidth == 0 || raw.size() <= config.maxWidth)) {
      std::string_view shown = Trim(raw, config.align);
      return {shown, shown.size(), 1, raw.size()};
    }
    if (hasLast_ && raw == lastRaw_) return last_;

    ShapeCellText(raw, config.maxWidth, eastAsian, wrapped_, scratch_);
    shown_.clear();
    std::string active;
    PreparedCell cell{{}, 0, 0};
    std::string_view rest = wrapped_;
    while (true) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (cell.lines > 0) shown_ += '\n';
      ++cell.lines;
      // A colour that runs on across a break is closed at the end of the
      // line and opened again at the start of the next, so that it never
      // spills into the borders.
      shown_ += active;
      std::string_view trimmed = Trim(line, config.align);
      shown_ += trimmed;
      cell.width = std::max(cell.width, DisplayWidth(trimmed, eastAsian));
      cell.untrimmedWidth =
          std::max(cell.untrimmedWidth, DisplayWidth(line, eastAsian));
      TrackRendition(line, active);
      if (end == std::string_view::npos) break;
      if (!active.empty()) shown_ += kReset;
      rest.remove_prefix(end + 1);
    }
    cell.text = shown_;
    lastRaw_.assign(raw);
    last_ = cell;
    hasLast_ = true;
    return cell;
  }

 private:
  std::string wrapped_;
  std::string scratch_;
  std::string shown_;
  std::string lastRaw_;
  PreparedCell last_;
  bool hasLast_ = false;
};

}  // namespace

void Table::SetHeader(std::vector<std::string> header) {
  header_ = std::move(header);
  if (columns_.size() < header_.size()) columns_.resize(header_.size());
}

ColumnConfig* Table::ColumnByHeader(std::string_view header) {
  for (size_t i = 0; i < header_.size(); ++i) {
    if (header_[i] == header) return &columns_[i];
  }
  return nullptr;
}

namespace {

// Writes pieces of known total size straight into the output string.
class LineWriter {
 public:
  explicit LineWriter(char* at) : at_(at) {}
  void Put(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Fill(size_t count) {
    std::memset(at_, ' ', count);
    at_ += count;
  }
  char* At() const { return at_; }

 private:
  char* at_;
};

// Appends at most `bound` bytes to `out` through `write`, growing the
// string geometrically so that appending stays linear.
template <typename Write>
void AppendBounded(std::string& out, size_t bound, Write&& write) {
  const size_t old = out.size();
  if (out.capacity() < old + bound) {
    out.reserve(std::max(old + bound, 2 * out.capacity()));
  }
  out.resize_and_overwrite(old + bound, [&](char* data, size_t) {
    LineWriter writer(data + old);
    write(writer);
    return static_cast<size_t>(writer.At() - data);
  });
}

// The header texts as shown: in upper case when the options say so.
std::vector<std::string> ShownHeader(std::span<const std::string> header,
                                     size_t columns, bool upperCase) {
  std::vector<std::string> shown(columns);
  for (size_t c = 0; c < header.size(); ++c) {
    shown[c] = header[c];
    if (upperCase) {
      for (char& ch : shown[c]) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
    }
  }
  return shown;
}

// One drawing of a table. A first pass over the cells finds the widths of
// the columns; the rules, borders and paddings every line is made of are
// then drawn once, and a second pass writes the rows.
class Drawing {
 public:
  Drawing(const TableOptions& options, std::span<const ColumnConfig> columns,
          std::span<const std::string> header, const RowSource& rows)
      : options_(options),
        config_(columns),
        rows_(rows),
        columns_(columns.size()),
        eastAsian_(options.eastAsian),
        header_(ShownHeader(header, columns_, options.upperCaseHeader)),
        preparers_(columns_),
        scratch_(columns_),
        cells_(columns_),
        remaining_(columns_),
        lines_(columns_),
        lineWidths_(columns_),
        blank_(columns_, 0),
        merged_(columns_, 0),
        above_(columns_) {
    MeasureColumns();
    DrawPieces();
  }

  // Appends the table to `out`, handing it to `drain` in blocks when one is
  // given, and stops where `drain` says its text cannot be delivered.
  void Draw(std::string& out, const Drain& drain) {
    if (!drain) {
      // Room for every line at about the size of a drawn rule, so that a
      // large table is not copied again and again as it grows.
      out.reserve(out.size() + (rows_.RowCount() + 4) * topLine_.size() *
                                   (options_.separateRows ? 2 : 1));
    }
    out += topLine_;
    for (size_t c = 0; c < columns_; ++c) {
      cells_[c] = preparers_[c].Prepare(header_[c], config_[c], eastAsian_);
    }
    AppendLines(out, /*isHeader=*/true);
    out += middleLine_;
    const size_t rowTotal = rows_.RowCount();
    for (size_t r = 0; r < rowTotal; ++r) {
      const bool anyMerged = PrepareDataRow(r);
      if (r > 0 && options_.separateRows) {
        out += anyMerged ? OpenLine() : middleLine_;
      }
      if (IsSingleLine()) {
        AppendSingleLine(out);
      } else {
        AppendLines(out, /*isHeader=*/false);
      }
      if (drain && out.size() >= kDrainBlockSize && !drain(out)) return;
    }
    out += bottomLine_;
  }

 private:
  // The first pass: each column is as wide as the widest line of its cells,
  // the header included, counting at most the column's maximum width.
  void MeasureColumns() {
    widths_.assign(columns_, 0);
    for (size_t c = 0; c < columns_; ++c) Measure(c, header_[c]);
    const size_t rowTotal = rows_.RowCount();
    for (size_t r = 0; r < rowTotal; ++r) {
      for (size_t c = 0; c < columns_; ++c) {
        // A column that has reached its maximum width cannot grow, so the
        // rest of its cells need not be read twice.
        if (config_[c].maxWidth > 0 && widths_[c] >= config_[c].maxWidth) {
          continue;
        }
        Measure(c, rows_.Cell(r, c, scratch_[c]));
      }
    }
  }

  void Measure(size_t c, std::string_view raw) {
    size_t width =
        preparers_[c].Prepare(raw, config_[c], eastAsian_).untrimmedWidth;
    if (config_[c].maxWidth > 0) width = std::min(width, config_[c].maxWidth);
    widths_[c] = std::max(widths_[c], width);
  }

  // The rules, borders and paddings, in their colours.
  void DrawPieces() {
    const BoxStyle& box = options_.box;
    borderColor_ = Sequence(options_.borderColors);
    separatorColor_ = Sequence(options_.separatorColors);
    headerColor_ = Sequence(options_.headerColors);
    headerReset_ = headerColor_.empty() ? std::string_view() : kReset;
    const std::string& paddingLeft = options_.paddingLeft;
    const std::string& paddingRight = options_.paddingRight;
    paddingWidth_ = DisplayWidth(paddingLeft, eastAsian_) +
                    DisplayWidth(paddingRight, eastAsian_);
    runs_.assign(columns_, {});
    for (size_t c = 0; c < columns_; ++c) {
      for (size_t i = 0; i < widths_[c] + paddingWidth_; ++i) {
        runs_[c] += box.horizontal;
      }
    }
    topLine_ = RuleLine(box.topLeft, box.topJoint, box.topRight, borderColor_);
    middleLine_ = RuleLine(box.middleLeft, box.middleJoint, box.middleRight,
                           separatorColor_);
    bottomLine_ = RuleLine(box.bottomLeft, box.bottomJoint, box.bottomRight,
                           borderColor_);
    AppendPainted(outerVertical_, borderColor_, box.vertical);
    AppendPainted(innerVertical_, separatorColor_, box.vertical);
    lineEnd_ = outerVertical_ + "\n";
    // A data row of one line, the common case, is written from three joined
    // pieces instead of a piece for every border and padding.
    rowStart_ = outerVertical_ + paddingLeft;
    rowBetween_ = paddingRight + innerVertical_ + paddingLeft;
    rowEnd_ = paddingRight + outerVertical_ + "\n";
    // The bytes of a content line other than the cell texts and the fill.
    fixedLineBytes_ = 2 * outerVertical_.size() + 1 +
                      (columns_ - 1) * innerVertical_.size() +
                      columns_ * (paddingLeft.size() + paddingRight.size());
    widthTotal_ = 0;
    for (size_t width : widths_) widthTotal_ += width;
  }

  // A separator line: its ends in the border colour, its joints and runs in
  // `innerColor`.
  std::string RuleLine(std::string_view left, std::string_view joint,
                       std::string_view right,
                       const std::string& innerColor) const {
    std::string line;
    AppendPainted(line, borderColor_, left);
    for (size_t c = 0; c < columns_; ++c) {
      if (c > 0) AppendPainted(line, innerColor, joint);
      AppendPainted(line, innerColor, runs_[c]);
    }
    AppendPainted(line, borderColor_, right);
    line += '\n';
    return line;
  }

  // A separator line left open in the columns merged with the row above.
  std::string OpenLine() const {
    const BoxStyle& box = options_.box;
    std::string line;
    AppendPainted(line, borderColor_,
                  merged_[0] ? box.vertical : box.middleLeft);
    for (size_t c = 0; c < columns_; ++c) {
      if (c > 0) {
        std::string_view joint =
            merged_[c - 1] ? (merged_[c] ? box.vertical : box.middleLeft)
                           : (merged_[c] ? box.middleRight : box.middleJoint);
        AppendPainted(line, separatorColor_, joint);
      }
      if (merged_[c]) {
        AppendPainted(line, separatorColor_,
                      std::string(widths_[c] + paddingWidth_, ' '));
      } else {
        AppendPainted(line, separatorColor_, runs_[c]);
      }
    }
    AppendPainted(line, borderColor_,
                  merged_[columns_ - 1] ? box.vertical : box.middleRight);
    line += '\n';
    return line;
  }

  // Reads and shapes the cells of data row `r` and decides which merge with
  // the row above; returns whether any does.
  bool PrepareDataRow(size_t r) {
    // Merging compares a cell with the one above it, which a source may
    // already have overwritten in its scratch; so the texts of the merging
    // columns are kept from row to row.
    bool anyMerged = false;
    for (size_t c = 0; c < columns_; ++c) {
      std::string_view raw = rows_.Cell(r, c, scratch_[c]);
      merged_[c] = 0;
      if (config_[c].mergeEqual) {
        merged_[c] = r > 0 && raw == above_[c];
        above_[c].assign(raw);
      }
      anyMerged = anyMerged || merged_[c];
      blank_[c] = merged_[c];
      cells_[c] = preparers_[c].Prepare(raw, config_[c], eastAsian_);
    }
    return anyMerged;
  }

  bool IsSingleLine() const {
    for (size_t c = 0; c < columns_; ++c) {
      if (!blank_[c] && cells_[c].lines != 1) return false;
    }
    return true;
  }

  // Appends the prepared data row as its one line.
  void AppendSingleLine(std::string& out) const {
    size_t bound = fixedLineBytes_ + widthTotal_;
    for (size_t c = 0; c < columns_; ++c) {
      if (!blank_[c]) bound += cells_[c].text.size();
    }
    AppendBounded(out, bound, [&](LineWriter& writer) {
      writer.Put(rowStart_);
      for (size_t c = 0; c < columns_; ++c) {
        if (c > 0) writer.Put(rowBetween_);
        std::string_view text;
        size_t width = 0;
        if (!blank_[c]) {
          text = cells_[c].text;
          width = cells_[c].width;
        }
        size_t fill = widths_[c] > width ? widths_[c] - width : 0;
        if (config_[c].align == Align::kRight) {
          writer.Fill(fill);
          writer.Put(text);
        } else {
          writer.Put(text);
          writer.Fill(fill);
        }
      }
      writer.Put(rowEnd_);
    });
  }

  // Appends the prepared row, the header or a data row, as many lines as
  // its tallest cell has; a header cell is coloured padding and all.
  void AppendLines(std::string& out, bool isHeader) {
    size_t height = 1;
    for (size_t c = 0; c < columns_; ++c) {
      if (!blank_[c]) height = std::max(height, cells_[c].lines);
      remaining_[c] = cells_[c].text;
    }
    const std::string_view cellPrefix =
        isHeader ? std::string_view(headerColor_) : std::string_view();
    const std::string_view cellSuffix =
        isHeader ? headerReset_ : std::string_view();
    for (size_t k = 0; k < height; ++k) {
      size_t bound = fixedLineBytes_ + widthTotal_ +
                     columns_ * (cellPrefix.size() + cellSuffix.size());
      for (size_t c = 0; c < columns_; ++c) {
        bound += TakeLine(c, k);
      }
      AppendBounded(out, bound, [&](LineWriter& writer) {
        writer.Put(outerVertical_);
        for (size_t c = 0; c < columns_; ++c) {
          if (c > 0) writer.Put(innerVertical_);
          size_t fill =
              widths_[c] > lineWidths_[c] ? widths_[c] - lineWidths_[c] : 0;
          writer.Put(cellPrefix);
          writer.Put(options_.paddingLeft);
          if (config_[c].align == Align::kRight) writer.Fill(fill);
          writer.Put(lines_[c]);
          if (config_[c].align == Align::kLeft) writer.Fill(fill);
          writer.Put(options_.paddingRight);
          writer.Put(cellSuffix);
        }
        writer.Put(lineEnd_);
      });
    }
  }

  // Moves line `k` of column `c`'s cell into lines_ and lineWidths_ (blank
  // past the cell's end); returns its size in bytes.
  size_t TakeLine(size_t c, size_t k) {
    lines_[c] = {};
    lineWidths_[c] = 0;
    if (blank_[c] || k >= cells_[c].lines) return 0;
    if (cells_[c].lines == 1) {
      lines_[c] = remaining_[c];
      lineWidths_[c] = cells_[c].width;
    } else {
      size_t end = remaining_[c].find('\n');
      lines_[c] = remaining_[c].substr(0, end);
      remaining_[c].remove_prefix(
          end == std::string_view::npos ? remaining_[c].size() : end + 1);
      lineWidths_[c] = DisplayWidth(lines_[c], eastAsian_);
    }
    return lines_[c].size();
  }

  const TableOptions& options_;
  const std::span<const ColumnConfig> config_;
  const RowSource& rows_;
  const size_t columns_;
  const bool eastAsian_;
  const std::vector<std::string> header_;
  std::vector<CellPreparer> preparers_;
  // Per column, where a source may build the text of a cell.
  std::vector<std::string> scratch_;
  std::vector<size_t> widths_;

  // The pieces lines are made of.
  std::string borderColor_;
  std::string separatorColor_;
  std::string headerColor_;
  std::string_view headerReset_;
  size_t paddingWidth_ = 0;
  std::vector<std::string> runs_;  // a column's horizontal line
  std::string topLine_;
  std::string middleLine_;
  std::string bottomLine_;
  std::string outerVertical_;
  std::string innerVertical_;
  std::string lineEnd_;
  std::string rowStart_;
  std::string rowBetween_;
  std::string rowEnd_;
  size_t fixedLineBytes_ = 0;
  size_t widthTotal_ = 0;

  // The row being written.
  std::vector<PreparedCell> cells_;
  std::vector<std::string_view> remaining_;  // lines not yet written
  std::vector<std::string_view> lines_;
  std::vector<size_t> lineWidths_;
  std::vector<char> blank_;
  std::vector<char> merged_;
  // The texts of the row above, in the merging columns.
  std::vector<std::string> above_;
};

}  // namespace

void Table::Render(const RowSource& rows, std::string& out,
                   const Drain& drain) const {
  if (columns_.empty()) return;
  Drawing(options_, columns_, header_, rows).Draw(out, drain);
}

}  // namespace vesk
