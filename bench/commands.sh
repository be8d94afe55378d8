#!/bin/sh
# Whole commands against their floors, as users run them.
#
#   bench/commands.sh [COUNT...]      (default: 1000 100000 1000000)
#
# For each store size it generates a store (names of 10 to 60 characters,
# some non-ASCII and some needing escapes, three in ten done but none due,
# an archive a tenth as large) and a variant with one task due. Then it
# times `vesk -s`, `-l`, `-l -t`, `-a`, `-c ID`, `-r ID` and two floors of
# our own: reading the task file whole, and rewriting it durably (temporary
# file, fsync, rename, directory fsync). Archiving one task out of a store
# whose archive holds three tenths as many tasks as its task file is timed
# against `vesk -s` with nothing due, on the same store. Every command starts from the same
# store. The commands run in ROUNDS rounds (15 by default) of RUNS runs each
# (2), after one warm-up run, so that a slow moment of the machine spreads
# over all of them; the figure is the median of the rounds' medians. Every
# run is on one processor (bench/pin.sh says why). Last come the peak
# resident sizes (GNU time), against the size of the task file.
#
# The store is restored before every run by hard links to the generated
# files, not by copying them. Every command replaces a file it changes
# (a new file renamed over the old), so the generated files stay as they
# are. A copy would write and free some 140 MB before each run, and what
# the next run then pays to get memory back depends on what the machine
# (and, in a virtual machine, its host) was doing a moment before: the
# floors, which are mostly page faults, came out 2.5 times slower in such
# moments, and every ratio with them.
#
# Then, just before every run, a gibibyte of fresh memory is written and
# given back (vesk_warm_memory). This virtual machine reports free memory
# to its host two seconds after it is freed, and gets it back only through
# a fault in the host at its next first touch: without this step a run
# found its memory reported or not depending on when the run before it
# ended, and its first touches, most of what every command here does, cost
# up to twice as much in the one case as in the other.
set -eu
cd "$(dirname "$0")/.."
ROUNDS=${ROUNDS:-15}
RUNS=${RUNS:-2}
[ $# -gt 0 ] || set -- 1000 100000 1000000

cmake --preset release -DVESK_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target vesk vesk_make_store vesk_floor_read \
  vesk_floor_rewrite vesk_warm_memory >&2
bin=$PWD/build/release

. bench/lib.sh



printf '| tasks | command | median | against | ratio |\n|---|---|---|---|---|\n'
for count in "$@"; do
  for variant in pending due archive; do
    template="$work/template-$count-$variant"
    case $variant in
      pending) "$bin/vesk_make_store" "$template" "$count" ;;
      due) "$bin/vesk_make_store" "$template" "$count" --due ;;
      archive)
        "$bin/vesk_make_store" "$template" "$count" --due \
          --archived $((count * 3 / 10)) ;;
    esac
  done
  # reset-VARIANT: the store exactly as generated, by hard links; whatever
  # else a command left in ~/.vesk stays (the lock, an emptied directory).
  for variant in pending due archive; do
    {
      printf 'mkdir -p "%s/.vesk"\n' "$HOME"
      for file in tasks.json archived.json id_counter.json; do
        printf 'ln -f "%s/.vesk/%s" "%s/.vesk/%s"\n' \
          "$work/template-$count-$variant" "$file" "$HOME" "$file"
      done
      printf '"%s/vesk_warm_memory" 1024\n' "$bin"
    } >"$work/reset-$variant"
  done
  reset="$work/reset-pending"
  reset_due="$work/reset-due"
  reset_archive="$work/reset-archive"
  rm -rf "$HOME/.vesk"
  sh "$reset"
  "$bin/vesk" -s >/dev/null  # starts the daemon once, outside the timings
  id=$((count / 2))
  tasks="$HOME/.vesk/tasks.json"
  archive="$HOME/.vesk/archived.json"

  : >"$work/medians"
  round=1
  while [ "$round" -le "$ROUNDS" ]; do
    $pin hyperfine -N --style none --warmup 1 --runs "$RUNS" --prepare "sh $reset" \
      --export-csv "$work/round.csv" \
      -n read-floor "$bin/vesk_floor_read $tasks" \
      -n rewrite-floor "$bin/vesk_floor_rewrite $tasks" \
      -n archive-rewrite-floor "$bin/vesk_floor_rewrite $archive" \
      -n "vesk -s" "$bin/vesk -s" \
      -n "vesk -l" "$bin/vesk -l" \
      -n "vesk -l -t" "$bin/vesk -l -t" \
      -n "vesk -a" "$bin/vesk -a benchmark" \
      -n "vesk -c" "$bin/vesk -c $id" \
      -n "vesk -r" "$bin/vesk -r $id" >/dev/null
    keep_round
    $pin hyperfine -N --style none --warmup 1 --runs "$RUNS" --prepare "sh $reset_due" \
      --export-csv "$work/round.csv" \
      -n "vesk -s (one task due)" "$bin/vesk -s" >/dev/null
    keep_round
    # Archiving one task out of a large archive; `vesk -s` with nothing due
    # reads a task file of the same size and never the archive.
    $pin hyperfine -N --style none --warmup 1 --runs "$RUNS" --prepare "sh $reset_archive" \
      --export-csv "$work/round.csv" \
      -n "vesk -s (one due; archive of 3/10)" "$bin/vesk -s" >/dev/null
    keep_round
    round=$((round + 1))
  done

  read_floor=$(ms read-floor)
  rewrite_floor=$(ms rewrite-floor)
  archive_floor=$(ms archive-rewrite-floor)
  complete=$(ms "vesk -c")
  row() {  # row NAME MEDIAN AGAINST-NAME AGAINST-MEDIAN
    awk -v c="$count" -v n="$1" -v m="$2" -v an="$3" -v a="$4" \
      'BEGIN { printf "| %d | `%s` | %.1f ms | %s | %.2f |\n", c, n, m, an, m / a }'
  }
  row "vesk_floor_read" "$read_floor" "read floor" "$read_floor"
  row "vesk_floor_rewrite" "$rewrite_floor" "read floor" "$read_floor"
  for name in "-s" "-l" "-l -t"; do
    row "vesk $name" "$(ms "vesk $name")" "read floor" "$read_floor"
  done
  for name in "-a" "-c" "-r"; do
    row "vesk $name" "$(ms "vesk $name")" "durable floor" "$rewrite_floor"
  done
  both=$(awk -v a="$complete" -v b="$archive_floor" 'BEGIN { print a + b }')
  row "vesk -s (one task due)" "$(ms "vesk -s (one task due)")" "-c + archive floor" "$both"
  row "vesk -s (one due; archive of 3/10)" \
    "$(ms "vesk -s (one due; archive of 3/10)")" "vesk -s" "$(ms "vesk -s")"

  # Peak resident memory, against the task file (and, when archiving, the
  # two files together).
  size=$(stat -c %s "$work/template-$count-pending/.vesk/tasks.json")
  both_size=$(( $(stat -c %s "$work/template-$count-due/.vesk/tasks.json") + \
                $(stat -c %s "$work/template-$count-due/.vesk/archived.json") ))
  for args in "-s" "-l" "-l -t" "-a benchmark" "-c $id" "-r $id"; do
    sh "$reset"
    # shellcheck disable=SC2086
    kb=$(/usr/bin/time -f %M "$bin/vesk" $args 2>&1 >/dev/null | tail -1)
    awk -v c="$count" -v n="$args" -v k="$kb" -v s="$size" \
      'BEGIN { printf "| %d | peak `vesk %s` | %.1f MB | task file | %.2f |\n", c, n, k / 1024, k * 1024 / s }'
  done
  sh "$reset_due"
  kb=$(/usr/bin/time -f %M "$bin/vesk" -s 2>&1 >/dev/null | tail -1)
  awk -v c="$count" -v k="$kb" -v s="$both_size" \
    'BEGIN { printf "| %d | peak `vesk -s` (one task due) | %.1f MB | both files | %.2f |\n", c, k / 1024, k * 1024 / s }'
  sh "$reset"
  plain=$(/usr/bin/time -f %M "$bin/vesk" -s 2>&1 >/dev/null | tail -1)
  sh "$reset_archive"
  kb=$(/usr/bin/time -f %M "$bin/vesk" -s 2>&1 >/dev/null | tail -1)
  awk -v c="$count" -v k="$kb" -v p="$plain" \
    'BEGIN { printf "| %d | peak `vesk -s` (one due; archive of 3/10) | %.1f MB | peak `vesk -s` | %.2f |\n", c, k / 1024, k / p }'
  stop_daemon
done
