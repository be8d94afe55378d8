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

# keep_round: adds the fastest run of each command of the hyperfine run
# just exported to $work/round.csv, as "NAME<tab>SECONDS" lines, to
# $work/runs.
keep_round() {
  tail -n +2 "$work/round.csv" | awk -F, '{ print $1 "\t" $7 }' >>"$work/runs"
}

# ms NAME: the fastest run over the rounds of command NAME, in milliseconds.
#
# The fastest run, not the median: on the two-processor virtual machine the
# figures are taken on, one processor runs the same program up to half as
# fast again as the other, which one changes from hour to hour, and the
# scheduler puts a run on either. The median then lands on whichever mode
# more runs happened to fall in, and two runs of this script disagreed by
# up to 15%; the fastest run is the one on the faster processor, which
# every round offers a chance at.
ms() {
  awk -F'\t' -v name="$1" '$1 == name { print $2 * 1000 }' "$work/runs" | sort -g | head -1
}
