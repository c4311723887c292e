#!/usr/bin/env bash
# Builds a Release tarv, the job benchmark and its nosync shim in build/bench, then runs the
# benchmark on generated libraries of 1,000, 10,000 and 30,000 modules, five timed runs each:
# every job with its syncs and without them, against the floor, cp and a durable copy.
#   tools/bench.sh            the full run (about a minute while the jobs are near the floor)
#   tools/bench.sh --smoke    200 modules, one timed run: a few seconds, for CI
# Further arguments go to the benchmark: --runs R, --sizes N[,N...], --scratch DIR, and
# --keep DIR, which keeps every job's last output there (to cmp two builds' libraries).
# The exit code is 1 when a job ended with a wrong exit code or wrote a wrong library.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF -DTARV_BENCH=ON \
  >/dev/null
cmake --build "$build" --target tarv job_bench
exec "$build/bench/job_bench" "$build/tarv" "$@"
