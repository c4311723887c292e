// The exit codes with which a job ends, one table for the whole program. Several outcomes
// share a code (scripts tell them apart by the message); a job that ends through an I/O
// error report or a run-time error ends with that error's number instead.
#pragma once

#include <cstdint>

#include "support/runtime.h"

namespace tarv::support {

inline constexpr std::uint16_t kExitDone = 0;  // the job did what was asked

inline constexpr std::uint16_t kExitHelp = 1;         // the help text was shown
inline constexpr std::uint16_t kExitNoOperation = 1;  // no /INSERT, /DELETE or /EXTRACT
inline constexpr std::uint16_t kExitNotFound = 1;     // /EXTRACT named items the library lacks

inline constexpr std::uint16_t kExitMissingFile = 2;     // the old library or a PARAMIN file
inline constexpr std::uint16_t kExitParaminNesting = 2;  // PARAMIN files nested too deep

// The old library, an object file or a PARAMIN file is a pipe or a device: no file to read,
// as if missing.
inline constexpr std::uint16_t kExitInputNotFile = 2;

inline constexpr std::uint16_t kExitWorkFile = 5;  // a work file can't be created
// The new library's name stands for a device, pipe or socket, which a file never replaces:
// the code of a file that may not be written.
inline constexpr std::uint16_t kExitTargetNotFile = 5;
// An in-place library reached through a link that another user planted in a shared
// directory: the file it leads to may not be replaced.
inline constexpr std::uint16_t kExitLinkRefused = 5;
// An in-place library that another process held for longer than --wait allowed: the code of
// a file that another open holds locked.
inline constexpr std::uint16_t kExitInUse = 5;

inline constexpr std::uint16_t kExitBadSizes = 100;  // module sizes that do not fit their file

// A switch misused on the command line (unknown, without its value, a bad value): EX_USAGE
// of sysexits.h, which no outcome of a job shares; nothing was opened.
inline constexpr std::uint16_t kExitUsage = 64;

// Too little memory for the keyed store: the number of the run-time error "Heap overflow",
// which is also the code of a job that runs out of memory anywhere else.
inline constexpr std::uint16_t kExitHeap = kHeapOverflow;

}  // namespace tarv::support
