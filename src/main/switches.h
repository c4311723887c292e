// The host's standard switches of the tarv command: whole command-line arguments before the
// job's parameters (--help, --version, --quiet, --dry-run, --no-wait, --wait=SECONDS, and "--"
// to end them).
// They are taken off the arguments before the parameters are classified, so a PARAMIN file
// never holds one, and the parameters the job sees are exactly those that follow them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/runtime.h"

namespace tarv {

// What the switches ask for besides the job's own switches.
enum class SwitchRequest : std::uint8_t {
  job,        // run the job with the parameters left
  help,       // --help, -h: the usage on standard output, exit 0
  version,    // --version, -V: the version on standard output, exit 0
  unknown,    // a switch beginning with "--" that is none of these: the usage on standard
              // error, exit 1
  bad_value,  // a switch with a value it cannot take (--wait=x): as unknown
};

struct CommandSwitches {
  SwitchRequest request = SwitchRequest::job;
  support::JobSwitches job;
  std::string unknown;  // the unknown switch, or the one with a bad value, as written
};

// Takes the leading switches off `args`. The first argument that is not a switch ends them
// and stays, as does everything after it; "--" ends them and goes. A help, version or
// unknown switch ends them at once.
CommandSwitches take_switches(std::vector<std::string>& args);

// The usage in one line, for standard error after an unknown switch.
inline constexpr std::string_view kShortUsage =
    "Usage: tarv [SWITCH]... /INSERT|/DELETE|/EXTRACT =<newlib> <item>... LIB-<oldlib>";

// The usage text of --help, a line each ending in a newline.
std::string usage_text();

}  // namespace tarv
