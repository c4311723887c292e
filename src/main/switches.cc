// The standard switches and the usage text.
#include "main/switches.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "support/version.h"

namespace tarv {

namespace {

constexpr std::string_view kEndOfSwitches = "--";
constexpr std::string_view kLongStart = "--";
constexpr std::string_view kWaitSwitch = "--wait=";

// The seconds of --wait=SECONDS: decimal digits only, within an unsigned.
std::optional<unsigned> seconds_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return static_cast<unsigned>(value);
}

}  // namespace

CommandSwitches take_switches(std::vector<std::string>& args) {
  CommandSwitches taken;
  std::size_t used = 0;
  for (; used < args.size(); ++used) {
    const std::string_view arg = args[used];
    if (arg == kEndOfSwitches) {
      ++used;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      taken.request = SwitchRequest::help;
    } else if (arg == "--version" || arg == "-V") {
      taken.request = SwitchRequest::version;
    } else if (arg == "--quiet" || arg == "-q") {
      taken.job.quiet = true;
    } else if (arg == "--dry-run" || arg == "-n") {
      taken.job.dry_run = true;
    } else if (arg == "--no-wait") {
      taken.job.no_wait = true;
    } else if (arg.starts_with(kWaitSwitch)) {
      taken.job.wait_seconds = seconds_of(arg.substr(kWaitSwitch.size()));
      if (!taken.job.wait_seconds) {
        taken.request = SwitchRequest::bad_value;
        taken.unknown = std::string(arg);
      }
    } else if (arg.starts_with(kLongStart)) {
      taken.request = SwitchRequest::unknown;
      taken.unknown = std::string(arg);
    } else {
      break;  // the first parameter of the job
    }
    if (taken.request != SwitchRequest::job) return taken;
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(used));
  return taken;
}

std::string usage_text() {
  return "Usage: tarv [SWITCH]... /INSERT  =<newlib>[-<workdirectory>] <objectlist> "
         "LIB-<oldlib>\n"
         "       tarv [SWITCH]... /DELETE  =<newlib>[-<workdirectory>] <entrylist>  "
         "LIB-<oldlib>\n"
         "       tarv [SWITCH]... /EXTRACT =<newlib>[-<workdirectory>] <entrylist>  "
         "LIB-<oldlib>\n"
         "Updates a KT7740 object library: inserts the modules of object files, deletes or\n"
         "extracts named entries, and lists every module acted on on standard output.\n"
         "\n"
         "Switches, before the first parameter:\n"
         "  -h, --help       this text\n"
         "  -V, --version    the version\n"
         "  -q, --quiet      no banner and no listing; errors and warnings still go to\n"
         "                   standard error\n"
         "  -n, --dry-run    run and list the whole job, then discard the new library:\n"
         "                   nothing on disk changes\n"
         "      --no-wait    never wait for a key after a warning, even on a terminal\n"
         "      --wait=SECONDS\n"
         "                   wait at most SECONDS for a library that another job holds\n"
         "                   (0: not at all; default: for ever), then end with code 5\n"
         "      --           end of the switches\n"
         "\n"
         "Parameters: <entry> is a module name or ENTRY-<n>; PARAMIN-<file> reads more\n"
         "parameters from a file; SOURCEPATH-<dir> goes in front of the items after it.\n"
         "A parameter that begins with \"/\" is the operation: write an absolute path with\n"
         "\"\\\" (\\home\\me\\obj.p22) or through SOURCEPATH-. Names without an extension get\n"
         "\".P22\". \"tarv HELP\" shows the help text of the listing.\n"
         "\n"
         "Errors and warnings also go to standard error, one line each: \"tarv: FILE: WHAT\".\n"
         "Exit code: 0 done, 1 help shown, no operation, an entry not found or an unknown\n"
         "switch, 2 a file missing, others as tarv(1) lists them.\n";
}

}  // namespace tarv
