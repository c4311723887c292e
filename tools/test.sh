#!/usr/bin/env bash
# Builds and runs the whole test suite: a g++ build with warnings as errors and its Debian
# package, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, a clang
# build with warnings as errors, and a short fuzz run. Installs what it needs first (see
# tools/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)
gxx=$(command -v g++)
# The newest clang++-N on the PATH (Debian names its clang so), else clang++.
clangxx=$(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -n 1 || true)
clangxx=$(command -v "${clangxx:-clang++}")

cmake -S . -B build/ci -G Ninja -DCMAKE_CXX_COMPILER="$gxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARV_WERROR=ON -DTARV_BENCH=ON
cmake --build build/ci

# Format and lint: every C++ file as .clang-format lays it out, and the .clang-tidy set with
# warnings as errors over src/ and tools/, through build/ci's compile commands. Those are
# g++'s: clang-tidy is told to pass over g++-only warning options and given src/compat's
# <source_location>, as the clang build is.
clangformat=$(command -v clang-format || command -v clang-format-14)
clangtidy=$(command -v clang-tidy || command -v clang-tidy-14)
find src tests tools bench fuzz -name '*.cc' -o -name '*.h' | sort |
  xargs "$clangformat" --dry-run --Werror
tools/check_includes.py  # which room includes which: the README's Layout
find src tools -name '*.cc' | sort |
  xargs -P "$jobs" -n 4 "$clangtidy" -p build/ci --quiet \
    --extra-arg-before="-isystem$PWD/src/compat" --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v ' warnings\? generated\.$' >&2)
# End of format and lint.

# The package test of the suite unpacks this package.
(cd build/ci && cpack -G DEB >/dev/null)
ctest --test-dir build/ci --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_CXX_COMPILER="$gxx" -DCMAKE_BUILD_TYPE=Debug \
  -DTARV_WERROR=ON -DTARV_SANITIZE=ON
cmake --build build/sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

cmake -S . -B build/clang -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARV_WERROR=ON -DTARV_BENCH=ON
cmake --build build/clang
ctest --test-dir build/clang --output-on-failure -j "$jobs"

tools/fuzz.sh 30

# The shell scripts, with the files they source.
if command -v shellcheck >/dev/null; then
  shellcheck -x tools/*.sh tools/completion/* tests/install/*.sh examples/rebuild.sh .ci/run
else
  echo "shellcheck is not installed (tools/setup.sh test installs it): the scripts were not checked"
fi

# The host's rule for symbolic links in shared sticky directories decides what a job meets
# that reads through another user's link there (tests/robust/shared_library_test.cc checks
# both): say which one the tests ran under.
echo "fs.protected_symlinks=$(cat /proc/sys/fs/protected_symlinks 2>/dev/null || echo unknown)" \
  "(the host's rule for links in shared sticky directories) while the tests ran"

# The tests each run skipped, by name with their reasons: ctest's summary hides them.
tools/skipped_tests.py "build/ci=build/ci/Testing/Temporary/LastTest.log" \
  "build/sanitize=build/sanitize/Testing/Temporary/LastTest.log" \
  "build/clang=build/clang/Testing/Temporary/LastTest.log"
