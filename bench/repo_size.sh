#!/bin/sh
# How large the repositories of vesk-sync grow: two machines share a
# COUNT-task list (from vesk_make_store) through a bare repository reached
# by a path, and SYNCS times each of them changes a task's priority and
# syncs. Prints the size of each machine's .git and of the shared
# repository, as du counts them.
#
#   bench/repo_size.sh [COUNT [SYNCS]]      (default: 10000 100)
set -eu
cd "$(dirname "$0")/.."
count=${1:-10000}
syncs=${2:-100}

cmake --preset release >/dev/null
cmake --build --preset release --target vesk vesk-sync vesk_make_store >&2
bin=$PWD/build/release

work=$(mktemp -d)
# The first vesk command starts the reminder daemon of this TMPDIR.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
stop_daemon() {
  if [ -s "$TMPDIR/vesk.pid" ]; then kill "$(cat "$TMPDIR/vesk.pid")" 2>/dev/null || true; fi
}
trap 'stop_daemon; rm -rf "$work"' EXIT
# Nothing of this machine's git configuration takes part.
export GIT_CONFIG_NOSYSTEM=1

git init -q --bare -b main "$work/remote.git"
"$bin/vesk_make_store" "$work/a" "$count"
mkdir -p "$work/b"
HOME="$work/a" "$bin/vesk-sync" init "$work/remote.git" >/dev/null
HOME="$work/b" "$bin/vesk-sync" init "$work/remote.git" >/dev/null

i=0
while [ "$i" -lt "$syncs" ]; do
  for machine in a b; do
    # A task of the list, a different one each time, gets another priority.
    offset=0; [ "$machine" = b ] && offset=3
    task=$(( (i * 7 + offset) % count + 1 ))
    HOME="$work/$machine" "$bin/vesk" -u "$task" -p $(( i % 3 + 1 )) >/dev/null
    HOME="$work/$machine" "$bin/vesk-sync" >/dev/null
  done
  i=$((i + 1))
done

size() {
  du -sk "$1" | awk '{ printf "%.1f MB\n", $1 * 1024 / 1000000 }'
}
echo "after $syncs syncs of each machine, $count tasks:"
printf 'machine A .git     %s\n' "$(size "$work/a/.vesk/.git")"
printf 'machine B .git     %s\n' "$(size "$work/b/.vesk/.git")"
printf 'shared repository  %s\n' "$(size "$work/remote.git")"
