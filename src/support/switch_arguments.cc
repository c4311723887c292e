// The command-line rule, by getopt_long.
#include "support/switch_arguments.h"

namespace tarv::support {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What stands in getopt's vector for an argument that begins with "-" but is no switch
// ("-", "-5", "-/x"): no "-" at its start, so getopt takes it for an operand; its place in
// the vector says which argument it is.
constexpr const char* kStandIn = "p";

// getopt_long's answer for an operand, with "-" leading the short switches: every operand
// comes back in its place, so nothing is permuted, whatever POSIXLY_CORRECT says.
constexpr int kOperand = 1;

// The name of the long switch of that code, "--name".
std::string long_name(const option* long_switches, int code) {
  for (const option* o = long_switches; o->name != nullptr; ++o) {
    if (o->val == code) return std::string("--") + o->name;
  }
  return "--";
}

}  // namespace

bool is_switch_argument(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == '-' || is_letter(arg[1]));
}

ParsedSwitches parse_switches(const std::vector<std::string>& args, std::string_view short_switches,
                              const option* long_switches, const SwitchHandler& handler) {
  // getopt_long's vector: a program name, then the arguments, each operand that begins with
  // "-" standing in for itself.
  std::vector<std::string> texts;
  texts.reserve(args.size() + 1);
  texts.emplace_back("program");
  for (const std::string& arg : args) {
    texts.push_back(arg.starts_with('-') && !is_switch_argument(arg) ? kStandIn : arg);
  }
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());
  // The argument at getopt's place `at` of the vector, as written.
  auto written = [&args](int at) -> const std::string& { return args[at - 1]; };
  // "-" for the operands in their places, ":" for a missing value answered by ':'.
  const std::string letters = "-:" + std::string(short_switches);

  ParsedSwitches parsed;
  optind = 0;
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv.data(), letters.c_str(), long_switches, nullptr);
    if (code == -1) break;
    if (code == kOperand) {
      parsed.operands.push_back(written(optind - 1));  // getopt has stepped past it
      continue;
    }
    if (code == ':') {
      parsed.misuse = (optopt >= kFirstLongCode ? long_name(long_switches, optopt)
                                                : std::string("-") + static_cast<char>(optopt)) +
                      ": needs a value";
    } else if (code == '?') {
      // An unknown short switch in its bundle (optopt its letter), or a long one that
      // matches none, matches several, or was given a value it does not take (getopt has
      // stepped past the argument).
      parsed.misuse =
          (optopt > 0 && optopt < kFirstLongCode ? std::string("-") + static_cast<char>(optopt)
                                                 : written(optind - 1)) +
          ": unknown switch";
    } else {
      // A value is the rest of its argument or the whole next one, as written.
      std::string value;
      if (optarg != nullptr) value = optarg == argv[optind - 1] ? written(optind - 1) : optarg;
      if (handler(code, value, parsed.misuse) == SwitchStep::go_on) continue;
    }
    parsed.stopped = true;
    return parsed;
  }
  // After "--", everything is an operand.
  for (int at = optind; at < argc; ++at) parsed.operands.push_back(written(at));
  return parsed;
}

}  // namespace tarv::support
