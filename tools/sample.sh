#!/usr/bin/env bash
# Builds tarv and runs a sample job on the sample files in examples/, in a scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF >/dev/null
cmake --build build/release >/dev/null
rm -rf scratch && mkdir -p scratch
cd scratch
../build/release/tarv HELP || true
