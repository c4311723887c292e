#!/usr/bin/env bash
# Checks that the Debian packages a script needs are installed, and installs the missing
# ones: as root with apt-get, otherwise it prints the one command to run and fails.
#   tools/setup.sh build     the compiler, CMake and Ninja (tools/sample.sh)
#   tools/setup.sh test      all that tools/test.sh uses: both compilers, GoogleTest, Google
#                            Benchmark, the fuzzer runtime, groff, dpkg-dev, python3, valgrind
# Sourced or run; exits (or returns) non-zero when something is missing and can't be installed.
set -euo pipefail

tarv_setup() {
  local need=() what=${1:-build}
  command -v g++ >/dev/null || need+=(g++)
  command -v cmake >/dev/null || need+=(cmake)
  command -v ninja >/dev/null || need+=(ninja-build)
  if [ "$what" = test ]; then
    command -v clang++ >/dev/null || need+=(clang)
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    ls /usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
      need+=(libclang-rt-14-dev)
    command -v groff >/dev/null || need+=(groff)
    command -v man >/dev/null || need+=(man-db)
    command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
    command -v python3 >/dev/null || need+=(python3)
    command -v valgrind >/dev/null || need+=(valgrind)
  fi
  [ ${#need[@]} -eq 0 ] && return 0
  if [ "$EUID" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${need[*]}" >&2
    return 1
  fi
  echo "installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tarv_setup "$@"
fi
