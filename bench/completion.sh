#!/bin/sh
# Shell completion of task numbers against `vesk -s` on the same store.
#
#   bench/completion.sh [COUNT [NAME_BYTES...]]      (default: 100000 60 100)
#
# For each name length it generates a store of COUNT tasks whose names are
# all NAME_BYTES bytes long (otherwise as bench/commands.sh does), with the
# task file indented one task a line as a hand-edited or pretty-printed file
# is, and times with hyperfine `vesk -s`, vesk-complete alone, and the bash
# and fish completion of `vesk -c ` end to end (a shell that loads the
# completion script and completes). Every run is on one processor
# (bench/pin.sh says why) and follows a gibibyte of fresh memory written and
# given back (bench/commands.sh says why). The table gives each command's
# mean time and its processor time (user and system, vesk-complete's
# included for the shells), each against `vesk -s`'s; the second is the
# steadier on a busy machine. The bound is 10 times `vesk -s`.
set -eu
cd "$(dirname "$0")/.."
count=${1:-100000}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 60 100

cmake --preset release -DVESK_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target vesk vesk-complete vesk_make_store \
  vesk_warm_memory >&2
bin=$PWD/build/release
completions=$bin/completions

. bench/lib.sh

fish=""
command -v fish >/dev/null && fish=yes
printf '| name bytes | command | mean | against `vesk -s` | processor | against `vesk -s` |\n'
printf '|---|---|---|---|---|---|\n'
for bytes in "$@"; do
  HOME=$work/home-$bytes
  mkdir -p "$HOME"
  "$bin/vesk_make_store" "$HOME" "$count" --name-length "$bytes"
  tasks=$HOME/.vesk/tasks.json
  sed -e 's/^\[{/[\n  {/' -e 's/},{/},\n  {/g' -e 's/}\]$/}\n]\n/' "$tasks" >"$tasks.indented"
  mv "$tasks.indented" "$tasks"
  # The first command starts the daemon, outside the timings; the later
  # stores' commands find it running.
  "$bin/vesk" -s >/dev/null
  echo "store: $count tasks of $bytes bytes, $(wc -l <"$tasks") lines, $(wc -c <"$tasks") bytes" >&2

  $pin hyperfine -N --warmup 2 --runs "${RUNS:-10}" \
    --prepare "$bin/vesk_warm_memory 1024" --export-csv "$work/result.csv" \
    --command-name "vesk -s" "$bin/vesk -s" \
    --command-name "vesk-complete bash" "$bin/vesk-complete bash" \
    --command-name "vesk-complete fish" "$bin/vesk-complete fish" \
    --command-name "bash: vesk -c <TAB>" \
    "bash --norc --noprofile -c 'source $completions/vesk; COMP_WORDS=(vesk -c \"\"); COMP_CWORD=2; _vesk; echo \${#COMPREPLY[@]}'" \
    ${fish:+--command-name} ${fish:+"fish: vesk -c <TAB>"} \
    ${fish:+"fish --no-config -c 'source $completions/vesk.fish; complete -C \"vesk -c \" | count'"} \
    >&2
  # command,mean,stddev,median,user,system,min,max; `vesk -s` first.
  tail -n +2 "$work/result.csv" | awk -F, -v bytes="$bytes" '
    NR == 1 { mean = $2; cpu = $5 + $6 }
    { printf "| %d | `%s` | %.1f ms | %.1f | %.1f ms | %.1f |\n",
        bytes, $1, $2 * 1000, $2 / mean, ($5 + $6) * 1000, ($5 + $6) / cpu }'
done
