#!/bin/sh
# What a shared repository costs encrypted against plain: SYNCS successive
# states of a COUNT-task store (each one task changed, some adding or
# archiving one; see bench/sealed_size.cc), committed one by one into two
# repositories, one holding the plain store files and one the encrypted
# files, and each pushed to a bare repository as a sync pushes. Prints what
# git keeps for each, packed by git gc, and the ratio.
#
#   bench/sealed_size.sh [COUNT [SYNCS]]      (default: 10000 100)
set -eu
cd "$(dirname "$0")/.."
count=${1:-10000}
syncs=${2:-100}

cmake --preset release -DVESK_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target vesk_sealed_size >&2
bin=$PWD/build/release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Commits as a sync makes them: one author, one message, and no
# configuration of the machine's own.
export GIT_CONFIG_NOSYSTEM=1 HOME="$work" GIT_AUTHOR_NAME=vesk \
  GIT_AUTHOR_EMAIL=vesk@localhost GIT_COMMITTER_NAME=vesk \
  GIT_COMMITTER_EMAIL=vesk@localhost
for form in plain sealed; do
  git init -q -b main "$work/$form"
  git init -q --bare -b main "$work/$form.git"
  git -C "$work/$form" remote add origin "$work/$form.git"
  # Automatic packing stays off, so that both forms are packed alike, once,
  # at the end.
  git -C "$work/$form" config gc.auto 0
  git -C "$work/$form.git" config gc.auto 0
done

step=0
while [ "$step" -le "$syncs" ]; do
  "$bin/vesk_sealed_size" "$work/plain" "$work/sealed" "$step" "$count"
  for form in plain sealed; do
    git -C "$work/$form" add -A
    git -C "$work/$form" commit -q -m "vesk-sync"
    git -C "$work/$form" push -q origin main
  done
  step=$((step + 1))
done

# kib DIR: what the repository at DIR keeps, loose and packed, in KiB.
kib() {
  git -C "$1" count-objects -v |
    awk '/^size:/ { loose = $2 } /^size-pack:/ { pack = $2 } END { print loose + pack }'
}
for form in plain sealed; do
  for repo in "$work/$form" "$work/$form.git"; do
    before=$(kib "$repo")
    git -C "$repo" gc -q
    echo "$form ${repo##*/}: $before KiB before git gc, $(kib "$repo") KiB after"
  done
done
du -sk --apparent-size --exclude=.git "$work/plain" "$work/sealed" |
  awk '{ n = split($2, p, "/"); print "work tree " p[n] ": " $1 " KiB" }'
plain=$(kib "$work/plain.git")
sealed=$(kib "$work/sealed.git")
awk -v p="$plain" -v s="$sealed" -v n="$syncs" -v c="$count" \
  'BEGIN { printf "%d syncs of a %d-task store: shared repository %d KiB plain, %d KiB encrypted, %.2fx\n", n, c, p, s, s / p }'
