// The streams a run of tarvdump reads and writes, handed in by its caller (the program's
// own, or a test's and a fuzz target's in memory), and the rule for its diagnostics.
#pragma once

#include <cstdio>
#include <string_view>

namespace tarv::dump {

struct DumpStreams {
  std::FILE* in = nullptr;    // the FILE "-"
  std::FILE* out = nullptr;   // the listing, names, digests, JSON or a module's bytes
  std::FILE* err = nullptr;   // diagnostics
  bool out_terminal = false;  // standard output is a terminal
  bool err_terminal = false;  // standard error is a terminal
};

// Writes "tarvdump: <text>" and a line end to the error stream; on a terminal with every
// control byte shown as "?", so that a file's name cannot send escape sequences to it.
void complain(const DumpStreams& streams, std::string_view text);

}  // namespace tarv::dump
