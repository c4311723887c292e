// tarvdump: shows what a KT7740 library or object file holds, one line per module, and how
// the walk over it ended (man tarvdump). It only reads, never waits for a key, and reports a
// malformed or truncated module with its byte offset instead of ending like a job. The work
// is done by tools/dump/ over the process's own streams.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dump/tarvdump_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tarv::dump::DumpStreams streams{.in = stdin,
                                        .out = stdout,
                                        .err = stderr,
                                        .out_terminal = ::isatty(STDOUT_FILENO) == 1,
                                        .err_terminal = ::isatty(STDERR_FILENO) == 1};
  return tarv::dump::run_tarvdump(args, streams);
}
