#!/usr/bin/env bash
# The bash completions of tarv and tarvdump (tools/completion/), sourced into a bash without
# the bash-completion package and asked for the words of command lines, as bash asks: its
# words split at COMP_WORDBREAKS (by default at "=" too), the cursor at the line's end.
#   completion_test.sh SOURCE
set -euo pipefail
src=$(cd "$1" && pwd)
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub
touch lib.P22 libx.p22 obj.p22 params.txt sub/in.p22

# The replies to `line` (a tarv or tarvdump command line, the cursor at its end), sorted, on
# one line; `breaks` is COMP_WORDBREAKS.
replies() {
  local line=$1 breaks=$2
  bash --norc --noprofile -c '
    set -u
    source "$1"/tools/completion/tarv
    source "$1"/tools/completion/tarvdump
    line=$2
    COMP_WORDBREAKS=$3
    COMP_LINE=$line
    COMP_POINT=${#line}
    # The words as bash makes them: at blanks, and every break character a word of its own;
    # the last is the one the cursor is in ("" after a blank, "=" right after one).
    COMP_WORDS=()
    word=""
    open=no
    for ((i = 0; i < ${#line}; i++)); do
      c=${line:i:1}
      if [[ $c == [[:space:]] ]]; then
        [ $open = yes ] && COMP_WORDS+=("$word")
        word="" open=no
      elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
        [ $open = yes ] && COMP_WORDS+=("$word")
        COMP_WORDS+=("$c")
        word="" open=no
      else
        word+=$c open=yes
      fi
    done
    if [ $open = yes ] || [[ $line == *[[:space:]] ]]; then
      COMP_WORDS+=("$word")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$(complete -p "${COMP_WORDS[0]}" | sed "s/.*-F \([^ ]*\) .*/\1/")"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' completion "$src" "$line" "$breaks"
}

default_breaks=$' \t\n"'\''@><=;|&(:'
blank_breaks=$' \t\n'
checked=0
check() {
  local breaks=$1 line=$2 expected=$3
  local got
  got=$(replies "$line" "$breaks")
  got=${got% }
  [ "$got" = "$expected" ] || fail "'$line': '$got', not '$expected'"
  checked=$((checked + 1))
}

for breaks in "$default_breaks" "$blank_breaks"; do
  # Operations first, in any case.
  check "$breaks" 'tarv ' '/DELETE /EXTRACT /INSERT'
  check "$breaks" 'tarv /i' '/INSERT'
  check "$breaks" 'tarv -q /EX' '/EXTRACT'
  # Switches anywhere before "--", none after it.
  check "$breaks" 'tarv --d' '--dry-run'
  check "$breaks" 'tarv /DELETE lib-lib sqrt --dr' '--dry-run'
  check "$breaks" 'tarv --c' '--create'
  check "$breaks" 'tarv --j' '--json'
  check "$breaks" 'tarv --no' '--no-wait'
  check "$breaks" 'tarv -' '--create --dry-run --help --json --no-wait --quiet --version --wait= -V -c -h -n -q'
  check "$breaks" 'tarv /DELETE -- --d' ''
  check "$breaks" 'tarv --wait ' ''
  # Prefixes, then the files they name.
  check "$breaks" 'tarv /DELETE en' 'ENTRY-'
  check "$breaks" 'tarv /INSERT li' 'LIB- lib.P22 libx.p22'
  check "$breaks" 'tarv /INSERT o' 'obj.p22'
  check "$breaks" 'tarv /INSERT LIB-li' 'LIB-lib.P22 LIB-libx.p22'
  check "$breaks" 'tarv /INSERT lib-s' 'lib-sub/'
  check "$breaks" 'tarv /INSERT lib-sub/' 'lib-sub/in.p22'
  check "$breaks" 'tarv PARAMIN-p' 'PARAMIN-params.txt'
  check "$breaks" 'tarv /INSERT SOURCEPATH-' 'SOURCEPATH-sub/'
  check "$breaks" 'tarv /INSERT sourcepath-s' 'sourcepath-sub/'
  check "$breaks" 'tarv /DELETE lib-lib ENTRY-' ''
  # tarvdump: its switches, --sums among them, and file names.
  check "$breaks" 'tarvdump --s' '--sums'
  check "$breaks" 'tarvdump --o' '--object'
  check "$breaks" 'tarvdump -p ' ''
  check "$breaks" 'tarvdump li' 'lib.P22 libx.p22'
  check "$breaks" 'tarvdump s' 'sub/'
  check "$breaks" 'tarvdump -- --j' ''
done
# "=" and the new library's name: bash holds the "=" as a word of its own where it is a break
# character, so the replies go on after it; without, they replace the whole argument.
check "$default_breaks" 'tarv /INSERT =li' 'lib.P22 libx.p22'
check "$default_breaks" 'tarv /INSERT =' '=lib.P22 =libx.p22 =obj.p22 =params.txt =sub/'
check "$default_breaks" 'tarv --w' '--wait='
check "$blank_breaks" 'tarv /INSERT =li' '=lib.P22 =libx.p22'
check "$blank_breaks" 'tarv /INSERT =s' '=sub/'
echo "completion: $checked command lines complete as they should"
