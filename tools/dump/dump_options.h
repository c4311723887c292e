// tarvdump's command line: its switches, parsed by glibc's getopt_long, and the usage texts.
//
//   tarvdump [--object] [--digest] [--names | --json | --sums | -p MODULE] FILE...
//
// Switches may stand anywhere up to a "--", which ends them; short ones bundle ("-pmain"),
// a value follows its switch as "--print=main", "--print main", "-p main" or "-pmain".
#pragma once

#include <string>
#include <vector>

namespace tarv::dump {

// How the modules are shown: the listing for people; one name, one digest or one JSON
// object a line for scripts; or the bytes of one module (-p).
enum class Format { listing, names, sums, json, module };

// What tarvdump is asked to do.
struct DumpOptions {
  bool object_rules = false;  // --object: SUM entries have a body, as in an object file
  bool digest = false;        // --digest: the listing shows each module's SHA-256
  Format format = Format::listing;
  std::string module;              // -p: a module name, or a number (its place, from 1)
  std::vector<std::string> files;  // in the order given; "-" is standard input
};

enum class DumpRequest { run, help, version, misuse };

struct ParsedCommand {
  DumpRequest request = DumpRequest::run;
  DumpOptions options;
  // A misuse as its diagnostic says it after "tarvdump: ": "<switch>: unknown switch",
  // "<switch>: needs a value", ...
  std::string misuse;
};

// Parses the arguments after the program's name. getopt_long's state (optind, opterr) is
// set afresh at each call, so that the parse can be run again in one process.
ParsedCommand parse_dump_command(const std::vector<std::string>& args);

// The short usage line, the line that points to --help, and the whole help text.
extern const char* const kDumpUsage;
extern const char* const kDumpTryHelp;
std::string dump_help();

}  // namespace tarv::dump
