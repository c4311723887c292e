#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with the newest clang found (the root build with -DTARV_FUZZ=ON:
# -fsanitize=fuzzer,address,undefined) in build/fuzz and runs each for the given number of
# seconds:
#   tools/fuzz.sh 30      the short run of CI (tools/test.sh)
#   tools/fuzz.sh 3600    a long run
# Each target starts from its seeds in fuzz/corpus/<target>/ and keeps what it finds in
# build/fuzz/corpus/<target>/, so a later run goes on from there. A crash, a leak, undefined
# behaviour or an input slower than 10 s stops the run with a failure and leaves the input
# in build/fuzz/crashes/<target>/; turn it into a regular test.
set -euo pipefail
seconds=${1:-30}
cd "$(dirname "$0")/.."
# The newest clang++-N on the PATH (Debian names its clang so), else clang++, and its
# fuzzer library (Debian's libclang-rt-N-dev).
cxx=$(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -n 1 || true)
cxx=$(command -v "${cxx:-clang++}" || true)
if [ -z "$cxx" ]; then
  echo "no clang++ on the PATH (tools/setup.sh test installs clang)" >&2
  exit 1
fi
fuzzer=$("$cxx" -print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a
if [ ! -f "$fuzzer" ]; then
  echo "$cxx has no fuzzer library $fuzzer (install libclang-rt-$("$cxx" -dumpversion | cut -d. -f1)-dev)" >&2
  exit 1
fi
targets=(module_walk parameters job store tarvdump shared_walk)
# A build tree made from fuzz/ alone, as the fuzz targets once were, is set up afresh; the
# corpora in it stay.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' build/fuzz/CMakeCache.txt; then
  rm -rf build/fuzz/CMakeCache.txt build/fuzz/CMakeFiles
fi
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARV_FUZZ=ON -DTARV_TESTS=OFF -DTARV_WERROR=ON >/dev/null
cmake --build build/fuzz --target "${targets[@]/%/_fuzz}"
# The targets write and read their files at every input: their scratch directories (TMPDIR)
# go on tmpfs where the host has one, removed at the end.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d /dev/shm/tarvfuzz.XXXXXX)
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi
for target in "${targets[@]}"; do
  # Full paths: a target may change its working directory.
  corpus=$PWD/build/fuzz/corpus/$target
  crashes=$PWD/build/fuzz/crashes/$target
  log=$PWD/build/fuzz/$target.log
  mkdir -p "$corpus" "$crashes"
  echo "== fuzzing $target for $seconds s"
  status=0
  "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$PWD/fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzzing $target failed (exit $status): the input is in $crashes/, the log in $log"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
  echo "   corpus: $(find "$corpus" -maxdepth 1 -type f | wc -l) inputs in $corpus"
done
