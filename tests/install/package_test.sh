#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` made in the build tree: named tarv, with worked-out
# dependencies, holding the programs, the compressed pages, the copyright file, the Debian
# changelog and the sample files; its unpacked tarv runs the sample job, and lintian finds
# no error or warning in it (informational tags are shown, not judged).
# Skipped (77) when the build tree holds no package (tools/test.sh makes one), or when
# dpkg-deb or lintian is missing (tools/setup.sh test installs them).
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
if ! command -v dpkg-deb >/dev/null; then
  echo "skipped: dpkg-deb is not installed (tools/setup.sh test installs dpkg-dev)"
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
  usr/share/doc/tarv/examples/old.txt; do
  grep -q " \./$file\$" <<<"$contents" || fail "dpkg -c shows no $file"
done
dpkg-deb -x "$package" "$root"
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
