// The host's standard switches of the tarv command (--help, --version, --quiet, --dry-run,
// --no-wait, --create, --json, --wait). On the command line, and never in a PARAMIN file,
// every argument that begins with "-" and a letter, or with "--", is a switch wherever it
// stands, up to a "--" that ends them; short switches may be bundled ("-qn"), and a switch
// with a value takes it as "--name=value" or as the next argument. The switches are taken
// off the arguments before the parameters are classified, and the parameters the job sees
// are the others, in their order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/runtime.h"

namespace tarv {

// What the switches ask for besides the job's own switches.
enum class SwitchRequest : std::uint8_t {
  job,      // run the job with the parameters left
  help,     // --help, -h: the usage on standard output, exit 0
  version,  // --version, -V: the version on standard output, exit 0
  misuse,   // an unknown switch, one that lacks its value or has a bad one: the usage on
            // standard error, exit 64, nothing opened
};

struct CommandSwitches {
  SwitchRequest request = SwitchRequest::job;
  support::JobSwitches job;
  // A misuse as its diagnostic says it after "tarv: ": "<arg>: unknown switch",
  // "<switch>: needs a value", "--wait: ...".
  std::string misuse;
};

// Takes the switches off `args`, wherever they stand before a "--" (which goes too); the
// parameters stay in their order. A help, version or misuse switch ends the parse at once,
// so the first of them is the answer.
CommandSwitches take_switches(std::vector<std::string>& args);

// The usage in one line, for standard error after a misuse.
inline constexpr std::string_view kShortUsage =
    "Usage: tarv [SWITCH]... /INSERT|/DELETE|/EXTRACT =<newlib> <item>... LIB-<oldlib>";

// The usage text of --help, a line each ending in a newline.
std::string usage_text();

}  // namespace tarv
