#!/usr/bin/env bash
# `cmake --install` into a temporary prefix puts the programs and the manual pages in their
# places; the installed programs run the sample job and man shows every page.
#   install_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
. "$src"/tests/install/sample_job.sh
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pages=(man1/tarv.1 man1/tarvdump.1 man1/tarvmake.1 man5/tarv-library.5)
for file in bin/tarv bin/tarvdump bin/tarvmake "${pages[@]/#/share/man/}"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
bin=$prefix/bin
work=$prefix/work
mkdir "$work"
sample_job
"$bin"/tarvmake --help >/dev/null || fail "tarvmake --help failed"
if ! command -v man >/dev/null; then
  echo "man is not installed: the pages were not shown (tools/setup.sh test installs man-db)"
  exit 0
fi
for page in "${pages[@]}"; do
  text=$(MANPAGER=cat MANWIDTH=80 man -l -P cat "$prefix/share/man/$page" 2>"$prefix/errors")
  [ -s "$prefix/errors" ] && fail "man -l $page: $(cat "$prefix/errors")"
  name=$(basename "$page")
  grep -qi "^${name%.*}" <<<"$text" || fail "man -l $page shows no page of ${name%.*}"
done
echo "installed and ran: ${pages[*]}"
