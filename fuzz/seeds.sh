#!/usr/bin/env bash
# Rebuilds the seed corpora fuzz/corpus/<target>/ from the sample libraries examples/*.p22
# and a few small object files made with tarvmake (each seed is laid out as its fuzz target
# reads its input; see the target's opening comment).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARV_TESTS=OFF >/dev/null
cmake --build build/release --target tarvmake >/dev/null
small=$(mktemp -d)
trap 'rm -rf "$small"' EXIT
make() { printf '%b\n' "$2" >"$small/$1.txt"; build/release/tarvmake "$small/$1.txt" "$small/$1.p22"; }
make one 'module program a pages=1/0/10 ext=e:1:1 links=2\nend'
make two 'module procedure a pages=2/16/3 links=1\nmodule sum\nmodule function b ext=x:0:2,y:1:0\nend'
make noend 'module data b pages=1/0/4 links=3'
make long 'module program w desc=32001\nend'
make pages0 'module program p pages=0/8/8\nend'
make cut 'module program c pages=1/0/40 links=2 cut=60'

rm -rf fuzz/corpus
mkdir -p fuzz/corpus/{module_walk,parameters,job,store,tarvdump,shared_walk}
# Each sample and small file after each of the leading bytes given: seedfiles TARGET BYTE...
seedfiles() {
  local target=$1 n=0 f byte
  shift
  for f in examples/*.p22 "$small"/*.p22; do
    for byte in "$@"; do
      { printf '%b' "$byte"; cat "$f"; } >"fuzz/corpus/$target/seed$((n += 1))"
    done
  done
}
# module_walk: a pattern byte (bit n: copy module n), then the file.
seedfiles module_walk '\xff' '\x00' '\x55'
# tarvdump: a choice byte (bit 0: --object; the rest: the module -p asks for), then the file.
seedfiles tarvdump '\x00' '\x03' '\x0e'
# job: the operation byte, the old library's length (two bytes, high first), the old
# library, then the object file.
seedjob() {
  local size
  size=$(stat -c %s "$2")
  { printf "\\x$1"; printf "\\x$(printf %02x $((size >> 8 & 255)))\\x$(printf %02x $((size & 255)))";
    cat "$2" "$3"; } >"fuzz/corpus/job/$4"
}
seedjob 00 examples/old.p22 examples/add.p22 insert-add
seedjob 00 examples/old.p22 examples/replace.p22 insert-replace
seedjob 01 examples/old.p22 /dev/null delete
seedjob 02 examples/old.p22 /dev/null extract
seedjob 00 "$small/two.p22" "$small/one.p22" insert-small
seedjob 00 "$small/one.p22" "$small/cut.p22" insert-cut
seedjob 01 "$small/two.p22" /dev/null delete-small
seedjob 02 "$small/long.p22" /dev/null extract-long
seedjob 01 "$small/pages0.p22" /dev/null delete-pages0
# parameters: the PARAMIN file "p", NUL, standard input, NUL, then the arguments.
printf 'A.OBJ  B.OBJ\n\tC.OBJ\x1aD.OBJ\0ONE TWO\0/INSERT\0paramin-p\0=NEW.LIB-D:\\WORK\\\\\0LIB-OLD' \
  >fuzz/corpus/parameters/paramin
printf 'X paramin-p Y\0\0paramin-p\0SOURCEPATH-C:\\OBJ\0ENTRY-5' >fuzz/corpus/parameters/self
printf 'SOURCEPATH-. =A-B-C\0IN\0paramin-\0/Extract-abc\0=-D:\\W\0MY-LIB.LIB' \
  >fuzz/corpus/parameters/stdin
# store: page size, page stack, key length, then operations.
printf '\x00\x00\x0b\x18ABA\x01\x20AB\x02\x10A\x03\x1bBAB\x04\x2bAAA\x05\x06\x07' \
  >fuzz/corpus/store/small
head -c 600 examples/old.p22 >fuzz/corpus/store/bytes
# shared_walk: the modules copied, the host's setup, the call a fault comes at, then
# modules of five bytes (kind and links, page count, page length high and low, last page
# length): ten of 64 KiB of kind 2 with one link, and SUM entries and small ones among them.
big=$(printf '\\x12\\x10\\x10\\x00\\x20%.0s' {1..10})
mixed=$(printf '\\x00\\x00\\x00\\x00\\x00\\x12\\x10\\x40\\x00\\x20\\x21\\x01\\x00\\x00\\x30%.0s' {1..4})
seedwalk() { printf '%b%b' "$1" "$2" >"fuzz/corpus/shared_walk/$3"; }
seedwalk '\xff\x02\x00' "$big" shared
seedwalk '\x55\x03\x00' "$big" reads-only
seedwalk '\xff\x06\x01' "$big" refused-second
seedwalk '\xff\x0a\x00' "$big" failing-share
seedwalk '\xff\x1a\x00' "$big" failing-copy
seedwalk '\xf7\x1e\x04' "$big" failing-write
seedwalk '\xfe\x02\x00' "$mixed" mixed
