#!/bin/sh
# Fails when mandoc finds anything to warn about in the manual pages given.
set -u
if ! command -v mandoc >/dev/null; then
  echo "FAIL: mandoc is not installed (./build.sh test installs it)" >&2
  exit 1
fi
status=0
for page in "$@"; do
  report=$(mandoc -T lint -W warning "$page" 2>&1)
  if [ -n "$report" ]; then
    printf '%s\n' "$report"
    status=1
  fi
done
exit $status
