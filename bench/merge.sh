#!/bin/sh
# The merge of vesk-sync against the command it most resembles: merging two
# copies of a COUNT-task store that each added ADDED tasks of their own
# (their numbers collide, so one side's are all renumbered), against
# `vesk -s` on the merged store, which reads the same files once.
#
#   bench/merge.sh [COUNT [ADDED]]      (default: 100000 20000)
#
# Figures are medians of ROUNDS rounds (15) of RUNS runs (3) each, every run
# on one processor (bench/pin.sh says why).
set -eu
cd "$(dirname "$0")/.."
count=${1:-100000}
added=${2:-20000}
ROUNDS=${ROUNDS:-15}
RUNS=${RUNS:-3}

cmake --preset release -DVESK_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target vesk vesk-sync vesk_make_merge_stores \
  vesk_warm_memory >&2
bin=$PWD/build/release

. bench/lib.sh


"$bin/vesk_make_merge_stores" "$work/stores" "$count" "$added"
stores=$work/stores
# Both commands start from their store as generated, restored by hard
# links (every write replaces a file by renaming a new one over it, so the
# generated files stay as they are); copying them before every run would
# write and free memory that the next run then pays for, by an amount that
# depends on the moment.
cp -a "$stores/ours" "$stores/ours-template"
reset="$work/reset"
for file in tasks.json archived.json id_counter.json; do
  printf 'ln -f "%s/ours-template/%s" "%s/ours/%s"\n' \
    "$stores" "$file" "$stores" "$file"
done >"$reset"
# Then a gibibyte of fresh memory written and given back, so that no run
# finds its memory reported to the host and others not (see commands.sh).
printf '"%s/vesk_warm_memory" 1024\n' "$bin" >>"$reset"
# The merged store, for vesk -s.
"$bin/vesk-sync" merge "$stores/base" "$stores/ours" "$stores/theirs" >/dev/null
cp -a "$stores/ours" "$work/merged"
cp -a "$stores/ours" "$HOME/.vesk"
sh "$reset"
reset_merged="$work/reset-merged"
for file in tasks.json archived.json id_counter.json; do
  printf 'ln -f "%s/merged/%s" "%s/.vesk/%s"\n' "$work" "$file" "$HOME" "$file"
done >"$reset_merged"
printf '"%s/vesk_warm_memory" 1024\n' "$bin" >>"$reset_merged"
"$bin/vesk" -s >/dev/null  # starts the daemon once, outside the timings

: >"$work/medians"
round=1
while [ "$round" -le "$ROUNDS" ]; do
  $pin hyperfine -N --style none --warmup 1 --runs "$RUNS" --prepare "sh $reset" \
    --export-csv "$work/round.csv" \
    -n merge "$bin/vesk-sync merge $stores/base $stores/ours $stores/theirs" \
    >/dev/null
  keep_round
  $pin hyperfine -N --style none --warmup 1 --runs "$RUNS" --prepare "sh $reset_merged" \
    --export-csv "$work/round.csv" -n "vesk -s" "$bin/vesk -s" >/dev/null
  keep_round
  round=$((round + 1))
done
merge=$(ms merge)
summary=$(ms "vesk -s")
printf '| tasks | command | median | against | ratio |\n|---|---|---|---|---|\n'
awk -v c="$count" -v a="$added" -v m="$merge" -v s="$summary" 'BEGIN {
  printf "| %d | `vesk -s` on the merged store | %.1f ms | | |\n", c + 2 * a, s
  printf "| %d + 2 x %d | `vesk-sync merge` | %.1f ms | `vesk -s` | %.2f |\n", c, a, m, m / s
}'
