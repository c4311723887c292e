#!/usr/bin/env bash
# Builds tarv and runs a sample job on the sample files of examples/ in build/sample/: an
# /INSERT of the modules of replace.p22 (same names and kinds: they take the old modules'
# places) and add.p22 (new names: appended) into old.p22, giving new.P22.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF >/dev/null
cmake --build build/release >/dev/null
rm -rf build/sample && mkdir -p build/sample
cp examples/old.p22 examples/replace.p22 examples/add.p22 build/sample/
cd build/sample
../release/tarv /INSERT =new replace add lib-old
