# What the whole-command benchmarks share; sourced by them, from the top of
# the tree.

# A scratch directory as HOME and TMPDIR, removed at the end together with
# the daemon the first command starts there.
work=$(mktemp -d)
export HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"
stop_daemon() {
  if [ -s "$TMPDIR/vesk.pid" ]; then kill "$(cat "$TMPDIR/vesk.pid")" 2>/dev/null || true; fi
}
trap 'stop_daemon; rm -rf "$work"' EXIT

. bench/pin.sh

# median FILE: the median of the numbers in FILE, one per line.
median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# keep_round: adds the medians of the hyperfine run just exported to
# $work/round.csv, as "NAME<tab>SECONDS" lines, to $work/medians.
keep_round() {
  tail -n +2 "$work/round.csv" | awk -F, '{ print $1 "\t" $4 }' >>"$work/medians"
}

# ms NAME: the median over the rounds of command NAME, in milliseconds.
ms() {
  awk -F'\t' -v name="$1" '$1 == name { print $2 * 1000 }' "$work/medians" >"$work/one"
  median "$work/one"
}
