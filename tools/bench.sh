#!/usr/bin/env bash
# Builds a Release tarv, the job benchmark and its nosync shim in build/bench, then runs the
# benchmark on generated libraries of 1,000, 10,000 and 30,000 modules, five timed runs each:
# every job with its syncs and without them, against the floor, cp and a durable copy.
#   tools/bench.sh            the full run (about a minute while the jobs are near the floor)
#   tools/bench.sh --smoke    200 modules, one timed run: a few seconds, for CI
#   tools/bench.sh --strict   as the full run, but a figure OVER its goal fails it
# Further arguments go to the benchmark: --runs R, --sizes N[,N...], --scratch DIR, and
# --keep DIR, which keeps every job's last output there (to cmp two builds' libraries).
# OVER marks a figure above its goal: a job's time above its limit (a multiple of the floor,
# of cp or of a durable copy, or a number of milliseconds), its peak memory above its cap,
# or its growth from the smallest to the largest library above its bound (the time ratios
# are goals at 30,000 modules only).
# The exit code is 1 when a job ended with a wrong exit code or wrote a wrong library, and
# with --strict also when a figure is OVER its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
strict=0
args=()
for arg in "$@"; do
  if [ "$arg" = --strict ]; then
    strict=1
  else
    args+=("$arg")
  fi
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF -DTARV_BENCH=ON \
  >/dev/null
cmake --build "$build" --target tarv job_bench
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$build/bench/job_bench" "$build/tarv" "${args[@]}" | tee "$log" || status=$?
over=$(grep -cw OVER "$log" || true)
echo
echo "OVER marks a figure above its goal: a time above its limit (x floor, x cp, x dur or ms),"
echo "a peak memory above its cap (RSS lim), or a growth with the library's size above its bound."
if [ "$over" -gt 0 ]; then
  echo "$over line(s) with a figure OVER its goal$([ "$strict" -eq 1 ] && echo ': --strict fails')"
  [ "$strict" -eq 1 ] && [ "$status" -eq 0 ] && status=1
else
  echo "no figure is OVER its goal"
fi
exit "$status"
