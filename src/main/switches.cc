// The standard switches, parsed by glibc's getopt_long, and the usage text.
#include "main/switches.h"

#include <getopt.h>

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
  kLongHelp = 256,
  kLongVersion,
  kLongQuiet,
  kLongDryRun,
  kLongNoWait,
  kLongCreate,
  kLongJson,
  kLongWait,
};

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

// "-": every argument that is no switch comes back in its place as code 1, so nothing is
// permuted and the parameters keep their order; ":": a missing value comes back as ':'.
constexpr const char* kShortSwitches = "-:hVqnc";
constexpr int kParameter = 1;

// --wait's value: a whole number of seconds, digits only.
std::optional<unsigned> seconds(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

CommandSwitches take_switches(std::vector<std::string>& args) {
  CommandSwitches taken;
  support::SwitchVector vector("tarv", args);
  const int argc = vector.argc();
  char** argv = vector.argv();
  // The argument at getopt's place `at` of the vector, as the user wrote it.
  auto written = [&args](int at) -> const std::string& { return args[at - 1]; };
  support::restart_getopt();
  std::vector<std::string> parameters;
  auto misuse = [&taken](std::string what) {
    taken.request = SwitchRequest::misuse;
    taken.misuse = std::move(what);
  };
  for (;;) {
    const int code = getopt_long(argc, argv, kShortSwitches, kLongSwitches.data(), nullptr);
    if (code == -1) break;
    switch (code) {
      case kParameter:
        // getopt has stepped past it.
        parameters.push_back(written(optind - 1));
        break;
      case 'h':
      case kLongHelp:
        taken.request = SwitchRequest::help;
        break;
      case 'V':
      case kLongVersion:
        taken.request = SwitchRequest::version;
        break;
      case 'q':
      case kLongQuiet:
        taken.job.quiet = true;
        break;
      case 'n':
      case kLongDryRun:
        taken.job.dry_run = true;
        break;
      case kLongNoWait:
        taken.job.no_wait = true;
        break;
      case 'c':
      case kLongCreate:
        taken.job.create = true;
        break;
      case kLongJson:
        taken.job.json = true;
        break;
      case kLongWait: {
        // The value is the rest of "--wait=..." or the whole next argument.
        std::string value = optarg;
        if (optarg == argv[optind - 1]) value = written(optind - 1);
        taken.job.wait_seconds = seconds(value);
        if (!taken.job.wait_seconds) {
          misuse("--wait: not a whole number of seconds (0 to " +
                 std::to_string(std::numeric_limits<unsigned>::max()) + "): '" + value + "'");
        }
        break;
      }
      case ':':
        // Only --wait takes a value.
        misuse("--wait: needs a value");
        break;
      default:
        // '?': an unknown short switch in its bundle (optopt its letter), or a long one that
        // matches none, matches several, or was given a value it does not take (optopt 0 or
        // its code; getopt has stepped past the argument).
        if (optopt > 0 && optopt < kLongHelp) {
          misuse(std::string("-") + static_cast<char>(optopt) + ": unknown switch");
        } else {
          misuse(written(optind - 1) + ": unknown switch");
        }
        break;
    }
    if (taken.request != SwitchRequest::job) return taken;
  }
  // After "--" everything is a parameter.
  for (int at = optind; at < argc; ++at) parameters.push_back(written(at));
  args = std::move(parameters);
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
         "                   wait at most SECONDS for a library another job updates in\n"
         "                   place (0: not at all; without it: for as long as it takes)\n"
         "      --           end of the switches: what follows is a parameter\n"
         "Short switches bundle (-qn). An item whose name begins with \"-\" goes after \"--\"\n"
         "or in a PARAMIN file.\n"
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
