# bash completion for vesk                                   -*- shell-script -*-
#
# Task numbers come from vesk-complete, which reads ~/.vesk/tasks.json and
# nothing else: running vesk to list them would archive tasks and start the
# reminder daemon.

# Sets COMPREPLY to the values of the "VALUE<TAB>DESCRIPTION" lines of $2
# that start with $1. Several matches are shown as "VALUE  -- DESCRIPTION";
# a single one is inserted as the bare value.
_vesk_reply()
{
    local cur=$1 line value width=0
    local -a values=() descriptions=()
    while IFS= read -r line; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        [[ $value == "$cur"* ]] || continue
        values+=("$value")
        descriptions+=("${line#*$'\t'}")
        (( ${#value} > width )) && width=${#value}
    done <<<"$2"
    COMPREPLY=()
    if (( ${#values[@]} == 1 )); then
        COMPREPLY=("${values[0]}")
    else
        local i
        for i in "${!values[@]}"; do
            COMPREPLY+=("$(printf '%-*s -- %s' "$width" "${values[i]}" "${descriptions[i]}")")
        done
    fi
}

# Sets COMPREPLY to the tasks whose numbers start with $1, as vesk-complete
# gives them: one entry per number, and when several are left, entries that
# differ within their padded numbers, so that what bash inserts is only
# ever digits.
_vesk_tasks()
{
    local helper='@VESK_COMPLETE@'
    COMPREPLY=()
    [[ -x $helper ]] || return 0
    # Split on line ends alone, with globbing off (restored on return by
    # "local -"). A command substitution reads its pipe in blocks, where
    # mapfile and read would take it a byte at a time.
    local - IFS=$'\n'
    set -f
    COMPREPLY=($("$helper" bash "$1" 2>/dev/null))
}

_vesk()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    case $prev in
        -a | --a)
            return 0 ;;
        -p | --p)
            _vesk_reply "$cur" $'1\tHigh\n2\tMedium\n3\tLow'
            return 0 ;;
        -c | --c | -r | --r | -u | --u)
            _vesk_tasks "$cur"
            return 0 ;;
    esac

    if [[ $cur == -* ]]; then
        _vesk_reply "$cur" $'-a\tAdd a task
-c\tComplete task by ID
-l\tList all tasks
-p\tSet priority (1=High, 2=Medium, 3=Low)
-r\tRemove task by ID
-s\tDisplay summary of task completion
-t\tDisplay tasks in table view
-u\tUpdate task priority by ID
-v\tView archived tasks'
    fi
    return 0
}

complete -F _vesk vesk
