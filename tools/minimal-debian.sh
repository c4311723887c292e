#!/usr/bin/env bash
# Runs the README's quick start on a minimal Debian 12, as a new user meets it: a root made
# by `debootstrap --variant=minbase bookworm` (kept as a tarball between runs), a clone of
# this checkout's HEAD in it, and there, as root in a chroot, tools/sample.sh and then
# tools/test.sh. Prints each command's time; for a command that failed, the end of its log.
# Exits non-zero when either failed.
#   tools/minimal-debian.sh [--cache DIR] [--mirror URL] [--keep]
#   --cache DIR    where the root's tarball and the last run's logs stay
#                  (default ${XDG_CACHE_HOME:-~/.cache}/tarv)
#   --mirror URL   the Debian mirror for debootstrap (default http://deb.debian.org/debian);
#                  the root's apt uses the mirror debootstrap wrote into it
#   --keep         leave the root in place after the run (its path is printed)
# Needs root, debootstrap and a few GB under ${TMPDIR:-/var/tmp}. It takes minutes and a
# mirror, so it is no part of CI: run it before closing a change to what the build or the
# tests need. Only committed work is cloned.
set -euo pipefail

project=$(cd "$(dirname "$0")/.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarv
mirror=http://deb.debian.org/debian
keep=no
while [ $# -gt 0 ]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --keep) keep=yes; shift ;;
    *) echo "usage: $0 [--cache DIR] [--mirror URL] [--keep]" >&2; exit 2 ;;
  esac
done

fail() {
  echo "minimal-debian: $*" >&2
  exit 1
}
[ "$EUID" -eq 0 ] || fail "must run as root (debootstrap, chroot and mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing: apt-get install debootstrap"
command -v chroot >/dev/null || fail "chroot is missing (coreutils)"

arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
tarball=$cache/bookworm-minbase-$arch.tar.gz
logs=$cache/last-run
mkdir -p "$cache" "$logs"
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tarv-minimal.XXXXXX")
root=$work/root

# Every mount under the root, deepest first (the tests may leave loop mounts of their own).
mounts_under_root() {
  awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r
}
cleanup() {
  local target
  for target in $(mounts_under_root); do
    umount "$target" 2>/dev/null || umount -l "$target" || true
  done
  if [ -n "$(mounts_under_root)" ]; then
    echo "minimal-debian: still mounted under $root, left in place:" >&2
    mounts_under_root >&2
  elif [ "$keep" = yes ]; then
    echo "minimal-debian: the root is kept in $root" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
# An interrupted run unmounts and cleans up too.
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$root"
if [ -f "$tarball" ]; then
  echo "minimal-debian: root from $tarball" >&2
  tar -C "$root" --numeric-owner -xzf "$tarball"
else
  echo "minimal-debian: debootstrap --variant=minbase bookworm from $mirror" >&2
  start=$SECONDS
  if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1
  then
    tail -n 20 "$logs/debootstrap.log" | sed 's/^/  | /' >&2
    fail "debootstrap failed; above the end of $logs/debootstrap.log"
  fi
  tar -C "$root" --numeric-owner -czf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  echo "minimal-debian: root made in $((SECONDS - start)) s, kept as $tarball" >&2
fi

commit=$(git -C "$project" rev-parse --short HEAD)
[ -z "$(git -C "$project" status --porcelain --untracked-files=no)" ] ||
  echo "minimal-debian: uncommitted changes in $project are not in the clone" >&2
git clone --quiet "$project" "$root/root/tarv"
echo "minimal-debian: cloned $project at $commit" >&2

cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"

# Runs one quick-start command in the root as a login of root would, with its own log.
failed=()
run() {
  local name=$1 command=$2 start=$SECONDS code=0
  echo "minimal-debian: $command ..." >&2
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/tarv && $command" </dev/null >"$logs/$name.log" 2>&1 || code=$?
  local secs=$((SECONDS - start))
  if [ "$code" -eq 0 ]; then
    printf 'minimal-debian: %s passed in %d min %d s\n' "$command" $((secs / 60)) $((secs % 60))
  else
    printf 'minimal-debian: %s FAILED (exit code %d) after %d min %d s; the end of %s:\n' \
      "$command" "$code" $((secs / 60)) $((secs % 60)) "$logs/$name.log"
    tail -n 25 "$logs/$name.log" | sed 's/^/  | /'
    failed+=("$command")
  fi
}
run sample tools/sample.sh
run test tools/test.sh

if [ ${#failed[@]} -ne 0 ]; then
  echo "minimal-debian: failed on a minimal Debian 12: ${failed[*]}"
  exit 1
fi
echo "minimal-debian: both quick-start commands pass on a minimal Debian 12 (at $commit)"
