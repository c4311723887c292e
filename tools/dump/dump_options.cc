// tarvdump's switches through glibc's getopt_long.
#include "dump/dump_options.h"

#include <getopt.h>

#include <array>
#include <string_view>

namespace tarv::dump {

const char* const kDumpUsage =
    "usage: tarvdump [--object] [--digest] [--names | --json | --sums | -p MODULE] FILE...\n";
const char* const kDumpTryHelp = "Try 'tarvdump --help' for more information.\n";

namespace {

// The long switches' codes, apart from every short switch's letter, so that a long switch's
// misuse is told from a short one's.
enum LongCode : int {
  kLongHelp = 256,
  kLongVersion,
  kLongObject,
  kLongDigest,
  kLongNames,
  kLongJson,
  kLongSums,
  kLongPrint,
};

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

// "-": every argument that is no switch comes back in its place as code 1, whatever
// POSIXLY_CORRECT says, so that switches stand anywhere before "--"; ":": a missing value
// comes back as ':'.
constexpr const char* kShortSwitches = "-:hVp:";
constexpr int kFile = 1;

// The switch that chose a format, as the diagnostic of a second one names it.
std::string_view format_switch(Format format) {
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

ParsedCommand parse_dump_command(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  DumpOptions& options = parsed.options;
  // getopt_long permutes nothing with "-", but it takes char* arguments: copies of them.
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.emplace_back("tarvdump");
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());
  auto written = [&texts](int at) -> const std::string& { return texts[at]; };
  auto misuse = [&parsed](std::string what) {
    parsed.request = DumpRequest::misuse;
    parsed.misuse = std::move(what);
  };
  auto choose = [&](Format format) {
    if (options.format != Format::listing && options.format != format) {
      misuse(std::string(format_switch(options.format)) + " and " +
             std::string(format_switch(format)) + " exclude each other");
    }
    options.format = format;
  };

  // getopt_long keeps its state in globals of the C library: optind 0 makes glibc start
  // afresh, opterr 0 keeps its own messages off standard error.
  optind = 0;
  opterr = 0;
  while (parsed.request == DumpRequest::run) {
    const int code = getopt_long(argc, argv.data(), kShortSwitches, kLongSwitches.data(), nullptr);
    if (code == -1) break;
    switch (code) {
      case kFile:
        options.files.emplace_back(optarg);
        break;
      case 'h':
      case kLongHelp:
        parsed.request = DumpRequest::help;
        break;
      case 'V':
      case kLongVersion:
        parsed.request = DumpRequest::version;
        break;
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
        options.module = optarg;
        break;
      case ':': {
        // Only -p and --print take a value; getopt has stepped past the switch.
        const std::string& arg = written(optind - 1);
        misuse((arg.starts_with("--") ? std::string("--print") : std::string("-p")) +
               ": needs a value");
        break;
      }
      default:
        // '?': an unknown short switch in its bundle (optopt its letter), or a long one that
        // matches none, matches several, or was given a value it does not take (getopt has
        // stepped past the argument).
        if (optopt > 0 && optopt < kLongHelp) {
          misuse(std::string("-") + static_cast<char>(optopt) + ": unknown switch");
        } else {
          misuse(written(optind - 1) + ": unknown switch");
        }
        break;
    }
  }
  if (parsed.request != DumpRequest::run) return parsed;
  // What follows "--".
  for (int i = optind; i < argc; ++i) options.files.push_back(written(i));
  if (options.files.empty()) misuse("no FILE given");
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
