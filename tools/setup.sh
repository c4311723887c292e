#!/usr/bin/env bash
# Checks that the Debian packages a script needs are installed, and installs the missing
# ones: as root with apt-get, otherwise it prints the one command to run and fails.
#   tools/setup.sh build         what the release build and tools/sample.sh need (the
#                                build list below)
#   tools/setup.sh test          also all that tools/test.sh and the tests use (the test list)
#   tools/setup.sh --list build  the names of a list's packages, one a line, installing nothing
#   tools/setup.sh --list test
# The lists hold for a minimal Debian 12 (debootstrap --variant=minbase) as well;
# tools/minimal-debian.sh checks that, and tests/install/build_packages_test.py checks in
# every test run that the release build finds nothing outside the build list. Each package
# is there for the use its comment names.
# Sourced or run; exits (or returns) non-zero when something is missing and can't be installed.
set -euo pipefail

# want PACKAGE WHAT...: PACKAGE is needed unless one of WHAT is there: a command on the PATH,
# or (with a "/") a file, which may be a glob pattern. With --list only names PACKAGE.
tarv_want() {
  local package=$1 what
  shift
  if [ "$tarv_listing" = yes ]; then
    echo "$package"
    return 0
  fi
  for what in "$@"; do
    if [[ $what == */* ]]; then
      compgen -G "$what" >/dev/null && return 0
    else
      command -v "$what" >/dev/null && return 0
    fi
  done
  tarv_need+=("$package")
}

# What the release build of the quick start needs: every compiler, tool, header and library
# that CMakeLists.txt looks for outside its tests.
tarv_build_packages() {
  tarv_want g++ g++                                    # the compiler of the release build
  tarv_want cmake cmake                                # every build, and cpack for the package
  tarv_want ninja-build ninja                          # the generator of every build
  tarv_want libacl1-dev /usr/include/sys/acl.h         # POSIX ACLs kept when a library is
                                                       # updated in place
  tarv_want libssl-dev /usr/include/openssl/sha.h      # tarvdump's SHA-256 digests, through
                                                       # OpenSSL's libcrypto
}

# What tools/test.sh and the tests need besides.
tarv_test_packages() {
  # the clang build and the fuzz targets
  tarv_want clang clang++
  # the libFuzzer runtime that tools/fuzz.sh links
  tarv_want libclang-rt-14-dev \
    '/usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a'
  # the format check of test.sh
  tarv_want clang-format clang-format clang-format-14
  # the lint set of test.sh (.clang-tidy)
  tarv_want clang-tidy clang-tidy clang-tidy-14
  # the unit and robustness tests
  tarv_want libgtest-dev /usr/include/gtest/gtest.h
  # the store and name benchmarks (built with the tests)
  tarv_want libbenchmark-dev /usr/include/benchmark/benchmark.h
  # setfacl and getfacl in the ACL tests
  tarv_want acl setfacl
  # setpriv: permission tests drop to an unprivileged user in a child
  tarv_want util-linux setpriv
  # mkfs.xfs for the XFS loop images of the block-sharing tests
  tarv_want xfsprogs mkfs.xfs /usr/sbin/mkfs.xfs
  # mkfs.btrfs for the btrfs loop images of the same tests and of the job benchmark
  tarv_want btrfs-progs mkfs.btrfs /usr/sbin/mkfs.btrfs
  # the manual page lint formats every page with groff
  tarv_want groff groff
  # the install test shows every installed page with man
  tarv_want man-db man
  # dpkg-shlibdeps, which cpack's DEB generator runs for the package's dependencies, and
  # dpkg-parsechangelog, with which the package test reads its changelog
  tarv_want dpkg-dev dpkg-shlibdeps
  # file: cpack's DEB generator needs it to find the shared libraries the programs use
  tarv_want file file
  # the package test lints the built Debian package
  tarv_want lintian lintian
  # script lint of tools/, tests/install/ and examples/ in CI
  tarv_want shellcheck shellcheck
  # tests/install/man_makefile.sh runs the makefile of tarv(1)'s EXAMPLES
  tarv_want make make
  # the tarvdump test reads its --json output with Python's JSON parser, and the build
  # packages test is a Python script
  tarv_want python3 python3
  # the robustness tests that run sample jobs under valgrind's memory checker
  tarv_want valgrind valgrind
}

tarv_setup() {
  local tarv_need=() tarv_listing=no
  if [ "${1:-}" = --list ]; then
    tarv_listing=yes
    shift
  fi
  local what=${1:-build}
  case $what in
    build) tarv_build_packages ;;
    test) tarv_build_packages && tarv_test_packages ;;
    *)
      echo "usage: tools/setup.sh [--list] [build|test]" >&2
      return 2
      ;;
  esac
  [ ${#tarv_need[@]} -eq 0 ] && return 0
  if [ "$EUID" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${tarv_need[*]}" >&2
    return 1
  fi
  echo "installing ${tarv_need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${tarv_need[@]}" >/dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tarv_setup "$@"
fi
