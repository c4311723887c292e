// The command-line rule of tarv and its companion programs: every argument that begins
// with "-" and a letter, or with "--", is a switch wherever it stands, up to a "--" that
// ends them; any other argument is an operand, in its order. Short switches bundle ("-qn");
// a switch with a value takes it as "--name=value", "--name value", "-xvalue" or "-x value".
// A misused switch is named in one of two forms: "<switch>: unknown switch" (the letter of
// a bundle alone, "-x"; a long one as written, "--bogus=1", "--quiet=yes") and
// "<switch>: needs a value". The switches are parsed with glibc's getopt_long.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv::support {

// An argument that begins with "-" and a letter, or with "--" ("--" itself among them).
bool is_switch_argument(std::string_view arg);

// What a program's switch handler tells the parse.
enum class SwitchStep : std::uint8_t {
  go_on,
  stop,  // the parse ends here: a help or version switch, or a misuse the handler named
};

// Called for each switch in order with its code (a short switch's letter, or the code of
// a long one, which must be 256 or more so that the two are told apart) and its value as
// written ("" for a switch without one). It may set `misuse` (the diagnostic after
// "<program>: ") and then returns stop.
using SwitchHandler =
    std::function<SwitchStep(int code, const std::string& value, std::string& misuse)>;

inline constexpr int kFirstLongCode = 256;

struct ParsedSwitches {
  std::vector<std::string> operands;  // in their order; all of them only when not stopped
  std::string misuse;                 // empty unless a switch was misused
  bool stopped = false;               // a handler, or a misuse, ended the parse
};

// Parses `args` (without the program's name) by the rule above. `short_switches` are the
// letters as getopt takes them ("hVp:"), `long_switches` getopt's table, ended by a zero
// entry. getopt's state is the C library's own globals: it is set afresh at each call
// (optind 0 makes glibc initialise itself again), so that a process may parse again (a
// test running jobs one after the other), and its own messages are kept off standard
// error (opterr 0).
ParsedSwitches parse_switches(const std::vector<std::string>& args, std::string_view short_switches,
                              const option* long_switches, const SwitchHandler& handler);

}  // namespace tarv::support
