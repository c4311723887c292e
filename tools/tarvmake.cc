// tarvmake: builds a KT7740 object file or library from a text description (the format is
// described in tools/builder/library_builder.h), for test fixtures and the sample files.
//
//   tarvmake DESCRIPTION OUTPUT       (switches anywhere before "--")
//   tarvmake --help | --version
#include <array>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/library_builder.h"
#include "support/switch_arguments.h"
#include "support/version.h"

namespace {

constexpr int kUsageExit = 2;
constexpr int kFailExit = 1;
// A misused switch: EX_USAGE, as tarv and tarvdump give it.
constexpr int kSwitchExit = 64;
// take_switches: --help or --version was answered.
constexpr int kHelpExit = -1;

constexpr const char* kUsage = "usage: tarvmake DESCRIPTION OUTPUT\n";

void show_help() {
  std::cout << kUsage
            << "Builds a KT7740 library or object file from a text description, one item a "
               "line:\n"
               "  module KIND [NAME] [KEY=VALUE ...]   one module\n"
               "  bytes HEX ...                        raw bytes\n"
               "  end                                  the end marker of a library\n"
               "Switches, anywhere before \"--\": -h, --help this text; -V, --version the "
               "version.\n"
               "See tarvmake(1) for the kinds and keys. Exit code: 0 built, 1 a description\n"
               "that can't be read or an output that can't be written, 2 wrong arguments,\n"
               "64 an unknown switch.\n";
}

// Returns false only when the open fails; an empty file gives true and empty text, since the
// failbit that inserting nothing sets lands on the unchecked string stream.
bool read_all(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  return true;
}

// Switches anywhere before a "--", as tarv takes them (support/switch_arguments.h).
// Returns 0 to go on with `operands`, else the exit code (after --help or --version, or a
// misused switch).
int take_switches(int argc, char** argv, std::vector<std::string>& operands) {
  enum LongCode : int { kLongHelp = tarv::support::kFirstLongCode, kLongVersion };
  static constexpr std::array<option, 3> kLong = {{
      {"help", no_argument, nullptr, kLongHelp},
      {"version", no_argument, nullptr, kLongVersion},
      {nullptr, 0, nullptr, 0},
  }};
  int answered = 0;
  auto take = [&answered](int code, const std::string& /*value*/, std::string& /*misuse*/) {
    if (code == 'h' || code == kLongHelp) {
      show_help();
    } else {
      std::cout << "tarvmake " << tarv::support::kVersion << "\n";
    }
    answered = kHelpExit;
    return tarv::support::SwitchStep::stop;
  };
  const tarv::support::ParsedSwitches parsed = tarv::support::parse_switches(
      std::vector<std::string>(argv + 1, argv + argc), "hV", kLong.data(), take);
  if (!parsed.misuse.empty()) {
    std::cerr << "tarvmake: " << parsed.misuse << "\n"
              << kUsage << "Try 'tarvmake --help' for more information.\n";
    return kSwitchExit;
  }
  if (parsed.stopped) return answered;
  operands = parsed.operands;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  if (const int code = take_switches(argc, argv, operands); code != 0) {
    return code == kHelpExit ? 0 : code;
  }
  if (operands.size() != 2) {
    std::cerr << kUsage;
    return kUsageExit;
  }
  const std::string description = operands[0];
  const std::string output = operands[1];
  std::string text;
  if (!read_all(description, text)) {
    std::cerr << "tarvmake: " << description << ": cannot be read\n";
    return kFailExit;
  }
  std::string bytes;
  try {
    bytes = tarv::testkit::build_from_text(text);
  } catch (const tarv::testkit::DescriptionError& error) {
    std::cerr << "tarvmake: " << description << ":" << error.line() << ": " << error.what() << "\n";
    return kFailExit;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "tarvmake: " << output << ": cannot be written\n";
    return kFailExit;
  }
  return 0;
}
