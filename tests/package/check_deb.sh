#!/bin/sh
# Builds the Debian package, checks it with lintian and its file layout,
# installs it with apt-get, checks the installed program, manual page and
# shell completion, removes it again, and installs the package build into a
# temporary prefix. Needs root or sudo; .ci/run calls it. Installs what the
# checks need beyond building (lintian, man-db, bash-completion) when it is
# missing, and keeps it, as ./build.sh keeps what building needs.
#
# Otherwise it leaves the system as it found it: the package and whatever
# its installation brought in are purged again, also when a check fails
# half-way; every path of the package that was not there before is checked
# to be gone; lintian's scratch files go to a directory of our own.
set -eu
cd "$(dirname "$0")/../.."
here=tests/package
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
daemon_pid=""
# The packages that installing ours adds to the system, vesk among them;
# purged again when the checks end, however they end.
brought_in=""
purge_brought_in() {
  # Those dpkg still knows of, installed or removed with their settings
  # kept; vesk itself has mostly been removed by then.
  known=""
  for p in $brought_in; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
      grep -q -e "ok installed" -e "config-files" && known="$known $p"
  done
  brought_in=""
  # dpkg, unlike apt-get, refuses rather than removes anything else that
  # has come to depend on them meanwhile.
  [ -z "$known" ] || DEBIAN_FRONTEND=noninteractive $sudo dpkg --purge $known >/dev/null
}
cleanup() {
  # -h starts no daemon; should one have been started all the same, it is
  # stopped here and the run has failed already.
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null
  purge_brought_in || echo "FAIL: could not purge:$known" >&2
  rm -rf -- "$work"
}
trap cleanup EXIT

if dpkg-query -W -f='${Status}' vesk 2>/dev/null | grep -q "ok installed"; then
  echo "vesk is installed on this system already; remove it before checking the package" >&2
  exit 1
fi

check_packages="lintian man-db bash-completion"
missing=""
for p in $check_packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2
fi

./build.sh package
set -- build/package/vesk_*.deb
[ $# -eq 1 ] || { echo "expected one package, found: $*" >&2; exit 1; }
deb=$PWD/$1

echo "== lintian --pedantic --display-info"
# lintian leaves scratch files in TMPDIR (mldbm-elf-*): ours is removed.
mkdir "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --pedantic --display-info --tag-display-limit 0 \
  "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
# Every tag it shows is one not overridden (dist/lintian-overrides), down to
# the informational and pedantic ones.
grep -q '^E:' "$work/lintian" && fail "lintian reports errors"
grep -q '^W:' "$work/lintian" && fail "lintian reports warnings"
grep -q '^I:' "$work/lintian" && fail "lintian reports information tags that are not overridden"
grep -q '^[PX]:' "$work/lintian" && fail "lintian reports pedantic or experimental tags"

echo "== files in the package"
dpkg-deb -x "$deb" "$work/unpacked"
"$here/check_layout.sh" "$work/unpacked/usr" /usr debian || fail "package layout"
for field in Depends Recommends Section Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field in the control file"
done
dpkg-deb -f "$deb" Recommends | grep -q libnotify-bin || fail "libnotify-bin not recommended"
for program in bin/vesk bin/vesk-sync libexec/vesk/osascript libexec/vesk/vesk-remind libexec/vesk/vesk-complete libexec/vesk/vesk-daemon; do
  path=$work/unpacked/usr/$program
  file -L "$path" | grep -q ', stripped' || fail "$program is not stripped"
  readelf -S "$path" | grep -q '\.comment' && fail "$program keeps .comment"
  # Fortified: at least one checked libc call (__*_chk) beside the stack
  # protector's.
  nm -D "$path" | grep -v __stack_chk_fail | grep -q '__[a-z0-9_]*_chk@' ||
    fail "$program calls no fortified function"
done
dpkg-deb -f "$deb" Depends | grep -q 'libstdc++' && fail "the package depends on libstdc++"

echo "== apt-get install"
# What the installation adds, read from apt's plan: new packages are purged
# afterwards; an upgrade could not be undone, so the check refuses one.
apt-get -s install "$deb" >"$work/plan"
new_packages=$(awk '$1 == "Inst" && $3 !~ /^\[/ { print $2 }' "$work/plan" | tr '\n' ' ')
if awk '$1 == "Inst" && $3 ~ /^\[/' "$work/plan" | grep -q .; then
  echo "installing the package would upgrade what is installed; not checking that here:" >&2
  awk '$1 == "Inst" && $3 ~ /^\[/ { print "  " $2 }' "$work/plan" >&2
  exit 1
fi
echo "brings in: $new_packages"
# Which of the package's paths the system has before: whatever else must be
# gone after the removal.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's|^\./|/|' -e 's|/$||' |
  grep -v '^$' >"$work/paths"
while read -r path; do
  [ -e "$path" ] || echo "$path"
done <"$work/paths" >"$work/new-paths"
brought_in=$new_packages
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb"

echo "== vesk -h"
home=$work/home
mkdir -p "$home/tmp"
chmod 700 "$home/tmp"
status=0
HOME=$home TMPDIR=$home/tmp vesk -h >"$work/out" 2>"$work/err" || status=$?
[ $status -eq 0 ] || fail "vesk -h exited $status"
[ "$(head -n 1 "$work/err")" = "Usage of vesk:" ] || fail "vesk -h printed no usage on standard error"
grep -q 'Add a task' "$work/err" || fail "the usage lacks the options"
if [ -f "$home/tmp/vesk.pid" ]; then
  daemon_pid=$(cat "$home/tmp/vesk.pid")
  fail "vesk -h started a daemon"
fi

echo "== man -w vesk"
if [ -e /usr/share/man/man1/vesk.1.gz ]; then
  [ "$(man -w vesk)" = /usr/share/man/man1/vesk.1.gz ] || fail "man -w vesk: $(man -w vesk 2>&1)"
  # Its header names vesk and the package's version, not BSD.
  header=$(man vesk 2>/dev/null | col -bx | grep -v '^[[:space:]]*$' | head -n 1)
  case $header in
    *"vesk $(dpkg-deb -f "$deb" Version) General Commands Manual"*) ;;
    *) fail "man vesk: the header is \"$header\"" ;;
  esac
elif grep -qs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "skipped: dpkg on this system leaves out manual pages"
else
  fail "the manual page was not installed"
fi

echo "== bash completion, loaded as bash-completion finds it"
offered=$(bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader vesk
  COMP_WORDS=(vesk -)
  COMP_CWORD=1
  _vesk
  printf "%s\n" "${COMPREPLY[@]}"' 2>&1)
echo "$offered"
echo "$offered" | grep -q -- '^-a  *-- Add a task$' || fail "bash completes no options"

echo "== apt-get remove"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq vesk
[ ! -e /usr/bin/vesk ] || fail "/usr/bin/vesk is left after removal"
[ ! -e /usr/libexec/vesk ] || fail "/usr/libexec/vesk is left after removal"
purge_brought_in
while read -r path; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done <"$work/new-paths"

echo "== cmake --install into a temporary prefix"
cmake --install build/package --prefix "$work/prefix" >/dev/null
"$here/check_layout.sh" "$work/prefix" "$work/prefix" debian || fail "installed layout"

[ $failures -eq 0 ] && echo "package: all checks pass"
[ $failures -eq 0 ]
