#!/usr/bin/env bash
# Rebuilds the sample files examples/*.p22 from their text descriptions examples/*.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF >/dev/null
cmake --build build/release --target tarvmake >/dev/null
for name in old replace add; do
  build/release/tarvmake "examples/$name.txt" "examples/$name.p22"
done
