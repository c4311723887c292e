// The command-line rule and getopt_long's vector.
#include "support/switch_arguments.h"

#include <getopt.h>

namespace tarv::support {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What stands for an operand that begins with "-": no "-" at its start, so an operand.
constexpr const char* kStandIn = "p";

}  // namespace

bool is_switch_argument(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == '-' || is_letter(arg[1]));
}

SwitchVector::SwitchVector(std::string_view program, const std::vector<std::string>& args) {
  texts_.reserve(args.size() + 1);
  texts_.emplace_back(program);
  for (const std::string& arg : args) {
    texts_.push_back(arg.starts_with('-') && !is_switch_argument(arg) ? kStandIn : arg);
  }
  pointers_.reserve(texts_.size() + 1);
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
}

void restart_getopt() {
  optind = 0;
  opterr = 0;
}

}  // namespace tarv::support
