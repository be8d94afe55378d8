# Prints each task of a vesk task file as a line: its number, a tab, its name.
# Run it with LC_ALL=C so that every awk handles the text as bytes.
#
# Splitting the file at double quotes gives, in turn, a run outside any text
# and the inside of a text, except where a quote is escaped: a piece that
# ends in an odd number of backslashes continues into the next. A text that
# a colon follows is a key; the number follows the key "id" in the same run,
# the name is the text after the key "name", and a closing brace ends a task.
function oddBackslashes(piece) {
  return match(piece, /\\+$/) && RLENGTH % 2 == 1
}

function hexValue(digits,    i, d, value) {
  if (length(digits) != 4) return -1
  value = 0
  for (i = 1; i <= 4; i++) {
    d = index("0123456789abcdef", tolower(substr(digits, i, 1)))
    if (d == 0) return -1
    value = value * 16 + d - 1
  }
  return value
}

function utf8(cp) {
  if (cp < 32) return " "
  if (cp < 128) return sprintf("%c", cp)
  if (cp < 2048) return sprintf("%c%c", 192 + int(cp / 64), 128 + cp % 64)
  if (cp < 65536) {
    return sprintf("%c%c%c", 224 + int(cp / 4096), 128 + int(cp / 64) % 64,
                   128 + cp % 64)
  }
  return sprintf("%c%c%c%c", 240 + int(cp / 262144), 128 + int(cp / 4096) % 64,
                 128 + int(cp / 64) % 64, 128 + cp % 64)
}

# The inside of a JSON string as text on one line: escapes decoded, control
# characters shown as spaces.
function decode(s,    out, i, n, c, cp, low) {
  out = ""
  n = length(s)
  for (i = 1; i <= n; i++) {
    c = substr(s, i, 1)
    if (c != "\\") {
      out = out (index(controls, c) ? " " : c)
      continue
    }
    i++
    c = substr(s, i, 1)
    if (c == "u") {
      cp = hexValue(substr(s, i + 1, 4))
      i += 4
      if (cp >= 55296 && cp < 56320 && substr(s, i + 1, 2) == "\\u") {
        low = hexValue(substr(s, i + 3, 4))
        if (low >= 56320 && low < 57344) {
          cp = 65536 + (cp - 55296) * 1024 + (low - 56320)
          i += 6
        }
      }
      if (cp < 0 || (cp >= 55296 && cp < 57344)) cp = 65533
      out = out utf8(cp)
    } else if (index("bfnrt", c)) {
      out = out " "
    } else {
      out = out c
    }
  }
  return out
}

function finishTask() {
  if (id != "") print id "\t" decode(name)
  id = ""
  name = ""
}

BEGIN {
  controls = ""
  for (k = 1; k < 32; k++) controls = controls sprintf("%c", k)
}

{ text = text $0 "\n" }

END {
  count = split(text, pieces, "\"")
  id = ""
  name = ""
  nameNext = 0
  i = 2
  while (i <= count) {
    inside = pieces[i++]
    while (oddBackslashes(inside) && i <= count) inside = inside "\"" pieces[i++]
    after = (i <= count) ? pieces[i] : ""
    i++
    if (nameNext) {
      name = inside
      nameNext = 0
    } else if (after ~ /^[ \t\r\n]*:/) {
      key = tolower(inside)
      value = after
      sub(/^[ \t\r\n]*:[ \t\r\n]*/, "", value)
      if (key == "id" && match(value, /^-?[0-9]+/)) {
        id = substr(value, 1, RLENGTH)
      } else if (key == "name" && value == "") {
        nameNext = 1
      }
    }
    if (index(after, "}")) finishTask()
  }
}
