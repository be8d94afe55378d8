# Prints what zsh's completion offers for a command line, one candidate a
# line, with its description when it has one ("VALUE  -- DESCRIPTION").
#
#   zsh -f zsh_complete.zsh COMPLETION_DIR 'vesk -c ' [DUMP_DIR]
#
# A pseudo-terminal runs an interactive zsh with only COMPLETION_DIR added to
# its fpath; compadd is wrapped so that every candidate the completion
# functions add is printed instead of listed. compinit keeps its dump in
# DUMP_DIR when given, which spares later runs the scan of every function.
zmodload zsh/zpty || exit 1
dir=$1 line=$2
if [[ -n ${3-} ]]; then
  dump=$3
else
  dump=$(mktemp -d) || exit 1
  trap 'rm -rf -- $dump' EXIT
fi

zpty z zsh -f -i
zpty -w z "PS1='' RPS1=''; unsetopt zle_bracketed_paste 2>/dev/null"
zpty -w z "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)dump}/zcompdump"
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-[OAD]\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits shown
  builtin compadd -A hits "$@"
  (( $@[(I)-d] )) && shown=("${(@P)${@[$(( ${@[(I)-d]} + 1 ))]}}")
  local entry
  if (( $#shown )); then
    for entry in $shown; do
      (( $hits[(Ie)${entry%% *}] )) && print -r -- "<offered>$entry"
    done
  else
    for entry in $hits; do print -r -- "<offered>$entry"; done
  fi
}'
zpty -w z "print -r -- '<ready>'"
zpty -r z _ '*<ready>*<ready>*'
# The tab completes; the line is then cleared and a marker printed, which
# shows that the completion has finished.
zpty -w -n z "$line"$'\t'$'\C-u'"print -r -- '<done>'"$'\n'
out=''
while zpty -r z chunk; do
  out+=$chunk
  [[ $out == *'<done>'*'<done>'* ]] && break
done
zpty -d z
print -r -- "${out//$'\r'/}" | sed -n 's/^.*<offered>//p'
