#!/bin/sh
# Replays each fuzz target's seed corpus, then fuzzes each target for a while.
#
#   tests/fuzz/run.sh BUILD_DIR [SECONDS]
#
# New inputs go to a scratch directory, never into the seed corpus: a fresh
# one each run, or VESK_FUZZ_SCRATCH when set, so that a long campaign can go
# on from where the last one stopped. Exits non-zero when any input crashes a
# target, and prints that input's path.
set -eu

build_dir="$1"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
targets="task_list counter options merge sealed"

if [ -n "${VESK_FUZZ_SCRATCH:-}" ]; then
  scratch="$VESK_FUZZ_SCRATCH"
  mkdir -p "$scratch"
else
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/vesk-fuzz.XXXXXX")"
fi

# Stack traces with names and lines need a symbolizer, which the sanitizers
# find on PATH only under names that this system's packages may not use.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for name in llvm-symbolizer-16 llvm-symbolizer; do
    if path="$(command -v "$name")"; then
      export ASAN_SYMBOLIZER_PATH="$path" UBSAN_SYMBOLIZER_PATH="$path"
      break
    fi
  done
fi

passed=0
failed=0
for target in $targets; do
  binary="$build_dir/${target}_fuzz"
  seeds="$here/corpus/$target"
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/crashes"

  # Every seed once; given as files, libFuzzer runs each and writes nothing.
  if ! "$binary" "$seeds"/* >"$work/replay.log" 2>&1; then
    input="$(sed -n 's/^Running: //p' "$work/replay.log" | tail -n 1)"
    cat "$work/replay.log" >&2
    echo "fuzz $target: seed crashes the target: $input" >&2
    failed=$((failed + 1))
    continue
  fi

  # New inputs go to the first directory; the seeds are only read.
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds" \
      >"$work/fuzz.log" 2>&1; then
    awk -v target="$target" -v seconds="$seconds" '
      /^stat::number_of_executed_units:/ { runs = $2 }
      /^stat::average_exec_per_sec:/ { rate = $2 }
      /^stat::peak_rss_mb:/ { peak = $2 }
      END { printf "fuzz %s: %s runs in %ss (%s per second, %s MB peak), no crash\n", target, runs, seconds, rate, peak }
    ' "$work/fuzz.log"
    passed=$((passed + 1))
  else
    input="$(sed -n 's/.*Test unit written to //p' "$work/fuzz.log" | tail -n 1)"
    tail -n 60 "$work/fuzz.log" >&2
    echo "fuzz $target: crash; the input is $input" >&2
    failed=$((failed + 1))
  fi
done

if [ "$failed" -eq 0 ] && [ -z "${VESK_FUZZ_SCRATCH:-}" ]; then
  rm -rf "$scratch"
else
  echo "fuzz: inputs and logs are in $scratch"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
