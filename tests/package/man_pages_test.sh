#!/bin/sh
# What the manual pages show, as built for installing:
#
#   man_pages_test.sh VERSION PAGE...
#
# Rendered by mandoc and by groff (man-db's formatter, when installed), each
# page names vesk and VERSION in its footer and nothing else there (groff
# says "BSD" for a page that leaves .Os empty); groff, which names the
# system in the header too, names vesk and VERSION there. The ENVIRONMENT
# section describes each variable once.
set -u
version=$1
shift
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! command -v mandoc >/dev/null; then
  echo "FAIL: mandoc is not installed (./build.sh test installs it)" >&2
  exit 1
fi
system="vesk $version"

# check_ends FORMATTER PAGE HEADER_TEXT RENDERED: the first line of the
# rendered page must hold HEADER_TEXT and its last begin and end with the
# system's name and version.
check_ends() {
  lines=$(printf '%s\n' "$4" | col -bx | grep -v '^[[:space:]]*$')
  header=$(printf '%s\n' "$lines" | head -n 1)
  footer=$(printf '%s\n' "$lines" | tail -n 1 | sed 's/[[:space:]]*$//')
  case $header in
    *"$3"*) ;;
    *) fail "$2, $1: the header is \"$header\"" ;;
  esac
  case $footer in
    "$system "*" $system") ;;
    *) fail "$2, $1: the footer is \"$footer\"" ;;
  esac
}

for page in "$@"; do
  check_ends mandoc "$page" "General Commands Manual" \
    "$(mandoc -T ascii "$page" 2>&1)"
  if command -v groff >/dev/null; then
    check_ends groff "$page" "$system General Commands Manual" \
      "$(groff -mandoc -T ascii -P -c "$page" 2>&1)"
  fi
  twice=$(awk '/^\.Sh /{ inside = ($2 == "ENVIRONMENT") }
               inside && /^\.It Ev / {
                 sub(/^\.It Ev /, "")
                 n = split($0, names, / *, */)
                 for (i = 1; i <= n; ++i) print names[i]
               }' "$page" | sort | uniq -d)
  [ -z "$twice" ] || fail "$page describes more than once: $twice"
done
exit $status
