#!/bin/sh
# Shell completion of task numbers against `vesk -s` on the same store.
#
#   bench/completion.sh [COUNT]      (default: 100000)
#
# Generates a store of COUNT tasks (as bench/commands.sh does), with the task
# file indented one task a line as a hand-edited or pretty-printed file is,
# and times with hyperfine `vesk -s`, vesk-complete alone, and the bash and
# fish completion of `vesk -c ` end to end (a shell that loads the
# completion script and completes). The bound is 20 times `vesk -s`.
set -eu
cd "$(dirname "$0")/.."
count=${1:-100000}

cmake --preset release -DVESK_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target vesk vesk-complete vesk_make_store >&2
bin=$PWD/build/release
completions=$bin/completions

. bench/lib.sh

"$bin/vesk_make_store" "$HOME" "$count"
tasks=$HOME/.vesk/tasks.json
sed -e 's/^\[{/[\n  {/' -e 's/},{/},\n  {/g' -e 's/}\]$/}\n]\n/' "$tasks" >"$tasks.indented"
mv "$tasks.indented" "$tasks"
"$bin/vesk" -s >/dev/null  # starts the daemon once, outside the timings
echo "store: $count tasks, $(wc -l <"$tasks") lines, $(wc -c <"$tasks") bytes" >&2

set -- \
  --command-name "vesk -s" "$bin/vesk -s" \
  --command-name "vesk-complete bash" "$bin/vesk-complete bash" \
  --command-name "bash: vesk -c <TAB>" \
  "bash --norc --noprofile -c 'source $completions/vesk; COMP_WORDS=(vesk -c \"\"); COMP_CWORD=2; _vesk; echo \${#COMPREPLY[@]}'"
if command -v fish >/dev/null; then
  set -- "$@" --command-name "fish: vesk -c <TAB>" \
    "fish --no-config -c 'source $completions/vesk.fish; complete -C \"vesk -c \" | count'"
fi
hyperfine -N --warmup 2 --runs "${RUNS:-10}" --export-markdown "$work/result.md" "$@" >&2
cat "$work/result.md"
