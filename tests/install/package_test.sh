#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` made in the build tree: named tarv, with worked-out
# dependencies, holding the programs, the compressed pages, the copyright file, the Debian
# changelog, the sample files and the bash completions. Its changelog's entry is of the
# package's version and of the manual pages' date; its programs are hardened as Debian's are
# (position independent, relocations read-only and bound at start, a stack protector, the C
# library's checked calls); its unpacked tarv runs the sample job, and lintian finds no error
# or warning in it (informational tags are shown, not judged).
# Skipped (77) when the build tree holds no package (tools/test.sh makes one), or when
# dpkg-deb, dpkg-parsechangelog or lintian is missing (tools/setup.sh test installs them).
#   package_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
# shellcheck source=tests/install/sample_job.sh
. "$src"/tests/install/sample_job.sh
package=$(find "$build" -maxdepth 1 -name 'tarv_*.deb' -printf '%T@ %p\n' | sort -rn |
  head -n 1 | cut -d' ' -f2-)
if [ -z "$package" ]; then
  echo "skipped: no Debian package in $build (run cpack -G DEB there, as tools/test.sh does)"
  exit 77
fi
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-parsechangelog >/dev/null; then
  echo "skipped: dpkg-deb or dpkg-parsechangelog is not installed (tools/setup.sh test installs"
  echo "dpkg-dev)"
  exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
[ "$(dpkg-deb -f "$package" Package)" = tarv ] || fail "the package is not named tarv"
depends=$(dpkg-deb -f "$package" Depends)
grep -q 'libc6' <<<"$depends" || fail "the package's dependencies lack libc6: '$depends'"
contents=$(dpkg -c "$package")
for file in usr/bin/tarv usr/bin/tarvdump usr/bin/tarvmake usr/share/man/man1/tarv.1.gz \
  usr/share/man/man1/tarvdump.1.gz usr/share/man/man1/tarvmake.1.gz \
  usr/share/man/man5/tarv-library.5.gz usr/share/doc/tarv/copyright \
  usr/share/doc/tarv/changelog.Debian.gz usr/share/doc/tarv/examples/old.p22 \
  usr/share/doc/tarv/examples/old.txt usr/share/lintian/overrides/tarv \
  usr/share/bash-completion/completions/tarv usr/share/bash-completion/completions/tarvdump; do
  grep -q " \./$file\$" <<<"$contents" || fail "dpkg -c shows no $file"
done
dpkg-deb -x "$package" "$root"

# The changelog names the package's version; its entry's day is the manual pages' date.
version=$(dpkg-deb -f "$package" Version)
zcat "$root"/usr/share/doc/tarv/changelog.Debian.gz >"$root"/changelog
changelog_version=$(dpkg-parsechangelog -l "$root"/changelog -S Version 2>"$root"/errors) ||
  fail "dpkg-parsechangelog can't read the changelog: $(cat "$root"/errors)"
[ -s "$root"/errors ] && fail "dpkg-parsechangelog on the changelog: $(cat "$root"/errors)"
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's version is '$changelog_version', the package's $version"
day=$(date -u -d "$(dpkg-parsechangelog -l "$root"/changelog -S Date)" +%F)
for page in man1/tarv.1 man1/tarvdump.1 man1/tarvmake.1 man5/tarv-library.5; do
  page_date=$(zcat "$root/usr/share/man/$page.gz" | awk -F'"' '/^\.TH / { print $2 }')
  [ "$page_date" = "$day" ] ||
    fail "$page is dated '$page_date', the changelog's entry for $version $day"
done

# Every program is hardened; the C library's checked calls (__<name>_chk) show in those
# whose calls the compiler could check, which one of them at least has.
checked=()
for program in tarv tarvdump tarvmake; do
  file=$root/usr/bin/$program
  grep -Eq 'Type: +DYN' <<<"$(readelf -hW "$file")" || fail "$program is not position independent"
  grep -q GNU_RELRO <<<"$(readelf -lW "$file")" ||
    fail "$program has no read-only relocations (relro)"
  grep -Eq 'FLAGS_1.* NOW' <<<"$(readelf -dW "$file")" ||
    fail "$program does not bind its symbols at start (no BIND_NOW)"
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$program has no stack protector"
  grep -Eq ' __[a-z0-9_]+_chk@' <<<"$symbols" && checked+=("$program")
done
[ ${#checked[@]} -gt 0 ] || fail "no program calls a checked C library function (_FORTIFY_SOURCE)"
echo "hardened: tarv, tarvdump, tarvmake; checked calls in ${checked[*]}"
bin=$root/usr/bin
work=$root/work
mkdir "$work"
sample_job
echo "$(basename "$package"): Depends: $depends"
if ! command -v lintian >/dev/null; then
  echo "skipped: lintian is not installed (tools/setup.sh test installs it): the package was not"
  echo "checked by it"
  exit 77
fi
# lintian says on standard error that it runs as root; its tags go to standard output.
tags=$(lintian --display-info --pedantic "$package" 2>/dev/null) || true
grep -v '^[EW]: ' <<<"$tags" || true
if grep '^[EW]: ' <<<"$tags"; then
  fail "lintian finds errors or warnings in $(basename "$package")"
fi
echo "lintian: no error or warning"
