#!/bin/bash
# Checks what one shell's completion of vesk offers, from the completion
# files as they are installed.
#
#   completion_test.sh bash|zsh|fish COMPLETION_DIR
#
# Each case is a command line and the candidates expected for it, written
# "VALUE -- DESCRIPTION"; the shells' own forms are brought to that form
# before comparing, and their order does not count.
set -u
shell=$1
dir=$(cd "$2" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v "$shell" >/dev/null; then
  echo "FAIL: $shell is not installed (./build.sh test installs it)" >&2
  exit 1
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf -- "$work"' EXIT

# A store in the writer's form with an escaped name (quotes, a backslash and
# the characters written as \u sequences), a name outside ASCII, and one as
# other JSON writers put it (a character beyond U+FFFF as a surrogate pair).
fixture=$work/fixture
mkdir -p "$fixture/.vesk"
printf '%s' '[{"id":1,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"},{"id":7,"name":"Say \"hi\" to C:\\temp \u003cb\u003e \u0026 co","done":true,"priority":1,"created_at":"2025-03-14T09:26:53Z"},{"id":12,"name":"Grüße aus 東京","done":false,"priority":3,"created_at":"0001-01-01T00:00:00Z"},{"id":20,"name":"smile \ud83d\ude00 caf\ufffd","done":false,"priority":3,"created_at":"0001-01-01T00:00:00Z"}]' \
  >"$fixture/.vesk/tasks.json"
# The same kind of file with whitespace and the name before the number.
mkdir -p "$work/spaced/.vesk"
printf '[\n  { "name" : "Buy milk",\n    "id" : 1 }\n]\n' >"$work/spaced/.vesk/tasks.json"

# Two tasks with one number (a hand edit, or what another machine sent) and
# shell code in their names, a name with control characters, and a done task
# long due for archiving: completing must neither run the code nor archive.
mkdir -p "$work/twice/.vesk"
printf '%s' '[{"id":5,"name":"$(touch ran) now","done":false,"priority":1,"created_at":"2020-01-01T00:00:00Z"},{"id":5,"name":"`touch ran`; x","done":true,"priority":2,"created_at":"2020-01-01T00:00:00Z"},{"id":12,"name":"esc \u001b[2J\nnext","done":false,"priority":3,"created_at":"2020-01-01T00:00:00Z"}]' \
  >"$work/twice/.vesk/tasks.json"
cp "$work/twice/.vesk/tasks.json" "$work/twice.before"
mkdir -p "$work/tmp"

# A name longer than fish's descriptions, and more tasks than fish is given
# descriptions for.
long_name="Prepare the quarterly financial report for the board meeting next week"
mkdir -p "$work/long/.vesk" "$work/many/.vesk"
printf '[{"id":3,"name":"%s"}]' "$long_name" >"$work/long/.vesk/tasks.json"
{
  printf '['
  for id in $(seq 1 1001); do
    [[ $id -gt 1 ]] && printf ','
    printf '{"id":%d,"name":"task %d"}' "$id" "$id"
  done
  printf ']'
} >"$work/many/.vesk/tasks.json"

# Homes where there is nothing to offer: no store, a store whose task file is
# null, a directory, or a FIFO (which must not hang the shell).
mkdir -p "$work/empty" "$work/null/.vesk" "$work/directory/.vesk/tasks.json" "$work/fifo/.vesk"
printf 'null' >"$work/null/.vesk/tasks.json"
mkfifo "$work/fifo/.vesk/tasks.json"

options='-a -- Add a task
-c -- Complete task by ID
-l -- List all tasks
-p -- Set priority (1=High, 2=Medium, 3=Low)
-r -- Remove task by ID
-s -- Display summary of task completion
-t -- Display tasks in table view
-u -- Update task priority by ID
-v -- View archived tasks'
tasks='1 -- Buy milk
7 -- Say "hi" to C:\temp <b> & co
12 -- Grüße aus 東京
20 -- smile 😀 caf�'

# home | command line | expected candidates
cases=(
  "fixture|vesk -|$options"
  "fixture|vesk -p |1 -- High
2 -- Medium
3 -- Low"
  "fixture|vesk -p 3|3 -- Low"
  "fixture|vesk -c |$tasks"
  "fixture|vesk -r |$tasks"
  "fixture|vesk -u |$tasks"
  "fixture|vesk -r 1|1 -- Buy milk
12 -- Grüße aus 東京"
  "fixture|vesk -c 7|7 -- Say \"hi\" to C:\\temp <b> & co"
  "spaced|vesk -c |1 -- Buy milk"
  "twice|vesk -c |5 -- \$(touch ran) now | \`touch ran\`; x
12 -- esc \\x1b[2J\\nnext"
  "twice|vesk -r 5|5 -- \$(touch ran) now | \`touch ran\`; x"
  "fixture|vesk -a |"
  "empty|vesk -c |"
  "null|vesk -r |"
  "directory|vesk -u |"
  "fifo|vesk -c |"
)
# fish cuts a long name at 50 columns and gives more than a thousand
# candidates as bare numbers; a token that no number starts with gets every
# number from vesk-complete, and fish matches it within them.
if [[ $shell == fish ]]; then
  cases+=(
    "long|vesk -c |3 -- ${long_name:0:49}…"
    "many|vesk -u |$(seq 1 1001)"
    "many|vesk -u 100|100 -- task 100
1000 -- task 1000
1001 -- task 1001"
    "fixture|vesk -r 0|20 -- smile 😀 caf�"
  )
else
  cases+=(
    "long|vesk -c |3 -- $long_name"
    "fixture|vesk -r 0|"
  )
fi

# Prints the candidates the shell offers for the command line $1, in the
# form "VALUE -- DESCRIPTION" (runs of spaces made one). A shell that hangs
# is stopped after 20 seconds and fails the case.
complete_line() {
  set -o pipefail
  case $shell in
    bash)
      timeout 20 bash --norc --noprofile -c '
        source "$1/vesk"
        read -ra COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
        _vesk
        if (( ${#COMPREPLY[@]} )); then printf "%s\n" "${COMPREPLY[@]}"; fi' _ "$dir" "$1"
      ;;
    zsh)
      timeout 20 zsh -f "$here/zsh_complete.zsh" "$dir" "$1" "$work"
      ;;
    fish)
      timeout 20 fish --no-config -c 'source $argv[1]/vesk.fish; complete -C $argv[2]' \
        "$dir" "$1" | sed 's/\t/ -- /'
      ;;
  esac | sed 's/  */ /g'
}

failures=0
for case in "${cases[@]}"; do
  home=${case%%|*}
  rest=${case#*|}
  line=${rest%%|*}
  expected=${rest#*|}
  # bash inserts a single candidate as its bare value.
  if [[ $shell == bash && -n $expected && $expected != *$'\n'* ]]; then
    expected=${expected%% -- *}
  fi
  # Run in $work, where code from a name that ran would leave "ran".
  actual=$(cd "$work" && HOME=$work/$home TMPDIR=$work/tmp LC_ALL=C.UTF-8 complete_line "$line" 2>"$work/stderr")
  status=$?
  if [[ $status -ne 0 || -s $work/stderr ||
        "$(sort <<<"$actual")" != "$(sort <<<"$expected")" ]]; then
    failures=$((failures + 1))
    echo "FAIL: $shell, home '$home', line '$line' (status $status)"
    echo "  expected:"; sed 's/^/    /' <<<"$expected"
    echo "  offered:"; sed 's/^/    /' <<<"$actual"
    if [[ -s $work/stderr ]]; then
      echo "  standard error:"; sed 's/^/    /' "$work/stderr"
    fi
  fi
done
# Completing only reads: no code from a name ran, nothing was archived and
# no daemon was started (it would have left its files in TMPDIR).
if [[ -e $work/ran ]]; then
  failures=$((failures + 1)); echo "FAIL: $shell ran code from a task name"
fi
if ! cmp -s "$work/twice.before" "$work/twice/.vesk/tasks.json" ||
   [[ -e $work/twice/.vesk/archived.json || -n "$(ls -A "$work/tmp")" ]]; then
  failures=$((failures + 1)); echo "FAIL: $shell completion archived or started a daemon"
fi
[[ $failures -eq 0 ]] && echo "$shell completion: all cases pass"
[[ $failures -eq 0 ]]
