// The standard switches, parsed by glibc's getopt_long, and the usage text.
#include "main/switches.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>

#include "support/switch_arguments.h"

namespace tarv {

namespace {

// The long switches' codes for getopt_long, apart from every short switch's letter, so that
// a long switch's misuse is told from a short one's.
enum LongCode : int {
  // Starting at kFirstLongCode and counting up keeps each long code distinct, so the switch in
  // take_switches can give a long switch and its short letter adjacent case labels.
  kLongHelp = support::kFirstLongCode,
  kLongVersion,
  kLongQuiet,
  kLongDryRun,
  kLongNoWait,
  kLongCreate,
  kLongJson,
  kLongWait,
};

// Eight switches and a closing all-null entry. The table is passed on as a bare pointer without
// its length, so that last entry is what marks the end and must stay last. The null flag pointers
// make getopt_long return the code in the fourth field instead of storing it.
constexpr std::array<option, 9> kLongSwitches = {{
    {"help", no_argument, nullptr, kLongHelp},
    {"version", no_argument, nullptr, kLongVersion},
    {"quiet", no_argument, nullptr, kLongQuiet},
    {"dry-run", no_argument, nullptr, kLongDryRun},
    {"no-wait", no_argument, nullptr, kLongNoWait},
    {"create", no_argument, nullptr, kLongCreate},
    {"json", no_argument, nullptr, kLongJson},
    {"wait", required_argument, nullptr, kLongWait},
    {nullptr, 0, nullptr, 0},
}};

// --wait's value: a whole number of seconds, digits only.
std::optional<unsigned> seconds(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // The empty test comes first because front() on an empty view is undefined. Requiring a leading
  // digit turns away signs and blanks, as in "-1", "+5" or " 5".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // Both tests are needed: "5s" converts to 5 without an error but stops at the "s", short of the
  // end, while a number too large for unsigned sets the error.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

// Each switch is recorded in `taken` by the callback as parse_switches meets it, and the outcome
// is settled once the parse returns. Switches met before a stop keep their effect: "-qh" asks for
// help with quiet already set.
CommandSwitches take_switches(std::vector<std::string>& args) {
  CommandSwitches taken;
  support::JobSwitches& job = taken.job;
  auto take = [&](int code, const std::string& value, std::string& misuse) {
    switch (code) {
      case 'h':
      case kLongHelp:
        taken.request = SwitchRequest::help;
        return support::SwitchStep::stop;
      case 'V':
      case kLongVersion:
        taken.request = SwitchRequest::version;
        return support::SwitchStep::stop;
      case 'q':
      case kLongQuiet:
        job.quiet = true;
        break;
      case 'n':
      case kLongDryRun:
        job.dry_run = true;
        break;
      case kLongNoWait:
        job.no_wait = true;
        break;
      case 'c':
      case kLongCreate:
        job.create = true;
        break;
      case kLongJson:
        job.json = true;
        break;
      case kLongWait:
        // A repeated --wait overwrites the earlier value, so "--wait=5 --wait=9" leaves 9.
        job.wait_seconds = seconds(value);
        // This tests whether there is a value, not whether it is nonzero: "--wait=0" is accepted
        // and holds 0.
        if (job.wait_seconds) break;
        // Only the text is set here; the request becomes a misuse after the parse, when
        // parsed.misuse is found not empty.
        misuse = "--wait: not a whole number of seconds (0 to " +
                 std::to_string(std::numeric_limits<unsigned>::max()) + "): '" + value + "'";
        return support::SwitchStep::stop;
      // A code without a case is passed over silently, so a switch added to the table or the short
      // letters needs a case here to have an effect.
      default:
        break;
    }
    return support::SwitchStep::go_on;
  };
  // No letter in the short list is followed by a colon, so none of the short switches takes a
  // value.
  support::ParsedSwitches parsed =
      support::parse_switches(args, "hVqnc", kLongSwitches.data(), take);
  if (!parsed.misuse.empty()) {
    taken.request = SwitchRequest::misuse;
    taken.misuse = std::move(parsed.misuse);
  }
  // Only a job to be run gets its arguments replaced by the operands; for help, version or misuse
  // the operands are dropped.
  if (taken.request == SwitchRequest::job) args = std::move(parsed.operands);
  return taken;
}

// The text is written by hand, not built from kLongSwitches, so a change to the switches must be
// made here too. The parameter syntax also appears in kShortUsage.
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
         "Switches, anywhere on the command line before \"--\" (never in a PARAMIN file):\n"
         "  -h, --help       this text\n"
         "  -V, --version    the version\n"
         "  -q, --quiet      no banner and no listing; errors and warnings still go to\n"
         "                   standard error\n"
         "  -n, --dry-run    run and list the whole job, then discard the new library:\n"
         "                   nothing on disk changes\n"
         "  -c, --create     take a missing old library as an empty one\n"
         "      --json       JSON records on standard output instead of the listing\n"
         "      --no-wait    never wait for a key after a warning, even on a terminal\n"
         "      --wait=SECONDS\n"
         "                   wait at most SECONDS for a library that another job holds\n"
         "                   (0: not at all; default: for ever), then end with code 5\n"
         "      --           end of the switches: what follows is a parameter\n"
         "Short switches bundle (-qn). An item whose name begins with \"-\" and a letter\n"
         "goes after \"--\" or in a PARAMIN file.\n"
         "\n"
         "Parameters: <entry> is a module name or ENTRY-<n>; PARAMIN-<file> reads more\n"
         "parameters from a file; SOURCEPATH-<dir> goes in front of the items after it.\n"
         "A parameter that begins with \"/\" is the operation: write an absolute path with\n"
         "\"\\\" (\\home\\me\\obj.p22) or through SOURCEPATH-. Names without an extension get\n"
         "\".P22\". \"tarv HELP\" shows the help text of the listing.\n"
         "\n"
         "Errors and warnings also go to standard error, one line each: \"tarv: FILE: WHAT\".\n"
         "Exit code: 0 done, 1 help shown, no operation or an entry not found, 2 a file\n"
         "missing, 64 a switch misused (nothing done), others as tarv(1) lists them.\n";
}

}  // namespace tarv
