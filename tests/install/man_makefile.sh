#!/usr/bin/env bash
# The makefile of tarv(1)'s EXAMPLES, taken from the page's source so that the two cannot
# drift apart, run with make on the sample object files and the built tarv: it makes both
# targets, is then up to date, remakes the library (and what is made from it) after an
# object file changes, and after a job that fails leaves no target that make would take
# as up to date.
#   man_makefile.sh BUILD SOURCE
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
if ! command -v make >/dev/null; then
  echo "skipped: make is not installed (tools/setup.sh test installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# From the comment that opens it to the one that ends it, in roff's escapes ("\-" a minus,
# "\&" nothing).
sed -n '/runs this makefile/,/The end of the makefile/p' "$src"/man/tarv.1 |
  sed -e '1d' -e '$d' -e 's/\\-/-/g' -e 's/\\&//g' >"$work"/Makefile
grep -q '^lib.P22:' "$work"/Makefile || fail "no makefile found in man/tarv.1"
grep -q $'^\ttarv ' "$work"/Makefile || fail "the makefile's recipes do not begin with a tab"
if grep -q '[\]' "$work"/Makefile; then
  fail "the makefile holds a roff escape this script does not know: $(grep '[\]' "$work"/Makefile)"
fi
cp "$src"/examples/add.p22 "$src"/examples/replace.p22 "$work"/
export PATH="$build:$PATH"
cd "$work"
# Timestamps in the past one second apart, given to each file as it is made, so that make's
# comparisons never hang on the clock's grain.
step=$(($(date +%s) - 100))
age() {
  for file; do
    step=$((step + 1))
    touch -d "@$step" "$file"
  done
}
age add.p22 replace.p22

make maths.P22 >make.log 2>&1 || fail "the first make failed: $(cat make.log)"
if [ ! -f lib.P22 ] || [ ! -f maths.P22 ]; then
  fail "make did not make lib.P22 and maths.P22: $(ls)"
fi
age lib.P22 maths.P22
[ "$(tarvdump --names maths.P22 | sort | tr '\n' ' ')" = "matinv sqrt " ] ||
  fail "maths.P22 does not hold sqrt and matinv: $(tarvdump --names maths.P22)"
make -q maths.P22 || fail "make does not take the targets it made as up to date"

# A changed object file: the library takes its new module, and what is made from it is
# made again.
printf 'module procedure plotarc version=2.0\nmodule function matinv version=3.1\n' >add.txt
tarvmake add.txt add.p22
age add.p22
make -q maths.P22 && fail "make takes the targets as up to date after add.p22 changed"
make maths.P22 >make.log 2>&1 || fail "make after the change failed: $(cat make.log)"
age lib.P22 maths.P22
grep -q 'matinv.*3\.1' <(tarvdump lib.P22) || fail "lib.P22 lacks the changed matinv"
grep -q 'matinv.*3\.1' <(tarvdump maths.P22) || fail "maths.P22 lacks the changed matinv"
make -q maths.P22 || fail "make does not take the remade targets as up to date"

# A library without sqrt: the /EXTRACT finds no sqrt, exits with 1 and keeps its new
# library, which make removes; the next make runs the job again.
printf 'module function matinv\nend\n' >lib.txt
tarvmake lib.txt lib.P22
age lib.P22
if make maths.P22 >make.log 2>&1; then
  fail "make succeeded although the /EXTRACT found no sqrt"
fi
grep -q 'not found: sqrt' make.log || fail "make's output lacks tarv's line: $(cat make.log)"
[ -e maths.P22 ] && fail "the failed /EXTRACT left maths.P22 behind"
make -q maths.P22 && fail "make takes maths.P22 as up to date after its job failed"

# An object file that ends inside a module: the update in place fails and leaves the
# library as it was, older than the object file, so the next make tries again.
head -c 30 "$src"/examples/replace.p22 >replace.p22
age replace.p22
before=$(sha256sum lib.P22)
if make lib.P22 >make.log 2>&1; then
  fail "make succeeded with a truncated object file"
fi
[ "$(sha256sum lib.P22)" = "$before" ] || fail "the failed update changed lib.P22"
make -q lib.P22 && fail "make takes lib.P22 as up to date after its job failed"
echo "the makefile of tarv(1) made, was up to date, remade, and failed without a target"
