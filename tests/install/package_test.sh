#!/usr/bin/env bash
# The Debian package that `cpack -G DEB` made in the build tree: named tarv, with worked-out
# dependencies, holding the programs and pages; its unpacked tarv runs the sample job.
# Skipped (77) when the build tree holds no package: tools/test.sh makes one.
#   package_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
. "$src"/tests/install/sample_job.sh
package=$(ls -t "$build"/tarv_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$package" ]; then
  echo "no Debian package in $build (run cpack -G DEB there, as tools/test.sh does)"
  exit 77
fi
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
[ "$(dpkg-deb -f "$package" Package)" = tarv ] || fail "the package is not named tarv"
depends=$(dpkg-deb -f "$package" Depends)
grep -q 'libc6' <<<"$depends" || fail "the package's dependencies lack libc6: '$depends'"
dpkg-deb -x "$package" "$root"
for file in usr/bin/tarv usr/bin/tarvdump usr/bin/tarvmake usr/share/man/man1/tarv.1.gz \
  usr/share/man/man5/tarv-library.5.gz; do
  [ -f "$root/$file" ] || [ -f "$root/${file%.gz}" ] || fail "the package lacks $file"
done
bin=$root/usr/bin
work=$root/work
mkdir "$work"
sample_job
echo "$(basename "$package"): Depends: $depends"
