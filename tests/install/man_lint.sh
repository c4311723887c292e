#!/usr/bin/env bash
# Every manual page of man/ is formatted by groff with all warnings on; any warning fails.
#   man_lint.sh SOURCE
set -euo pipefail
src=$1
if ! command -v groff >/dev/null; then
  echo "skipped: groff is not installed (tools/setup.sh test installs it): the pages were not checked"
  exit 77
fi
status=0
for page in "$src"/man/*.[1-9]; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || status=1
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
