// One run of tarvdump over its arguments and the streams it is handed: what the program
// does, callable in one process again and again (the fuzz target calls it so).
#pragma once

#include <string>
#include <vector>

#include "dump/dump_options.h"
#include "dump/dump_streams.h"

namespace tarv::dump {

// The exit codes.
inline constexpr int kExitWalked = 0;      // every file was walked to its end
inline constexpr int kExitMalformed = 1;   // a truncated or malformed module, no module -p
inline constexpr int kExitUnreadable = 2;  // a file that can't be opened or read
inline constexpr int kExitOutput = 3;      // the output can't be written
inline constexpr int kExitUsage = 64;      // a wrong command line (EX_USAGE)

// Parses `args` (after the program's name) and does what they ask; returns the exit code.
int run_tarvdump(const std::vector<std::string>& args, const DumpStreams& streams);

// Dumps the files of `options`; returns the exit code (the output not yet flushed).
int dump_files(const DumpOptions& options, const DumpStreams& streams);

}  // namespace tarv::dump
