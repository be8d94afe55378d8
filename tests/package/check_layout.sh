#!/bin/sh
# Checks where an installation put vesk's files.
#
#   check_layout.sh ROOT PREFIX [debian]
#
# ROOT is the directory the files are under (the prefix itself, or the
# prefix inside an unpacked package); PREFIX is the prefix the installed
# files name. "debian" expects the package's form: compressed manual page,
# copyright file and changelog instead of LICENSE.
set -u
root=$1
prefix=$2
form=${3:-plain}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_executable() { [ -f "$root/$1" ] && [ -x "$root/$1" ] || fail "no executable $1"; }
expect_file() { [ -f "$root/$1" ] || fail "no file $1"; }
expect_absent() { [ ! -e "$root/$1" ] || fail "$1 should not be installed"; }

expect_executable bin/vesk
expect_executable libexec/vesk/vesk-remind
expect_executable libexec/vesk/vesk-daemon
# The stand-in must stay out of PATH, where scripts take an osascript for
# macOS.
expect_absent bin/osascript
if [ "$(uname -s)" = Darwin ]; then
  expect_absent libexec/vesk/osascript
else
  expect_executable libexec/vesk/osascript
  expect_file lib/systemd/user/vesk.service
  exec_line=$(grep '^ExecStart=' "$root/lib/systemd/user/vesk.service" 2>/dev/null)
  [ "$exec_line" = "ExecStart=$prefix/bin/vesk" ] ||
    fail "the service runs '$exec_line', not $prefix/bin/vesk"
  expect_file lib/systemd/user/vesk-sync.timer
  expect_file lib/systemd/user/vesk-sync.service
  exec_line=$(grep '^ExecStart=' "$root/lib/systemd/user/vesk-sync.service" 2>/dev/null)
  [ "$exec_line" = "ExecStart=$prefix/bin/vesk-sync" ] ||
    fail "the sync service runs '$exec_line', not $prefix/bin/vesk-sync"
fi
for file in share/bash-completion/completions/vesk \
            share/zsh/vendor-completions/_vesk \
            share/fish/vendor_completions.d/vesk.fish; do
  expect_file "$file"
  if grep -q '@VESK_' "$root/$file" 2>/dev/null; then
    fail "$file holds an unreplaced placeholder"
  fi
  # The scripts take their candidates from the installed vesk-complete.
  grep -q "'$prefix/libexec/vesk/vesk-complete'" "$root/$file" 2>/dev/null ||
    fail "$file does not name $prefix/libexec/vesk/vesk-complete"
done
expect_executable libexec/vesk/vesk-complete
expect_absent bin/vesk-complete
# The user's README, not the developers' one with its pictures.
readme=share/doc/vesk/README.md
if [ "$form" = debian ]; then
  expect_file $readme.gz
  expect_absent $readme
  gzip -t "$root/$readme.gz" 2>/dev/null || fail "$readme.gz is no gzip file"
  readme_text=$(gzip -dc "$root/$readme.gz" 2>/dev/null)
else
  expect_file $readme
  readme_text=$(cat "$root/$readme" 2>/dev/null)
fi
case $readme_text in
  *'## Developing'*|*'.png)'*) fail "$readme is the developers' README" ;;
esac
if [ "$form" = debian ]; then
  expect_file share/man/man1/vesk.1.gz
  gzip -t "$root/share/man/man1/vesk.1.gz" 2>/dev/null || fail "vesk.1.gz is no gzip file"
  expect_file share/doc/vesk/copyright
  expect_file share/doc/vesk/changelog.gz
else
  expect_file share/man/man1/vesk.1
  expect_file share/doc/vesk/LICENSE
fi

[ $failures -eq 0 ] && echo "layout under $root: as expected"
[ $failures -eq 0 ]
