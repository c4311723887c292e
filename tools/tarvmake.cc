// tarvmake: builds a KT7740 object file or library from a text description (the format is
// described in tests/builder/library_builder.h), for test fixtures and the sample files.
//
//   tarvmake DESCRIPTION OUTPUT
//   tarvmake --help | --version
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "builder/library_builder.h"
#include "support/version.h"

namespace {

// Turns a text description into the bytes of an object file or library in one pass: read the whole
// input, build the result in memory, then write it out. Each stage that fails prints one message
// to stderr and ends the run with exit code 1, while a wrong argument count gives 2.
constexpr int kUsageExit = 2;
constexpr int kFailExit = 1;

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

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: tarvmake DESCRIPTION OUTPUT\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage
              << "Builds a KT7740 library or object file from a text description, one item a "
                 "line:\n"
                 "  module KIND [NAME] [KEY=VALUE ...]   one module\n"
                 "  bytes HEX ...                        raw bytes\n"
                 "  end                                  the end marker of a library\n"
                 "See tarvmake(1) for the kinds and keys. Exit code: 0 built, 1 a description\n"
                 "that can't be read or an output that can't be written, 2 wrong arguments.\n";
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "tarvmake " << tarv::support::kVersion << "\n";
    return 0;
  }
  // The program name counts, so two operands make 3; "--help x" also gets past here, with "--help"
  // taken as the description path.
  if (argc != 3) {
    std::cerr << kUsage;
    return kUsageExit;
  }
  const std::string description = argv[1];
  const std::string output = argv[2];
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
  // Truncation waits until the build has succeeded, so a bad description leaves an existing output
  // file untouched.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the single check below catches a failed open, write or
  // final flush.
  out.close();
  if (!out) {
    std::cerr << "tarvmake: " << output << ": cannot be written\n";
    return kFailExit;
  }
  return 0;
}
