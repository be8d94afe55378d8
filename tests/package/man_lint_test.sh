#!/bin/sh
# Fails when mandoc finds anything to note in the manual pages given, style
# included. A page that a reference names but that is not installed here
# (our own among them, while testing) is no fault of the page.
set -u
if ! command -v mandoc >/dev/null; then
  echo "FAIL: mandoc is not installed (./build.sh test installs it)" >&2
  exit 1
fi
status=0
for page in "$@"; do
  report=$(mandoc -T lint -W style "$page" 2>&1 |
    grep -v -e 'STYLE: referenced manual not found' -e 'outdated mandoc.db')
  if [ -n "$report" ]; then
    printf '%s\n' "$report"
    status=1
  fi
done
exit $status
