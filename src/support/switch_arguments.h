// The command-line rule of tarv and its companion programs: every argument that begins
// with "-" and a letter, or with "--", is a switch wherever it stands, up to a "--" that
// ends them; any other argument is an operand. The switches are parsed with glibc's
// getopt_long over a SwitchVector, with "-" leading the short switches' string, so that
// operands come back in their places (code 1) and nothing is permuted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarv::support {

// An argument that begins with "-" and a letter, or with "--" ("--" itself among them).
bool is_switch_argument(std::string_view arg);

// getopt_long's argument vector: the program's name, then the arguments, each that begins
// with "-" but is no switch ("-", "-5", "-/x") standing as a text getopt takes for an
// operand. A place of the vector is the argument's place in `args` plus one, so the caller
// reads the argument as written there.
class SwitchVector {
 public:
  SwitchVector(std::string_view program, const std::vector<std::string>& args);
  SwitchVector(const SwitchVector&) = delete;
  SwitchVector& operator=(const SwitchVector&) = delete;
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Starts getopt_long afresh for a parse: its state is the C library's own globals, so a
// program that parses again in one process (a test running jobs one after the other) sets
// them back first (optind 0 makes glibc initialise itself again), and opterr 0 keeps
// getopt's own messages off standard error, the caller saying its own.
void restart_getopt();

}  // namespace tarv::support
