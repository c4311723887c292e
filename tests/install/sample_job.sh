# Runs installed or unpacked programs on the sample files: sourced by the install and package
# tests with $bin (the directory of tarv and tarvdump), $src (the source tree) and $work (an
# empty directory). The sample /INSERT must end with 0 and its new library walk to its end.
# shellcheck shell=bash
sample_job() {
  : "${src:?}" "${bin:?}" "${work:?}"
  cp "$src"/examples/old.p22 "$src"/examples/replace.p22 "$src"/examples/add.p22 "$work"/
  (cd "$work" && "$bin"/tarv /INSERT =new replace add lib-old) >"$work"/listing ||
    fail "the sample /INSERT ended with $?"
  grep -q -- '--   end of job.' "$work"/listing || fail "the listing has no end of job"
  [ "$("$bin"/tarvdump --names "$work"/new | wc -l)" -eq 38 ] ||
    fail "tarvdump --names does not show the 38 named modules of the new library"
  "$bin"/tarvdump "$work"/NEW.P22 | tail -n 1 | grep -q ': 38 modules, end marker' ||
    fail "tarvdump does not walk the new library to its end marker"
  "$bin"/tarvdump --version >/dev/null || fail "tarvdump --version failed"
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
