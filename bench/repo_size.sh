#!/bin/sh
# How large the repositories of vesk-sync grow: two machines share a
# COUNT-task list (from vesk_make_store) through a bare repository reached
# by a path, and SYNCS times each of them changes a task's priority and
# syncs; once with a plain shared repository and once with an encrypted
# one. Prints the size of each machine's .git and of the shared repository,
# as du counts them, for both, and how many times the plain size the
# encrypted one is.
#
#   bench/repo_size.sh [COUNT [SYNCS]]      (default: 10000 100)
set -eu
cd "$(dirname "$0")/.."
count=${1:-10000}
syncs=${2:-100}

cmake --preset release >/dev/null
cmake --build --preset release --target vesk vesk-daemon vesk-sync vesk_make_store >&2
bin=$PWD/build/release

work=$(mktemp -d)
# The first vesk command of each machine starts the reminder daemon of its
# store.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
stop_daemons() {
  for home in "$work"/*/a "$work"/*/b; do
    if [ -d "$home/.vesk" ]; then HOME=$home "$bin/vesk-daemon" stop >/dev/null 2>&1 || true; fi
  done
}
trap 'stop_daemons; rm -rf "$work"' EXIT
# Nothing of this machine's git configuration takes part.
export GIT_CONFIG_NOSYSTEM=1

# share FORM: the syncs, in $work/FORM; encrypted when FORM is "encrypted",
# the second machine joining with the first one's recovery phrase.
share() {
  dir=$work/$1
  mkdir -p "$dir/b"
  git init -q --bare -b main "$dir/remote.git"
  "$bin/vesk_make_store" "$dir/a" "$count"
  if [ "$1" = encrypted ]; then
    HOME="$dir/a" "$bin/vesk-sync" init --encrypt "$dir/remote.git" >/dev/null
    HOME="$dir/a" "$bin/vesk-sync" key show |
      HOME="$dir/b" "$bin/vesk-sync" init "$dir/remote.git" >/dev/null
  else
    HOME="$dir/a" "$bin/vesk-sync" init "$dir/remote.git" >/dev/null
    HOME="$dir/b" "$bin/vesk-sync" init "$dir/remote.git" >/dev/null
  fi
  i=0
  while [ "$i" -lt "$syncs" ]; do
    for machine in a b; do
      # A task of the list, a different one each time, gets another priority.
      offset=0; [ "$machine" = b ] && offset=3
      task=$(( (i * 7 + offset) % count + 1 ))
      HOME="$dir/$machine" "$bin/vesk" -u "$task" -p $(( i % 3 + 1 )) >/dev/null
      HOME="$dir/$machine" "$bin/vesk-sync" >/dev/null
    done
    i=$((i + 1))
  done
}

share plain
share encrypted

kb() {
  du -sk "$1" | awk '{ print $1 }'
}
echo "after $syncs syncs of each machine, $count tasks:"
printf '%-18s %10s %10s %7s\n' "" plain encrypted ratio
for what in "machine A .git:a/.vesk/.git" "machine B .git:b/.vesk/.git" \
    "shared repository:remote.git"; do
  name=${what%%:*}
  path=${what#*:}
  plain=$(kb "$work/plain/$path")
  sealed=$(kb "$work/encrypted/$path")
  awk -v n="$name" -v p="$plain" -v s="$sealed" 'BEGIN {
    printf "%-18s %7.1f MB %7.1f MB %6.2fx\n", n, p * 1024 / 1e6, s * 1024 / 1e6, s / p }'
done
