// tarvdump's switches, by the command-line rule of support/switch_arguments.h.
#include "dump/dump_options.h"

#include <array>
#include <string_view>

#include "support/switch_arguments.h"

namespace tarv::dump {

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header are what let other files link to these two.
const char* const kDumpUsage =
    "usage: tarvdump [--object] [--digest] [--names | --json | --sums | -p MODULE] FILE...\n";
const char* const kDumpTryHelp = "Try 'tarvdump --help' for more information.\n";

namespace {

// The long switches' codes, apart from every short switch's letter, so that a long switch's
// misuse is told from a short one's.
enum LongCode : int {
  // The codes count up from this one, so a new long switch needs only a name in this list, a row
  // in the table and a case in the parser.
  kLongHelp = support::kFirstLongCode,
  kLongVersion,
  kLongObject,
  kLongDigest,
  kLongNames,
  kLongJson,
  kLongSums,
  kLongPrint,
};

// getopt_long finds the end of the table by its all-zero last row, so new rows go before it and
// the array size grows with them. The null flag pointer in each row makes getopt_long return the
// row's code instead of storing it.
constexpr std::array<option, 9> kLongSwitches = {{
    {"help", no_argument, nullptr, kLongHelp},
    {"version", no_argument, nullptr, kLongVersion},
    {"object", no_argument, nullptr, kLongObject},
    {"digest", no_argument, nullptr, kLongDigest},
    {"names", no_argument, nullptr, kLongNames},
    {"json", no_argument, nullptr, kLongJson},
    {"sums", no_argument, nullptr, kLongSums},
    {"print", required_argument, nullptr, kLongPrint},
    {nullptr, 0, nullptr, 0},
}};

// The switch that chose a format, as the diagnostic of a second one names it.
std::string_view format_switch(Format format) {
  // There is no default case, so a compiler that checks enum switches can point out a new format
  // left without a name. The listing has no switch of its own; the caller asks only about formats
  // that a switch chose, so the empty string never reaches a message.
  switch (format) {
    case Format::names:
      return "--names";
    case Format::json:
      return "--json";
    case Format::sums:
      return "--sums";
    case Format::module:
      return "-p";
    case Format::listing:
      break;
  }
  return "";
}

}  // namespace

// The request stays "run" unless a switch or a misuse changes it, and the files are filled in only
// for a run; with any other request the caller finds them empty.
ParsedCommand parse_dump_command(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  DumpOptions& options = parsed.options;
  auto take = [&](int code, const std::string& value, std::string& misuse) {
    auto choose = [&](Format format) {
      // Only a different second format is a misuse. With "--json --sums", the first switch sets
      // json, the second finds json where it wants sums, and the text becomes "--json and --sums
      // exclude each other". "--json --json" passes.
      if (options.format != Format::listing && options.format != format) {
        misuse = std::string(format_switch(options.format)) + " and " +
                 std::string(format_switch(format)) + " exclude each other";
      }
      options.format = format;
    };
    switch (code) {
      case 'h':
      case kLongHelp:
        parsed.request = DumpRequest::help;
        return support::SwitchStep::stop;
      case 'V':
      case kLongVersion:
        parsed.request = DumpRequest::version;
        return support::SwitchStep::stop;
      case kLongObject:
        options.object_rules = true;
        break;
      case kLongDigest:
        options.digest = true;
        break;
      case kLongNames:
        choose(Format::names);
        break;
      case kLongJson:
        choose(Format::json);
        break;
      case kLongSums:
        choose(Format::sums);
        break;
      case 'p':
      case kLongPrint:
        choose(Format::module);
        // Giving the switch twice is no misuse, since the format is the same: the last value wins.
        // It is kept as text here, whether it is a name or a number.
        options.module = value;
        break;
      default:
        break;
    }
    // The misuse text set by choose() is what stops the parse, so a case that finds a fault only
    // has to fill it in.
    return misuse.empty() ? support::SwitchStep::go_on : support::SwitchStep::stop;
  };
  support::ParsedSwitches switches =
      support::parse_switches(args, "hVp:", kLongSwitches.data(), take);
  // Looked at first, so that a misuse replaces whatever request a switch had set.
  if (!switches.misuse.empty()) {
    parsed.request = DumpRequest::misuse;
    parsed.misuse = std::move(switches.misuse);
  }
  // Help and version leave here, before the check for files, so they need no FILE.
  if (parsed.request != DumpRequest::run) return parsed;
  options.files = std::move(switches.operands);
  if (options.files.empty()) {
    parsed.request = DumpRequest::misuse;
    parsed.misuse = "no FILE given";
  }
  return parsed;
}

std::string dump_help() {
  return std::string(kDumpUsage) +
         "Shows the modules of KT7740 libraries and object files and how each walk ended.\n"
         "\n"
         "  --object         read SUM entries with a body, as an object file holds them\n"
         "  --digest         show the SHA-256 of each module's bytes in the listing\n"
         "  --names          one module name a line (\"FILE: name\" with several files)\n"
         "  --sums           one line a module: its SHA-256, kind and name, no positions\n"
         "  --json           one JSON object a line per module, and one for the walk's end\n"
         "  -p, --print=MODULE\n"
         "                   write the bytes of one module to standard output: the first\n"
         "                   that tarv would match, or the one at that place when MODULE\n"
         "                   is a number\n"
         "  -h, --help       this text\n"
         "  -V, --version    the version\n"
         "\n"
         "Switches may stand anywhere before \"--\". FILE \"-\" is standard input. A name\n"
         "without an extension gets \".P22\" when that file exists; letter case need not\n"
         "match. Exit code: 0 every file walked to its end, 1 a malformed or truncated\n"
         "module or no module MODULE, 2 a file that can't be opened or read, 3 standard\n"
         "output that can't be written, 64 a wrong command line.\n";
}

}  // namespace tarv::dump
