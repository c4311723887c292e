#!/usr/bin/env bash
# Checks that the Debian packages a script needs are installed, and installs the missing
# ones: as root with apt-get, otherwise it prints the one command to run and fails.
#   tools/setup.sh build     what tools/sample.sh needs: the compiler, CMake and Ninja
#   tools/setup.sh test      also all that tools/test.sh and the tests use (the list below)
# The lists hold for a minimal Debian 12 (debootstrap --variant=minbase) as well;
# tools/minimal-debian.sh checks that. Each package is there for the use its comment names.
# Sourced or run; exits (or returns) non-zero when something is missing and can't be installed.
set -euo pipefail

tarv_setup() {
  local need=() what=${1:-build}
  command -v g++ >/dev/null || need+=(g++)            # the compiler of the release build
  command -v cmake >/dev/null || need+=(cmake)        # every build, and cpack for the package
  command -v ninja >/dev/null || need+=(ninja-build)  # the generator of every build
  if [ "$what" = test ]; then
    # the clang build and the fuzz targets
    command -v clang++ >/dev/null || need+=(clang)
    # the libFuzzer runtime that tools/fuzz.sh links
    ls /usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
      need+=(libclang-rt-14-dev)
    # the format check of test.sh
    command -v clang-format >/dev/null || command -v clang-format-14 >/dev/null ||
      need+=(clang-format)
    # the lint set of test.sh (.clang-tidy)
    command -v clang-tidy >/dev/null || command -v clang-tidy-14 >/dev/null || need+=(clang-tidy)
    # the unit and robustness tests
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    # the store and name benchmarks (built with the tests)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    # tarvdump's SHA-256 digests, through OpenSSL's libcrypto
    [ -f /usr/include/openssl/sha.h ] || need+=(libssl-dev)
    # POSIX ACLs kept when a library is updated in place
    [ -f /usr/include/sys/acl.h ] || need+=(libacl1-dev)
    # setfacl and getfacl in the ACL tests
    command -v setfacl >/dev/null || need+=(acl)
    # setpriv: permission tests drop to an unprivileged user in a child
    command -v setpriv >/dev/null || need+=(util-linux)
    # mkfs.xfs for the XFS loop images of the block-sharing tests
    command -v mkfs.xfs >/dev/null || [ -x /usr/sbin/mkfs.xfs ] || need+=(xfsprogs)
    # mkfs.btrfs for the btrfs loop images of the same tests and of the job benchmark
    command -v mkfs.btrfs >/dev/null || [ -x /usr/sbin/mkfs.btrfs ] || need+=(btrfs-progs)
    # the manual page lint formats every page with groff
    command -v groff >/dev/null || need+=(groff)
    # the install test shows every installed page with man
    command -v man >/dev/null || need+=(man-db)
    # dpkg-shlibdeps, which cpack's DEB generator runs for the package's dependencies
    command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
    # file: cpack's DEB generator needs it to find the shared libraries the programs use
    command -v file >/dev/null || need+=(file)
    # the package test lints the built Debian package
    command -v lintian >/dev/null || need+=(lintian)
    # script lint of tools/, tests/install/ and examples/ in CI
    command -v shellcheck >/dev/null || need+=(shellcheck)
    # the tarvdump test reads its --json output with Python's JSON parser
    command -v python3 >/dev/null || need+=(python3)
    # the robustness tests that run sample jobs under valgrind's memory checker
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
