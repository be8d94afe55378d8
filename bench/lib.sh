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

# Every timed run goes to one processor: the last one, or processor PIN.
# On the two-processor virtual machine these figures are taken on, the same
# program runs up to half as fast again on one processor as on the other,
# which one is the slower changes from hour to hour, and the scheduler puts
# each run on either. A median then follows whichever processor more runs
# happened to fall on, and two runs of a script disagreed by up to 15% (the
# fastest run, tried instead, did worse); with every run on one processor,
# they agree within 9%.
pin=
if command -v taskset >/dev/null; then
  pin="taskset -c ${PIN:-$(($(nproc) - 1))}"
fi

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
