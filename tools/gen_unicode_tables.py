#!/usr/bin/env python3
"""Writes src/unicode_tables.cc from the Unicode Character Database.

Usage: tools/gen_unicode_tables.py [UCD_DIR] [OUTPUT]

UCD_DIR holds UnicodeData.txt and EastAsianWidth.txt (on Debian the
unicode-data package puts them in /usr/share/unicode, the default). OUTPUT
defaults to src/unicode_tables.cc beside this script's parent directory.

The tables are sorted lists of inclusive code point ranges, adjacent ranges
with the same value merged, so that a lookup is one binary search.
"""

import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF

# East Asian Width values as the data file writes them, and the enumerators
# of vesk::unicode::EastAsianWidth they map to.
WIDTH_ENUM = {
    "N": "kNeutral",
    "A": "kAmbiguous",
    "H": "kHalfwidth",
    "W": "kWide",
    "F": "kFullwidth",
    "Na": "kNarrow",
}


def parse_range(text):
    """Returns (first, last) for "0041" or "0041..005A"."""
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    value = int(text, 16)
    return value, value


def read_version(path):
    """The Unicode version named in the data file's first line, if any."""
    with open(path, encoding="utf-8") as f:
        first_line = f.readline()
    match = re.search(r"-(\d+\.\d+\.\d+)\.txt", first_line)
    return match.group(1) if match else None


def read_general_categories(path):
    """Yields (first, last, category) for every assigned code point range.

    UnicodeData.txt lists large blocks as a pair of lines whose names end in
    ", First>" and ", Last>"; the pair stands for every code point between.
    """
    pending_first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            fields = line.split(";")
            code = int(fields[0], 16)
            name = fields[1]
            category = fields[2]
            if name.endswith(", First>"):
                pending_first = code
                continue
            if name.endswith(", Last>"):
                if pending_first is None:
                    raise ValueError("Last without First at %04X" % code)
                yield pending_first, code, category
                pending_first = None
                continue
            yield code, code, category


def read_east_asian_widths(path):
    """Returns a list holding the width value of every code point.

    Code points the file does not list take the value of its "@missing"
    lines, later lines overriding earlier ones as the file format defines;
    without such lines they are Neutral.
    """
    widths = ["N"] * (MAX_CODE_POINT + 1)
    explicit = []
    missing_re = re.compile(r"^#\s*@missing:\s*([0-9A-Fa-f.]+)\s*;\s*(\w+)")
    with open(path, encoding="utf-8") as f:
        for raw in f:
            match = missing_re.match(raw)
            if match:
                first, last = parse_range(match.group(1))
                value = match.group(2)
                if value not in WIDTH_ENUM:
                    raise ValueError("unknown width %r" % value)
                widths[first:last + 1] = [value] * (last - first + 1)
                continue
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            code_points, value = (part.strip() for part in line.split(";"))
            if value not in WIDTH_ENUM:
                raise ValueError("unknown width %r" % value)
            explicit.append((parse_range(code_points), value))
    for (first, last), value in explicit:
        widths[first:last + 1] = [value] * (last - first + 1)
    return widths


def merge(ranges):
    """Sorts (first, last) pairs and joins those that touch or overlap."""
    merged = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1][1] = max(merged[-1][1], last)
        else:
            merged.append([first, last])
    return [tuple(r) for r in merged]


def width_runs(widths):
    """The maximal runs of equal width other than Neutral, in order."""
    runs = []
    start = 0
    for cp in range(1, MAX_CODE_POINT + 2):
        if cp <= MAX_CODE_POINT and widths[cp] == widths[start]:
            continue
        if widths[start] != "N":
            runs.append((start, cp - 1, widths[start]))
        start = cp
    return runs


def format_ranges(ranges, per_line=4):
    lines = []
    for i in range(0, len(ranges), per_line):
        chunk = ranges[i:i + per_line]
        lines.append("    " + " ".join(
            "{0x%04X, 0x%04X}," % (first, last) for first, last in chunk))
    return "\n".join(lines)


def format_width_runs(runs, per_line=2):
    lines = []
    for i in range(0, len(runs), per_line):
        chunk = runs[i:i + per_line]
        lines.append("    " + " ".join(
            "{0x%04X, 0x%04X, W::%s}," % (first, last, WIDTH_ENUM[value])
            for first, last, value in chunk))
    return "\n".join(lines)


TEMPLATE = """\
// Generated by tools/gen_unicode_tables.py from the Unicode Character
// Database, version {version} (UnicodeData.txt, EastAsianWidth.txt). Do not
// edit by hand. To regenerate, install the data files (Debian: the
// unicode-data package) and run from the top directory:
//
//   python3 tools/gen_unicode_tables.py /usr/share/unicode
#include "unicode_tables.h"

#include <algorithm>
#include <span>

namespace vesk::unicode {{
namespace {{

// An inclusive range of code points.
struct Range {{
  char32_t first;
  char32_t last;
}};

// An inclusive range of code points sharing one East Asian Width.
struct WidthRange {{
  char32_t first;
  char32_t last;
  EastAsianWidth width;
}};

using W = EastAsianWidth;

// The tables keep the generator's layout.
// clang-format off

// Code points of general category Mn or Me.
constexpr Range kCombiningMarks[] = {{
{combining}
}};

// Code points of general category L, M, N, P or S, and U+0020.
constexpr Range kPrintable[] = {{
{printable}
}};

// Every code point whose East Asian Width is not Neutral.
constexpr WidthRange kEastAsianWidths[] = {{
{widths}
}};
// clang-format on

// The range of a sorted, non-overlapping table that holds c, or null.
template <typename T>
const T* Find(std::span<const T> table, char32_t c) {{
  auto it = std::upper_bound(
      table.begin(), table.end(), c,
      [](char32_t value, const T& range) {{ return value < range.first; }});
  if (it == table.begin()) return nullptr;
  --it;
  return c <= it->last ? &*it : nullptr;
}}

}}  // namespace

EastAsianWidth EastAsianWidthOf(char32_t c) {{
  const WidthRange* range = Find<WidthRange>(kEastAsianWidths, c);
  return range ? range->width : EastAsianWidth::kNeutral;
}}

bool IsCombiningMark(char32_t c) {{
  return Find<Range>(kCombiningMarks, c) != nullptr;
}}

bool IsPrint(char32_t c) {{ return Find<Range>(kPrintable, c) != nullptr; }}

}}  // namespace vesk::unicode
"""


def main(argv):
    ucd_dir = argv[1] if len(argv) > 1 else "/usr/share/unicode"
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    output = argv[2] if len(argv) > 2 else os.path.join(
        top, "src", "unicode_tables.cc")

    unicode_data = os.path.join(ucd_dir, "UnicodeData.txt")
    east_asian_width = os.path.join(ucd_dir, "EastAsianWidth.txt")

    combining = []
    printable = [(0x20, 0x20)]
    for first, last, category in read_general_categories(unicode_data):
        if category in ("Mn", "Me"):
            combining.append((first, last))
        if category[0] in "LMNPS":
            printable.append((first, last))

    version = read_version(east_asian_width) or "unknown"
    text = TEMPLATE.format(
        version=version,
        combining=format_ranges(merge(combining)),
        printable=format_ranges(merge(printable)),
        widths=format_width_runs(width_runs(
            read_east_asian_widths(east_asian_width))),
    )
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
