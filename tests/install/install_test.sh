#!/usr/bin/env bash
# `cmake --install --strip` into a temporary prefix puts the stripped programs, the
# compressed manual pages, the license, the changelog, the sample files and the bash
# completions in their places; the installed programs run the sample job, the listing's
# banner is the one that tarv(1) and the README quote, and man shows every page with the
# programs' version.
#   install_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
# shellcheck source=tests/install/sample_job.sh
. "$src"/tests/install/sample_job.sh
if [ ! -w "$build" ]; then
  # cmake --install writes its manifest into the build tree.
  echo "skipped: $(id -un) can't write $build, where cmake --install writes install_manifest.txt:"
  echo "the install tree is checked by the build tree's owner"
  exit 77
fi
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
pages=(man1/tarv.1.gz man1/tarvdump.1.gz man1/tarvmake.1.gz man5/tarv-library.5.gz)
docs=(copyright changelog.Debian.gz examples/old.p22 examples/old.txt examples/add.p22
  examples/replace.p22)
for file in bin/tarv bin/tarvdump bin/tarvmake "${pages[@]/#/share/man/}" \
  "${docs[@]/#/share/doc/tarv/}" share/lintian/overrides/tarv \
  share/bash-completion/completions/tarv share/bash-completion/completions/tarvdump; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for program in tarv tarvdump tarvmake; do
  if readelf -S "$prefix/bin/$program" | grep -q '\.symtab'; then
    fail "cmake --install --strip left the symbol table in bin/$program"
  fi
done
bin=$prefix/bin
work=$prefix/work
mkdir "$work"
sample_job
"$bin"/tarvmake --help >/dev/null || fail "tarvmake --help failed"
version=$("$bin"/tarvdump --version)
version=${version#tarvdump }
[ "$("$bin"/tarvmake --version)" = "tarvmake $version" ] ||
  fail "tarvmake --version does not show tarvdump's version $version"
[ "$("$bin"/tarv --version)" = "tarv $version" ] ||
  fail "tarv --version does not show tarvdump's version $version"
# The banner heading the listing is the listing's own text, which tarv(1) and the README
# quote as such beside the package's version.
banner=$(head -n 1 "$work"/listing | sed 's/^ *//; s/ *$//')
grep -q '^TARV version ' <<<"$banner" || fail "the listing begins with '$banner', no banner"
grep -qF "\(lq \"$banner\" \(rq" <<<"$(zcat "$prefix/share/man/man1/tarv.1.gz")" ||
  fail "tarv(1) does not quote the banner '$banner'"
grep -qF "\`$banner\`" "$src"/README.md || fail "the README does not quote the banner '$banner'"
if ! command -v man >/dev/null; then
  echo "man is not installed: the pages were not shown (tools/setup.sh test installs man-db)"
  exit 0
fi
for page in "${pages[@]}"; do
  text=$(MANPAGER=cat MANWIDTH=80 man -l -P cat "$prefix/share/man/$page" 2>"$prefix/errors")
  [ -s "$prefix/errors" ] && fail "man -l $page: $(cat "$prefix/errors")"
  name=$(basename "$page" .gz)
  grep -qi "^${name%.*}" <<<"$text" || fail "man -l $page shows no page of ${name%.*}"
  grep -q "tarv $version" <<<"$text" || fail "man -l $page does not show the version $version"
done
echo "installed and ran: ${pages[*]}"
